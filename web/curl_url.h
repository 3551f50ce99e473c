#pragma once

// Internal to the web layer (it brings in <curl/curl.h>): libcurl's URL handle owned,
// and the parts of a parsed URL read out.

#include <memory>
#include <string>

#include <curl/curl.h>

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

} // namespace vorna::curlu
