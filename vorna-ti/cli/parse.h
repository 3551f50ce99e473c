#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/records.h"
#include "platform/error.h"

namespace vorna::cli {

/// What reading an accepted command line gives: the record when the run goes on, otherwise
/// the text for standard output (help or version) after which the program ends with 0.
struct ParseOutcome {
    std::optional<Cli> cli;
    std::string out_text;
};

/// Reads `args` (the program name first) into `Cli` without printing or exiting. A refused
/// command line, and one without any argument (answered with the help), is a usage error
/// whose message is the text for standard error less its final line feed.
Result<ParseOutcome> parse_arguments(const std::vector<std::string>& args);

} // namespace vorna::cli
