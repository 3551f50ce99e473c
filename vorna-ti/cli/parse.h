#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/records.h"

namespace vorna::cli {

/// Exit status of a usage error.
inline constexpr int USAGE_ERROR_STATUS = 2;

/// What reading a command line gives: the record when the run goes on, otherwise the exit
/// status with the texts to print (help and version on standard output with 0; usage errors,
/// and the help when there is no argument at all, on standard error with 2).
struct ParseOutcome {
    std::optional<Cli> cli;
    int exit_status = 0;
    std::string out_text;
    std::string err_text;
};

/// Reads `args` (the program name first) into `Cli` without printing or exiting.
ParseOutcome parse_arguments(const std::vector<std::string>& args);

} // namespace vorna::cli
