#include "platform/url.h"

#include <memory>

#include <curl/curl.h>

namespace vorna {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

} // namespace

std::optional<std::string> url_host(std::string_view url)
{
    if (url.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle) {
        return std::nullopt;
    }
    // curl_url_set needs a terminated string; any scheme is accepted so that a feed:// or
    // other non-web URL still gives its host.
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    char* raw_host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &raw_host, 0) != CURLUE_OK || raw_host == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<char, CurlTextDeleter> host(raw_host);
    if (*host == '\0') {
        return std::nullopt;
    }
    return std::string(host.get());
}

} // namespace vorna
