/*
 * Sends GETs politely: a host whose base domain is the gated site goes through a process-wide
 * semaphore, a fixed wait and a retry loop, while any other host gets one plain GET. base_domain
 * decides which path a URL takes, domain_semaphore hands out the shared gate, and
 * parse_retry_after with gated_backoff turn a 429 or 503 answer into the next wait. Both paths
 * turn statuses outside 200-299 into errors built by http_status_error, and polite_get only binds
 * a client's get to polite_get_with.
 */
#include "collect/request_gate.h"

#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/time.h"
#include "store/sites.h"
#include "web/url.h"

namespace vorna::collect {

namespace {

constexpr std::chrono::seconds GATE_WAIT{10};
constexpr int GATE_ATTEMPTS = 5;
constexpr std::uint64_t DEFAULT_BACKOFF_SECONDS = 5;
constexpr std::uint64_t LONGEST_WAIT_SECONDS = 60;
constexpr std::size_t GATED_PERMITS = 1;
constexpr std::size_t OTHER_PERMITS = 2;

bool is_success(long status) { return status >= 200 && status <= 299; }

} // namespace

// Splits on every dot and keeps empty labels: "a.b.example.com" gives "example.com", "localhost"
// comes back whole, and "example.com." ends in an empty label, so it gives "com.".
std::string base_domain(std::string_view host)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto dot = host.find('.', start);
        if (dot == std::string_view::npos) {
            pieces.push_back(host.substr(start));
            break;
        }
        pieces.push_back(host.substr(start, dot - start));
        start = dot + 1;
    }
    if (pieces.size() < 2) {
        return std::string(host);
    }
    return fmt::format("{}.{}", pieces[pieces.size() - 2], pieces.back());
}

std::shared_ptr<Semaphore> domain_semaphore(const std::string& domain)
{
    // Function-local statics make one gate for the whole process; the lock covers both the lookup
    // and the insert, so two first calls for one domain still share a single semaphore.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<Semaphore>, std::less<>> gate;
    std::lock_guard lock(mutex);
    auto found = gate.find(domain);
    if (found == gate.end()) {
        const auto permits = domain == sites::GATED_DOMAIN ? GATED_PERMITS : OTHER_PERMITS;
        found = gate.emplace(domain, Semaphore::create(permits)).first;
    }
    return found->second;
}

std::optional<std::uint64_t> parse_retry_after(const std::optional<std::string>& value)
{
    if (!value) {
        return std::nullopt;
    }
    for (const char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        // Any control byte other than a tab, or any byte past ASCII, rejects the whole value.
        if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E))) {
            return std::nullopt;
        }
    }
    // A value in date form is not all digits, so it yields nothing and the caller falls back to
    // the default wait: "+30" gives 30, while "1.5" gives nothing.
    std::string_view digits(*value);
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t seconds = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying that seconds * 10 + digit still fits in 64 bits, so an
        // overlong number yields nothing instead of wrapping around.
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

std::chrono::seconds gated_backoff(std::optional<std::uint64_t> retry_after, int attempt)
{
    const std::uint64_t base = retry_after.value_or(DEFAULT_BACKOFF_SECONDS);
    // With the default 5 seconds, attempts 1 to 4 wait 5, 10, 20 and 40 seconds; at attempt 5, 60
    // >> 4 is 3, which is below 5, so the wait is capped at 60.
    const int shift = attempt - 1;
    // Past 60 seconds (or an overflowing product) the wait is 60 seconds.
    if (shift >= 63 || (base != 0 && base > (LONGEST_WAIT_SECONDS >> shift))) {
        return std::chrono::seconds(LONGEST_WAIT_SECONDS);
    }
    return std::chrono::seconds(static_cast<std::int64_t>(base << shift));
}

Error http_status_error(long status, const std::string& url)
{
    return Error(fmt::format("HTTP {} for {}", http::status_line(status), http::display_url(url)));
}

Result<http::Response> polite_get(const std::string& url, const http::Client& client)
{
    return polite_get_with(url, [&client](const std::string& target) { return client.get(target); });
}

Result<http::Response> polite_get_with(const std::string& url, const GetFunction& get)
{
    auto link = parse_link(url);
    if (!link) {
        return fail(link.error());
    }
    if (base_domain(link->host) != sites::GATED_DOMAIN) {
        auto response = get(url);
        if (!response) {
            return response;
        }
        if (!is_success(response->status)) {
            return fail(http_status_error(response->status, url));
        }
        return response;
    }

    // The permit is held from before the first wait to the return, back-offs included.
    auto semaphore = domain_semaphore(std::string(sites::GATED_DOMAIN));
    const Permit permit = semaphore->acquire();
    sleep_for(GATE_WAIT);
    for (int attempt = 1; attempt <= GATE_ATTEMPTS; ++attempt) {
        auto response = get(url);
        if (!response) {
            return response;
        }
        const long status = response->status;
        if (is_success(status)) {
            return response;
        }
        // Only 429 and 503 are retried; any other status outside 200-299, such as 404, ends the
        // call at once.
        if (status != 429 && status != 503) {
            return fail(http_status_error(status, url));
        }
        const auto wait = gated_backoff(parse_retry_after(response->header("Retry-After")), attempt);
        sleep_for(wait);
        if (attempt == GATE_ATTEMPTS) {
            return fail(http_status_error(status, url));
        }
    }
    return fail(http_status_error(0, url)); // not reached: the loop returns on its last attempt
}

} // namespace vorna::collect
