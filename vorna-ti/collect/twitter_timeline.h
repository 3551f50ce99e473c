#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "collect/twitter_store.h"
#include "platform/error.h"
#include "platform/task_set.h"
#include "web/http_client.h"

/// The user-timeline task of `ingest-twitter-users`: the user id from the store's cache (or
/// one lookup), one timeline page newer than the stored checkpoint, its posts stored and the
/// newest id kept for the next run.
namespace vorna::collect {

/// What one timeline task owns; only the client and the permit's semaphore are shared.
struct UserTimelineArgs {
    std::string db_path;
    std::string username; ///< as written in twitter.yaml, without the at sign
    std::string bearer;   ///< secret: sent in the Authorization header only
    Permit permit;        ///< held until the task ends, waits included
    std::shared_ptr<const http::Client> client;
    bool exclude_retweets = true;
    bool exclude_replies = true;
    std::uint8_t max_results = 0; ///< before narrowing to 5..100
    std::string api_root;         ///< the X API root without a trailing slash
};

/// How many 429 answers one `twitter_get_with_retry` call waits out; the next one ends it.
inline constexpr unsigned MAX_RATE_LIMIT_WAITS = 6;

/// The longest single wait taken from "x-rate-limit-reset", in seconds (the service's rate
/// windows last 15 minutes).
inline constexpr std::uint64_t MAX_RESET_WAIT_SECONDS = 960;

/// The page size sent: below 5 becomes 5, above 100 becomes 100.
std::uint8_t narrow_page_size(std::uint8_t max_results);

/// The timeline query in order: "max_results" (narrowed), "tweet.fields", "exclude" when a
/// switch is on ("retweets", "replies", joined by ","), "since_id" when the stored value
/// has only the digits 0 to 9 (an empty value included).
http::FormFields timeline_query(std::uint8_t max_results, bool exclude_retweets, bool exclude_replies,
                                const std::optional<std::string>& since_id);

/// The wait after a 429 answer on attempt `attempt` (counted from 1).
struct RateLimitWait {
    std::uint64_t seconds = 0;
    bool from_reset = false; ///< taken from a usable "x-rate-limit-reset" header
};

/// With a reset header that reads as an unsigned 64-bit decimal (an optional leading "+"):
/// reset - now + 2 when reset lies after now, else 5, at most MAX_RESET_WAIT_SECONDS.
/// Otherwise 2 to the power of min(attempt, 6).
RateLimitWait rate_limit_wait(const std::optional<std::string>& reset_header, std::int64_t now_seconds,
                              unsigned attempt);

/// GET with the bearer token, retrying network failures (after 2, 4, 8, 16 s; the fifth
/// failure ends it) and waiting out 429 answers (see `rate_limit_wait`, at most
/// MAX_RATE_LIMIT_WAITS of them). Waits go through `sleep_for`, each announced on standard
/// error. A 2xx response is returned; 401, 403, a 429 beyond the waits and other statuses
/// give their error texts; so does the fifth network failure.
Result<http::Response> twitter_get_with_retry(const http::Client& client, const std::string& url,
                                              const http::FormFields& params, const std::string& bearer);

/// Runs one user's timeline: writes "[+] Twitter @{user}: {n} tweets stored" with the rows
/// written and gives what became of the page's posts; posts the store refused are named on
/// standard error too ("[twitter] {user}: {n} tweets not stored: {causes}") and keep the
/// checkpoint where it was. A failure writes its "[twitter] " line on standard error and gives
/// nothing. Never throws.
std::optional<StoredTweets> ingest_user_timeline(UserTimelineArgs args) noexcept;

} // namespace vorna::collect
