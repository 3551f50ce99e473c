#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorna {

/// The host of an absolute URL as written in it (no case change; an IPv6 literal keeps its
/// brackets). Nothing when the text does not parse as an absolute URL or names no host.
std::optional<std::string> url_host(std::string_view url);

} // namespace vorna
