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

/// Whether `c` is one of RFC 3986's unreserved characters (letters, digits, "-._~"), which
/// stand as they are in every part of a URL.
[[nodiscard]] bool is_url_unreserved(char c);

/// Appends `c` to `out` as "%" and two upper-case hex digits.
void append_percent_encoded(std::string& out, char c);

/// `value` as one path segment: every byte but the unreserved characters percent-encoded
/// (upper-case hex), and the whole segments "." and ".." as "%2E" and "%2E%2E", so that no
/// value can add a segment, a query or a fragment to a path or be taken for a step up it.
[[nodiscard]] std::string encode_path_segment(std::string_view value);

/// Resolves `reference` against the absolute URL `base` as RFC 3986 reads a URL reference
/// ("/api/" replaces the whole path, "api/" the last segment, a full URL stands alone). The
/// error names what the parser refused.
Result<std::string> resolve_url_reference(std::string_view base, std::string_view reference);

/// A link read from a document, made absolute against the URL `base` it stands under as
/// RFC 3986 resolves a reference, except that a user name or password of `base` is not
/// carried over: the result holds only what `reference` itself names. A reference with a
/// scheme of its own comes back exactly as written. Nothing when `base` is no absolute URL
/// or the parser refuses the result.
std::optional<std::string> resolve_link(std::string_view base, std::string_view reference);

/// `url` without the user name and password written in it; the text unchanged when it names
/// neither or does not parse as an absolute URL.
std::string without_userinfo(std::string_view url);

/// `link` with the user name and password of `credentials_url` when both URLs have the same
/// origin (scheme, host and port) and `link` names no user or password of its own;
/// otherwise `link` unchanged. Credentials given for one origin reach no other.
std::string with_origin_credentials(std::string_view link, std::string_view credentials_url);

} // namespace vorna
