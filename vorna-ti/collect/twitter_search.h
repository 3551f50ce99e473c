#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "collect/twitter_store.h"
#include "platform/task_set.h"
#include "web/http_client.h"

/// The recent-search task of `ingest-twitter`: one request for one query, its posts stored.
namespace vorna::collect {

/// What one search task owns; only the client and the permit's semaphore are shared.
struct TweetSearchArgs {
    std::string query;   ///< "#{} lang:{}" or "from:{} lang:{}"
    std::string bearer;  ///< secret: sent in the Authorization header only
    std::string db_path;
    std::string label;   ///< "twitter:#{}" or "twitter:@{}"; the stored items' source
    Permit permit;       ///< held until the task ends
    std::shared_ptr<const http::Client> client;
    std::uint8_t max_results = 0;
    std::string api_root; ///< the X API root without a trailing slash
};

/// The recent-search URL: the API root, "/2/tweets/search/recent" and the query, the page
/// size unchanged and the post fields, form-encoded in that order.
std::string search_request_url(const std::string& api_root, const std::string& query, std::uint8_t max_results);

/// Sends the search once (no retry, no wait) and stores every post of its "data" array,
/// then writes "[+] Twitter {label}: {n} tweets stored" with the rows written and gives what
/// became of the posts; posts the store refused are named on standard error too ("[!] Twitter
/// {label}: {n} tweets not stored: {causes}"). No answer, a status outside 2xx, no "data" array
/// and a store that cannot be opened each write one "[!] Twitter {label}: " line on standard
/// error instead and give nothing. Never throws.
std::optional<StoredTweets> ingest_tweet_search(TweetSearchArgs args) noexcept;

} // namespace vorna::collect
