#pragma once

namespace vorna::app {

/// The program entry: parses the command line, runs the common start-up and the one
/// subcommand, reports an error chain on standard error and gives the exit status.
int run_main(int argc, char** argv);

} // namespace vorna::app
