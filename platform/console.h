#pragma once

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

} // namespace vorna::console
