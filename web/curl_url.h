#pragma once

// Internal to the web layer (it brings in <curl/curl.h>): libcurl's URL handle owned,
// the parts of a parsed URL read out, and its origin.

#include <memory>
#include <string>

#include <curl/curl.h>

#include "platform/unicode_text.h"

namespace vorna::curlu {

struct HandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using Handle = std::unique_ptr<CURLU, HandleDeleter>;

struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

/// The part `which` of a parsed URL as the parser writes it (`flags` as curl_url_get takes
/// them); empty when it has none.
inline std::string part(CURLU* handle, CURLUPart which, unsigned int flags = 0)
{
    char* raw = nullptr;
    if (curl_url_get(handle, which, &raw, flags) != CURLUE_OK || raw == nullptr) {
        return {};
    }
    const std::unique_ptr<char, TextDeleter> owned(raw);
    return std::string(owned.get());
}

/// Scheme, host and port: what credentials and secret headers are bound to. Another port of
/// the same host may be another user's service, and another scheme another server.
struct Origin {
    std::string scheme; ///< lower-case
    std::string host;   ///< lower-case
    std::string port;   ///< the scheme's default port when the URL names none

    bool operator==(const Origin&) const = default;
};

/// The origin of a parsed URL.
inline Origin origin_of(CURLU* handle)
{
    return Origin{text::ascii_lower(part(handle, CURLUPART_SCHEME)), text::ascii_lower(part(handle, CURLUPART_HOST)),
                  part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

/// Whether a parsed URL names a user or a password.
inline bool has_userinfo(CURLU* handle)
{
    return !part(handle, CURLUPART_USER).empty() || !part(handle, CURLUPART_PASSWORD).empty();
}

/// `text` parsed as an absolute URL (any scheme) when it names a user or a password;
/// nothing when it names neither or does not parse (a NUL byte never does).
inline Handle parse_with_userinfo(const std::string& text)
{
    if (text.find('@') == std::string::npos || text.find('\0') != std::string::npos) {
        return nullptr;
    }
    Handle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        !has_userinfo(handle.get())) {
        return nullptr;
    }
    return handle;
}

} // namespace vorna::curlu
