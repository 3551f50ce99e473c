/*
 * Runs one user's timeline task. It opens the store and takes the user id from the cache, or from
 * one lookup request. It then asks for one page newer than the stored since-id checkpoint through
 * twitter_get_with_retry, stores the posts, and moves the checkpoint only when every post was
 * stored. twitter_get_with_retry retries network failures with doubling waits and waits out 429
 * answers using rate_limit_wait, which reads the reset header through read_reset and
 * seconds_until. Every failure writes its line through warn and gives nothing, and
 * ingest_user_timeline turns any exception into that same empty result.
 */
#include "collect/twitter_timeline.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "collect/twitter_api.h"
#include "collect/twitter_checkpoints.h"
#include "collect/twitter_replies.h"
#include "collect/twitter_store.h"
#include "collect/warn.h"
#include "platform/console.h"
#include "platform/terminal_text.h"
#include "platform/time.h"
#include "store/connection.h"
#include "web/url.h"

namespace vorna::collect {

namespace {

constexpr std::uint8_t MIN_PAGE_SIZE = 5;
constexpr std::uint8_t MAX_PAGE_SIZE = 100;
constexpr std::string_view RESET_HEADER = "x-rate-limit-reset";

/// Network failures are retried while fewer than this many attempts were made.
constexpr unsigned NETWORK_ATTEMPTS = 5;
/// Waits without a reset header stop doubling at 2 to this power.
constexpr unsigned MAX_BACKOFF_EXPONENT = 6;
// Added to the header's wait so the retry lands after the reset second, not on it; the past-reset
// wait is used when the reset time is already behind the clock.
constexpr std::uint64_t RESET_MARGIN_SECONDS = 2;
constexpr std::uint64_t PAST_RESET_WAIT_SECONDS = 5;

constexpr long STATUS_UNAUTHORIZED = 401;
constexpr long STATUS_FORBIDDEN = 403;
constexpr long STATUS_TOO_MANY_REQUESTS = 429;

bool all_digits(std::string_view text)
{
    // An empty text counts as all digits, because all_of over no characters is true.
    return std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

/// The whole text as an unsigned 64-bit decimal, an optional leading "+" allowed.
std::optional<std::uint64_t> read_reset(std::string_view text)
{
    // std::from_chars takes no leading plus, so one is dropped here; a second plus then fails the
    // digit test.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() || !all_digits(text)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A digit string above 2^64-1 gives result_out_of_range, so an oversized reset reads as no
    // usable header and the caller falls back to backoff.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

/// Seconds until `reset`, every reset counting as after a time before the epoch; nothing
/// when reset is not after now.
std::optional<std::uint64_t> seconds_until(std::uint64_t reset, std::int64_t now_seconds)
{
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    if (now_seconds < 0) {
        // Written as -(now+1)+1 so the most negative int64 does not overflow on negation; for
        // example now = -3 gives behind = 3, and reset 10 gives 13 seconds, saturating at the
        // uint64 maximum.
        const std::uint64_t behind = static_cast<std::uint64_t>(-(now_seconds + 1)) + 1;
        return reset > MAX - behind ? MAX : reset + behind;
    }
    const auto now = static_cast<std::uint64_t>(now_seconds);
    if (reset <= now) {
        return std::nullopt;
    }
    return reset - now;
}

std::int64_t unix_seconds(Instant instant)
{
    return std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
}

std::string body_error(std::string_view lead, const http::Response& response)
{
    return fmt::format("{}{}", lead, http::body_excerpt(response.body));
}

void wait_seconds(std::uint64_t seconds)
{
    // The caps above keep every wait far inside the range of the clock's duration.
    sleep_for(std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds)));
}

/// The user id from the lookup request, writing the failure's line; saved in the cache.
std::optional<std::string> resolve_user_id(const UserTimelineArgs& args, store::StoreConnection& connection)
{
    // The username is encoded as a single path segment, so characters such as a slash cannot
    // change the request path.
    const std::string url = args.api_root + "/2/users/by/username/" + encode_path_segment(args.username);
    auto response = args.client->send(bearer_get(url, args.bearer));
    if (!response) {
        warn(fmt::format("[twitter] {}: {}", args.username, response.error().message));
        return std::nullopt;
    }
    if (response->status < 200 || response->status > 299) {
        warn(fmt::format("[twitter] {}: resolve id failed {} {}", args.username, http::status_line(response->status),
                         http::body_excerpt(response->body)));
        return std::nullopt;
    }
    auto id = parse_user_lookup_reply(response->body);
    if (!id) {
        warn(fmt::format("[twitter] {} json: {}", args.username, id.error().message));
        return std::nullopt;
    }
    // The reply parsed but carried no id: a distinct warning, and no cache write.
    if (!*id) {
        warn(fmt::format("[twitter] {}: no id in response", args.username));
        return std::nullopt;
    }
    // A cache that cannot be written costs one more lookup next time, nothing else.
    (void)save_twitter_user_id(connection, args.username, **id);
    return *id;
}

std::optional<StoredTweets> run_timeline(const UserTimelineArgs& args)
{
    auto connection = store::open_store_with_schema(args.db_path);
    if (!connection) {
        warn(fmt::format("[twitter] db open err: {}", connection.error().message));
        return std::nullopt;
    }

    std::optional<std::string> user_id;
    // A failed cache read and a missing entry both fall through to the lookup request.
    if (auto cached = load_twitter_user_id(*connection, args.username); cached && *cached) {
        user_id = std::move(*cached);
    } else {
        user_id = resolve_user_id(args, *connection);
        if (!user_id) {
            return std::nullopt;
        }
    }

    const std::string label = fmt::format("twitter:@{}", args.username);
    auto since = load_since_id(*connection, label);
    // A failed checkpoint read is treated like no checkpoint, so the newest page is asked for
    // without since_id.
    const auto query =
        timeline_query(args.max_results, args.exclude_retweets, args.exclude_replies, since ? *since : std::nullopt);
    const std::string url = args.api_root + "/2/users/" + encode_path_segment(*user_id) + "/tweets";

    auto response = twitter_get_with_retry(*args.client, url, query, args.bearer);
    if (!response) {
        warn(fmt::format("[twitter] {}: {}", args.username, response.error().message));
        return std::nullopt;
    }
    auto page = parse_timeline_reply(response->body);
    if (!page) {
        warn(fmt::format("[twitter] {} json: {}", args.username, page.error().message));
        return std::nullopt;
    }

    // Every post of the page gets the same first-seen time, taken once here.
    auto stored = store_tweets(*connection, label, page->posts, format_rfc3339(now_utc()));
    // A post the store refused is asked for again next run: the checkpoint stays before it.
    if (page->newest_id && stored.not_stored == 0) {
        // A checkpoint that cannot be written only makes the next run ask for this window again.
        (void)save_since_id(*connection, label, *page->newest_id);
    }
    console::out_line(
        text::escape_controls(fmt::format("[+] Twitter @{}: {} tweets stored", args.username, stored.stored)));
    // Refused posts are reported only after the stored count line, and only when there are any.
    if (const auto lost = not_stored_line(stored)) {
        warn(fmt::format("[twitter] {}: {}", args.username, *lost));
    }
    return stored;
}

} // namespace

std::uint8_t narrow_page_size(std::uint8_t max_results)
{
    return std::clamp(max_results, MIN_PAGE_SIZE, MAX_PAGE_SIZE);
}

http::FormFields timeline_query(std::uint8_t max_results, bool exclude_retweets, bool exclude_replies,
                                const std::optional<std::string>& since_id)
{
    // The page size is narrowed first; for example 0 is sent as 5 and 200 as 100.
    http::FormFields fields{
        {"max_results", std::to_string(static_cast<unsigned>(narrow_page_size(max_results)))},
        {"tweet.fields", std::string(TWEET_FIELDS)},
    };
    if (exclude_retweets || exclude_replies) {
        std::string exclude;
        if (exclude_retweets) {
            exclude = "retweets";
        }
        if (exclude_replies) {
            // With both switches on, the value is "retweets,replies"; with only replies it is
            // "replies".
            exclude += exclude.empty() ? "replies" : ",replies";
        }
        fields.emplace_back("exclude", std::move(exclude));
    }
    // A stored value with any non-digit is left out of the query entirely, while an empty one
    // passes the digit test and is sent as an empty since_id.
    if (since_id && all_digits(*since_id)) {
        fields.emplace_back("since_id", *since_id);
    }
    return fields;
}

RateLimitWait rate_limit_wait(const std::optional<std::string>& reset_header, std::int64_t now_seconds,
                              unsigned attempt)
{
    if (reset_header) {
        if (const auto reset = read_reset(*reset_header)) {
            const auto until = seconds_until(*reset, now_seconds);
            if (!until) {
                return RateLimitWait{PAST_RESET_WAIT_SECONDS, true};
            }
            // Compared before adding the margin so the sum cannot overflow. For example, a reset
            // 100 s ahead waits 102 s, one 959 s ahead hits the 960 s cap, and a reset at or
            // before now waits 5 s.
            const std::uint64_t wait = *until > MAX_RESET_WAIT_SECONDS - RESET_MARGIN_SECONDS
                                           ? MAX_RESET_WAIT_SECONDS
                                           : *until + RESET_MARGIN_SECONDS;
            return RateLimitWait{wait, true};
        }
    }
    // No usable header: doubling backoff, for example attempt 3 waits 8 s and attempt 9 or later
    // waits 64 s.
    return RateLimitWait{std::uint64_t{1} << std::min(attempt, MAX_BACKOFF_EXPONENT), false};
}

Result<http::Response> twitter_get_with_retry(const http::Client& client, const std::string& url,
                                              const http::FormFields& params, const std::string& bearer)
{
    const std::string full_url = url_with_query(url, params);
    // attempt counts every request, 429 answers included, so earlier 429 waits both lengthen the
    // backoff and use up network retries.
    unsigned attempt = 0;
    unsigned rate_limit_waits = 0;
    for (;;) {
        ++attempt;
        auto response = client.send(bearer_get(full_url, bearer));
        if (!response) {
            // Network waits double from the attempt number: 2, 4, 8 and 16 s after attempts 1 to
            // 4. A failure on attempt 5 or later is returned.
            if (attempt >= NETWORK_ATTEMPTS) {
                return fail(response.error().message);
            }
            const std::uint64_t seconds = std::uint64_t{1} << attempt;
            warn(fmt::format("[twitter] error: {} \u2014 retry {}s", response.error().message, seconds));
            wait_seconds(seconds);
            continue;
        }
        const long status = response->status;
        if (status >= 200 && status <= 299) {
            return std::move(*response);
        }
        if (status == STATUS_TOO_MANY_REQUESTS) {
            // Six 429 answers are waited out; the seventh returns the error with the body excerpt.
            if (rate_limit_waits >= MAX_RATE_LIMIT_WAITS) {
                return fail(fmt::format("Twitter 429 Too Many Requests \u2013 still rate limited after {} waits. {}",
                                        rate_limit_waits, http::body_excerpt(response->body)));
            }
            ++rate_limit_waits;
            // The reset header is read from this very response, against the clock at the moment of
            // the answer.
            const auto wait = rate_limit_wait(response->header(RESET_HEADER), unix_seconds(now_utc()), attempt);
            warn(fmt::format("[twitter] 429 \u2014 {} {}s", wait.from_reset ? "sleeping" : "backoff",
                                          wait.seconds));
            wait_seconds(wait.seconds);
            continue;
        }
        if (status == STATUS_UNAUTHORIZED) {
            return fail(body_error("Twitter 401 Unauthorized \u2013 token/app lacks access. ", *response));
        }
        if (status == STATUS_FORBIDDEN) {
            return fail(body_error("Twitter 403 Forbidden \u2013 plan/permissions block endpoint. ", *response));
        }
        return fail(fmt::format("Twitter HTTP {}: {}", http::status_line(status), http::body_excerpt(response->body)));
    }
}

// args is owned by this call, so the permit it holds is released only when this function returns,
// after every retry wait.
std::optional<StoredTweets> ingest_user_timeline(UserTimelineArgs args) noexcept
{
    try {
        return run_timeline(args);
    } catch (...) {
        // A fault inside the task ends it like any other failure: the run goes on.
        return std::nullopt;
    }
}

} // namespace vorna::collect
