/*
 * Parses a URL with libcurl's URL API into a `Link`: the text as libcurl rebuilds it, a
 * lower-cased scheme, host and path, and whether the host is a domain name rather than an IPv4 or
 * bracketed IPv6 address.
 */
#include "collect/link.h"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace vorna::collect {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Any failure or missing part gives the empty string, so a URL without a host leaves `host` empty;
// the returned buffer is freed by `curl_free`.
std::string part(CURLU* handle, CURLUPart which)
{
    char* raw = nullptr;
    if (curl_url_get(handle, which, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return {};
    }
    const std::unique_ptr<char, CurlTextDeleter> owned(raw);
    return std::string(owned.get());
}

// Exactly four dot-separated pieces of 1 to 3 digits, each at most 255: "1.2.3.4." fails on its
// empty last piece and "1.2.3" on its count.
bool is_ipv4(std::string_view host)
{
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size()) {
        const auto dot = host.find('.', start);
        const auto piece = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (piece.empty() || piece.size() > 3) {
            return false;
        }
        int value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        if (value > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts == 4;
}

} // namespace

Result<Link> parse_link(std::string_view text)
{
    // As browsers do, control characters and blanks around a URL are not part of it.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
        text.remove_suffix(1);
    }
    // curl_url_set reads a C string, so an embedded NUL would silently cut the URL short; such
    // text is refused instead.
    if (text.find('\0') != std::string_view::npos) {
        return fail(fmt::format("invalid URL: {}", curl_url_strerror(CURLUE_MALFORMED_INPUT)));
    }
    const std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle) {
        return fail("invalid URL: out of memory");
    }
    const std::string terminated(text);
    // Accepts schemes libcurl cannot fetch, so any well-formed scheme parses.
    const auto code = curl_url_set(handle.get(), CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) {
        return fail(fmt::format("invalid URL: {}", curl_url_strerror(code)));
    }
    Link link;
    link.text = part(handle.get(), CURLUPART_URL);
    link.scheme = part(handle.get(), CURLUPART_SCHEME);
    for (char& c : link.scheme) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    link.host = part(handle.get(), CURLUPART_HOST);
    link.path = part(handle.get(), CURLUPART_PATH);
    // An empty path becomes "/", so `path` is never empty.
    if (link.path.empty()) {
        link.path.push_back('/');
    }
    link.host_is_domain = !link.host.empty() && link.host.front() != '[' && !is_ipv4(link.host);
    return link;
}

} // namespace vorna::collect
