/*
 * Fetches one article page and picks a path by the link's host. Hosts that end in the gated domain
 * go through the polite GET, and an error there yields nothing, so the entry is skipped. Any other
 * host gets one direct GET, and a 429 response leads to one wait and one second GET. Failures on
 * the direct path give empty text instead of nothing, and every failure writes a warning that
 * names the link.
 */
#include "collect/article_fetch.h"

#include <fmt/format.h>

#include "collect/warn.h"
#include "platform/time.h"
#include "store/sites.h"
#include "web/url.h"

namespace vorna::collect {

namespace {

constexpr std::chrono::milliseconds DEFAULT_RETRY_WAIT{1200};
constexpr std::chrono::milliseconds LONGEST_RETRY_WAIT{60000};

bool is_gated_host(std::string_view host)
{
    return host.size() >= sites::GATED_DOMAIN.size() && host.ends_with(sites::GATED_DOMAIN);
}

ArticleFetch fetch_gated(const std::string& link, const GetFunction& get)
{
    auto response = polite_get_with(link, get);
    if (!response) {
        warn(fmt::format("[!] Fetch error (BC guard): {} -> {}", http::display_url(link), response.error().message));
        return std::nullopt;
    }
    return std::move(response->body);
}

std::string retry_after_429(const std::string& link, const GetFunction& get)
{
    auto response = get(link);
    if (!response) {
        warn(fmt::format("[!] fetch failed after retry: {} -> {}", http::display_url(link), response.error().message));
        return {};
    }
    // On the first attempt, only a 2xx status returns its body. Here, any status outside 400-599
    // (a 3xx, for example) still returns its body.
    if (response->status >= 400 && response->status <= 599) {
        warn(fmt::format("[!] bad status after retry: {} -> {}", http::display_url(link),
                         http::status_error(*response).message));
        return {};
    }
    return std::move(response->body);
}

} // namespace

std::chrono::milliseconds direct_retry_wait(const std::optional<std::string>& retry_after)
{
    const auto seconds = parse_retry_after(retry_after);
    if (!seconds) {
        return DEFAULT_RETRY_WAIT;
    }
    // The comparison is in whole seconds, before any cast, so a huge header value never reaches
    // the int64 conversion. For example, Retry-After 120 is at least 60 and gives 60000 ms, 5
    // gives 5000 ms, and a value that parse_retry_after rejects gives 1200 ms.
    if (*seconds >= static_cast<std::uint64_t>(LONGEST_RETRY_WAIT.count() / 1000)) {
        return LONGEST_RETRY_WAIT;
    }
    return std::chrono::seconds(static_cast<std::int64_t>(*seconds));
}

ArticleFetch fetch_article(const std::string& link, const http::Client& client)
{
    return fetch_article_with(link, [&client](const std::string& target) { return client.get(target); });
}

ArticleFetch fetch_article_with(const std::string& link, const GetFunction& get)
{
    std::string host;
    // A link that does not parse leaves the host empty instead of failing the fetch.
    if (auto parsed = parse_link(link)) {
        host = parsed->host;
    }
    if (is_gated_host(host)) {
        return fetch_gated(link, get);
    }

    auto response = get(link);
    if (!response) {
        warn(fmt::format("[!] fetch failed: {} -> {}", http::display_url(link), response.error().message));
        return std::string();
    }
    const long status = response->status;
    if (status == 429) {
        // The calling thread sleeps here. A second 429 is then reported as a bad status and is not
        // retried again.
        sleep_for(direct_retry_wait(response->header("Retry-After")));
        return retry_after_429(link, get);
    }
    if (status >= 200 && status <= 299) {
        return std::move(response->body);
    }
    warn(fmt::format("[!] bad status: {} -> {}", http::display_url(link), http::status_line(status)));
    return std::string();
}

} // namespace vorna::collect
