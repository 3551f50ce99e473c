#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vorna {

/// The parts of an absolute URL as libcurl's URL parser reads it.
struct Link {
    std::string text;            ///< the URL as the parser writes it out
    std::string scheme;          ///< lower-case
    std::string host;            ///< as the parser writes it; empty when the URL has none
    std::string path;            ///< "/" for an empty path
    bool host_is_domain = false; ///< a host name, not an IP address
};

/// Parses an absolute URL (any scheme); control characters and blanks around it are left
/// out. The error names what the parser refused.
Result<Link> parse_link(std::string_view text);

/// The host of an absolute URL as written in it (no case change; an IPv6 literal keeps its
/// brackets). Nothing when the text does not parse as an absolute URL or names no host.
std::optional<std::string> url_host(std::string_view url);

} // namespace vorna
