#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorna::console {

/// Writes one whole line (a line feed is added) to standard output. Lines from concurrent
/// threads never interleave inside a line.
void out_line(std::string_view text);

/// Writes one whole line (a line feed is added) to standard error.
void err_line(std::string_view text);

/// Writes a block as it is (no line feed added) to standard output in one piece.
void out_raw(std::string_view text);

/// Writes a block as it is (no line feed added) to standard error in one piece.
void err_raw(std::string_view text);

/// Flushes standard output and gives the system's message of the first write to it that
/// failed (a full disk, a closed descriptor), or nothing when every write went through.
std::optional<std::string> out_failure();

} // namespace vorna::console
