#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/error.h"

namespace vorna::cli {

/// Reads an unsigned decimal integer: digits with an optional leading "+", nothing else
/// (no blanks, no minus, no "0x", leading zeros are plain decimal). Errors say why the text
/// was refused, naming `min` and `max` when the value lies outside them.
Result<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t min = 0,
                                    std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

/// Reads a signed decimal integer: digits with an optional leading "+" or "-", range-checked
/// against `min` and `max` (the full 64-bit range by default).
Result<std::int64_t> read_signed(std::string_view text, std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                 std::int64_t max = std::numeric_limits<std::int64_t>::max());

} // namespace vorna::cli
