/*
 * Passes the command line to run_main and returns its result as the exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return vorna::app::run_main(argc, argv); }
