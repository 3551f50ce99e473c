#include "web/url.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/unicode_text.h"
#include "web/curl_url.h"

namespace vorna {

namespace {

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

/// The parts of `text` exactly as given (nothing trimmed).
Result<Link> parse_exact(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos) {
        return fail(fmt::format("invalid URL: {}", curl_url_strerror(CURLUE_MALFORMED_INPUT)));
    }
    const curlu::Handle handle(curl_url());
    if (!handle) {
        return fail("invalid URL: out of memory");
    }
    // curl_url_set needs a terminated string; any scheme is accepted so that a feed:// or
    // other non-web URL still gives its parts.
    const std::string terminated(text);
    const auto code = curl_url_set(handle.get(), CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) {
        return fail(fmt::format("invalid URL: {}", curl_url_strerror(code)));
    }
    Link link;
    link.text = curlu::part(handle.get(), CURLUPART_URL);
    link.scheme = text::ascii_lower(curlu::part(handle.get(), CURLUPART_SCHEME));
    link.host = curlu::part(handle.get(), CURLUPART_HOST);
    link.path = curlu::part(handle.get(), CURLUPART_PATH);
    if (link.path.empty()) {
        link.path.push_back('/');
    }
    link.host_is_domain = !link.host.empty() && link.host.front() != '[' && !is_ipv4(link.host);
    return link;
}

bool is_scheme_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

/// True when the text starts with a scheme and its colon: an absolute reference.
bool has_scheme(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
        return false;
    }
    const char first = text.front();
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
        return false;
    }
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char);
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
    return parse_exact(text);
}

std::optional<std::string> url_host(std::string_view url)
{
    auto link = parse_exact(url);
    if (!link || link->host.empty()) {
        return std::nullopt;
    }
    return std::move(link->host);
}

bool is_url_unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void append_percent_encoded(std::string& out, char c)
{
    constexpr std::string_view HEX = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0F];
}

std::string encode_path_segment(std::string_view value)
{
    // A server or a URL parser reads a bare "." or ".." as a step in the path, whatever it names.
    if (value == "." || value == "..") {
        return value.size() == 1 ? "%2E" : "%2E%2E";
    }
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (is_url_unreserved(c)) {
            out += c;
        } else {
            append_percent_encoded(out, c);
        }
    }
    return out;
}

Result<std::string> resolve_url_reference(std::string_view base, std::string_view reference)
{
    if (base.find('\0') != std::string_view::npos || reference.find('\0') != std::string_view::npos) {
        return fail(fmt::format("invalid URL: {}", curl_url_strerror(CURLUE_MALFORMED_INPUT)));
    }
    const curlu::Handle handle(curl_url());
    if (!handle) {
        return fail("invalid URL: out of memory");
    }
    const std::string base_text(base);
    auto code = curl_url_set(handle.get(), CURLUPART_URL, base_text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) {
        return fail(fmt::format("invalid URL {}: {}", base, curl_url_strerror(code)));
    }
    // libcurl drops the last path segment and the query for a reference that is only a
    // fragment, and keeps neither for the empty reference: both stand for the base itself.
    if (reference.empty() || reference.front() == '#') {
        std::string whole = curlu::part(handle.get(), CURLUPART_URL);
        whole.erase(std::min(whole.find('#'), whole.size()));
        return whole.append(reference);
    }
    // Setting a URL on a handle that holds one resolves it as a reference against that one.
    const std::string reference_text(reference);
    code = curl_url_set(handle.get(), CURLUPART_URL, reference_text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) {
        return fail(fmt::format("invalid URL reference {}: {}", reference, curl_url_strerror(code)));
    }
    return curlu::part(handle.get(), CURLUPART_URL);
}

std::optional<std::string> resolve_link(std::string_view base, std::string_view reference)
{
    if (has_scheme(reference)) {
        return std::string(reference);
    }
    if (!has_scheme(base)) {
        return std::nullopt;
    }
    // A user name and password in the base are what the document was fetched with; a link
    // read from it is stored and shown, so it takes only the userinfo it names itself.
    auto resolved = resolve_url_reference(without_userinfo(base), reference);
    if (!resolved) {
        return std::nullopt;
    }
    return std::move(*resolved);
}

std::string without_userinfo(std::string_view url)
{
    std::string whole(url);
    const curlu::Handle handle = curlu::parse_with_userinfo(whole);
    if (!handle) {
        return whole;
    }
    curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_OPTIONS, nullptr, 0);
    return curlu::part(handle.get(), CURLUPART_URL);
}

std::string with_origin_credentials(std::string_view link, std::string_view credentials_url)
{
    std::string whole(link);
    const curlu::Handle credentials = curlu::parse_with_userinfo(std::string(credentials_url));
    if (!credentials || whole.find('\0') != std::string::npos) {
        return whole;
    }
    const curlu::Handle target(curl_url());
    if (!target || curl_url_set(target.get(), CURLUPART_URL, whole.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curlu::has_userinfo(target.get()) || curlu::origin_of(target.get()) != curlu::origin_of(credentials.get())) {
        return whole;
    }
    // The parts are copied as the parser holds them, percent-encoding and all.
    for (const CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD}) {
        const std::string value = curlu::part(credentials.get(), which);
        if (!value.empty()) {
            curl_url_set(target.get(), which, value.c_str(), 0);
        }
    }
    return curlu::part(target.get(), CURLUPART_URL);
}

} // namespace vorna
