#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"

namespace vorna::exchange {

/// The deepest nesting of arrays and objects that the TAXII code reads; deeper input is
/// refused before parsing, since writing such a value back would recurse once per level.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

/// Refuses JSON text from the outside that nests deeper than `MAX_JSON_DEPTH`, before it is
/// parsed. Error: "nesting deeper than 256 levels".
Status check_json_depth(std::string_view text);

/// Parses JSON text from the outside. Errors: the JSON reader's message, or "nesting deeper
/// than 256 levels".
Result<nlohmann::json> parse_bounded_json(std::string_view text);

} // namespace vorna::exchange
