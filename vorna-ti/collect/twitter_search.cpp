/*
 * Builds the recent-search URL and runs one search task. run_search sends the bearer-authorised
 * GET through the shared client and checks for a 2xx status. It then reads the posts with
 * parse_search_reply, opens the store and hands the posts to store_tweets, stamped with the
 * current UTC time. Each failure before storing writes one warning and yields nothing;
 * ingest_tweet_search wraps run_search so that no exception leaves the task.
 */
#include "collect/twitter_search.h"

#include <fmt/format.h>

#include "collect/twitter_api.h"
#include "collect/twitter_replies.h"
#include "collect/twitter_store.h"
#include "collect/warn.h"
#include "platform/console.h"
#include "platform/terminal_text.h"
#include "platform/time.h"
#include "store/connection.h"

namespace vorna::collect {

namespace {

constexpr std::string_view SEARCH_PATH = "/2/tweets/search/recent";

std::optional<StoredTweets> run_search(const TweetSearchArgs& args)
{
    const auto request = bearer_get(search_request_url(args.api_root, args.query, args.max_results), args.bearer);
    auto response = args.client->send(request);
    if (!response) {
        warn(fmt::format("[!] Twitter {}: {}", args.label, response.error().message));
        return std::nullopt;
    }
    if (response->status < 200 || response->status > 299) {
        warn(fmt::format("[!] Twitter {}: HTTP {}", args.label, http::status_line(response->status)));
        return std::nullopt;
    }
    // parse_search_reply gives nothing both for an undecodable body and for one without a "data"
    // array, so both end as "no data".
    const auto tweets = parse_search_reply(response->body);
    if (!tweets) {
        warn(fmt::format("[!] Twitter {}: no data", args.label));
        return std::nullopt;
    }
    // The store is opened only once posts have arrived, and each task opens its own connection.
    auto connection = store::open_store_with_schema(args.db_path);
    if (!connection) {
        warn(fmt::format("[!] Twitter {}: {}", args.label, connection.error().message));
        return std::nullopt;
    }
    // All posts of one answer share a single first-seen stamp.
    auto stored = store_tweets(*connection, args.label, *tweets, format_rfc3339(now_utc()));
    console::out_line(
        text::escape_controls(fmt::format("[+] Twitter {}: {} tweets stored", args.label, stored.stored)));
    if (const auto lost = not_stored_line(stored)) {
        warn(fmt::format("[!] Twitter {}: {}", args.label, *lost));
    }
    return stored;
}

} // namespace

std::string search_request_url(const std::string& api_root, const std::string& query, std::uint8_t max_results)
{
    // The page size is widened to unsigned before to_string, so 100 becomes the text "100".
    return url_with_query(api_root + std::string(SEARCH_PATH),
                          {{"query", query},
                           {"max_results", std::to_string(static_cast<unsigned>(max_results))},
                           {"tweet.fields", std::string(TWEET_FIELDS)}});
}

std::optional<StoredTweets> ingest_tweet_search(TweetSearchArgs args) noexcept
{
    // run_search borrows args; they, and the permit inside them, are destroyed when this function
    // returns.
    try {
        return run_search(args);
    } catch (...) {
        // A fault inside the task ends it like any other failure: the run goes on.
        return std::nullopt;
    }
}

} // namespace vorna::collect
