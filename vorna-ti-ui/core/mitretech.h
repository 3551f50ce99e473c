#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/job_channel.h"

namespace vorna::ui {

/// The one line of a techniques answer that found nothing.
inline constexpr std::string_view NO_TECHNIQUES_LINE = "No techniques found";

/// "{id} {name}", or the id alone when the name is blank.
std::string technique_line(std::string_view id, std::string_view name);

/// The technique line of one output line: the first technique id in it ("T", four digits,
/// optionally "." and three digits, then a word boundary) followed by the rest of the line.
/// Nothing when the line names no technique.
std::optional<std::string> technique_from_output_line(std::string_view line);

/// The technique lines of the console program's output, one per line that names a technique.
std::vector<std::string> techniques_from_output(std::string_view output);

/// Lets the console program tag the item's ATT&CK techniques ("update-techniques") in the
/// store (VORNA_TI_DB, else `db_path`), then reads the item's techniques from that store (or,
/// when it has none, from the program's output). The list is never empty. Blocks until the
/// child has exited.
TechniquesResult run_cli_techniques(std::int64_t item_id, const std::string& db_path);

} // namespace vorna::ui
