#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/task_set.h"
#include "web/http_client.h"

/// The polite GET for the rate-limited news site and the process-wide per-domain gate.
namespace vorna::collect {

/// The last two dot-separated labels of a host (empty labels count); a host with fewer
/// than two labels comes back unchanged.
std::string base_domain(std::string_view host);

/// The process-wide semaphore of a domain, made on first use: one permit for the gated
/// site, two for any other domain. Entries live until the process ends.
std::shared_ptr<Semaphore> domain_semaphore(const std::string& domain);

/// A Retry-After value as a whole number of seconds: printable ASCII and tabs only, an
/// optional "+", then decimal digits that fit in 64 bits, nothing else. Otherwise nothing.
std::optional<std::uint64_t> parse_retry_after(const std::optional<std::string>& value);

/// The wait before attempt `attempt + 1` of the gated loop: the Retry-After seconds (else 5)
/// times 2^(attempt-1), at most 60 seconds.
std::chrono::seconds gated_backoff(std::optional<std::uint64_t> retry_after, int attempt);

/// "HTTP {} for {}" with the status code, its reason phrase and the URL.
Error http_status_error(long status, const std::string& url);

/// How one GET is sent; the polite GET takes it so that the gate can be driven without a
/// network.
using GetFunction = std::function<Result<http::Response>(const std::string& url)>;

/// GETs `url`. For a host whose base domain is the gated site: one permit of the gate is
/// held through a 10-second wait and up to five attempts, 429 and 503 answers being retried
/// after growing waits. Any other host: one plain GET. Statuses outside 200-299 are errors.
Result<http::Response> polite_get(const std::string& url, const http::Client& client);

/// `polite_get` with the GET supplied by the caller.
Result<http::Response> polite_get_with(const std::string& url, const GetFunction& get);

} // namespace vorna::collect
