#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorna {

/// A new random version-4 UUID from the operating system's random source, lower-case and
/// hyphenated ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string new_uuid_v4();

/// The name-based version-5 UUID (SHA-1) of `name` in the namespace given as UUID text,
/// lower-case and hyphenated: the same inputs always give the same UUID. Nothing when the
/// namespace text is not a UUID.
std::optional<std::string> uuid_v5(const std::string& namespace_uuid, std::string_view name);

} // namespace vorna
