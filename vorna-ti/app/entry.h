#pragma once

#include <functional>

#include "cli/records.h"
#include "platform/error.h"

namespace vorna::app {

/// The program entry: parses the command line, runs the common start-up and the one
/// subcommand, reports an error on standard error (a failure as its chain, a usage error as
/// its line) and gives the exit status (0 success, 1 error, 2 usage error, 101 internal fault).
int run_main(int argc, char** argv);

/// Runs `run` (the parsed subcommand), writes the error report of its failure on standard
/// error and gives the exit status: 0 success, 1 an error value or an exception the world
/// caused (out of memory, a failed system call), 101 a programming error (`std::logic_error`
/// and its family, such as `std::out_of_range`), whose message follows "internal fault: ".
/// A run during which a stop signal was caught (see `stop_signals`) ends, after its report,
/// by that signal.
int finish_run(const std::function<Status()>& run);

/// The common start-up followed by the dispatch of the parsed subcommand.
Status async_main(cli::Cli cli);

} // namespace vorna::app
