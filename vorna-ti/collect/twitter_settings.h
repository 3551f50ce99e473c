#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

/// The settings file of the X/Twitter runs (`twitter.yaml`) and the choice of bearer token.
namespace vorna::collect {

/// What twitter.yaml gives. Each value is read at the top level of one YAML document by its
/// type (tags other than the core ones are looked through); a key that is missing or holds
/// another type counts as absent, and the lists keep only their string items.
struct TwitterSettings {
    std::optional<std::string> bearer;
    std::vector<std::string> hashtags;
    std::vector<std::string> accounts;
    std::vector<std::string> users;
    std::optional<std::string> lang;
    std::optional<std::uint8_t> max_results; ///< only an integer from 0 to 255
    std::optional<bool> exclude_retweets;
    std::optional<bool> exclude_replies;
};

/// Parses the text of twitter.yaml. Errors: the YAML reader's message; a key written twice;
/// a `max_results` integer above 255 ("max_results {} in twitter.yaml is out of range (0 to 255)").
/// A document that is no mapping (empty, a list) gives no settings. `source` names the file in
/// the reader's messages that need it.
Result<TwitterSettings> parse_twitter_settings(std::string_view text, std::string_view source = {});

/// Reads the file at `path` as written (relative to the working folder) and parses it. A
/// file that cannot be read, or is no UTF-8, gives the read error that names it
/// ("cannot read {path}: {reason}").
Result<TwitterSettings> read_twitter_settings(const std::string& path);

/// The command-line bearer when given (an empty one included), else the file's.
std::optional<std::string> pick_bearer_option(const std::optional<std::string>& cli_bearer,
                                              const TwitterSettings& settings);

/// `bearer` when present, else TWITTER_BEARER when it is set and valid UTF-8 (an empty
/// value counts as set), else nothing.
std::optional<std::string> bearer_from_env(std::optional<std::string> bearer);

/// One recent-search job: its label ("twitter:#{}" or "twitter:@{}") and its query
/// ("#{} lang:{}" or "from:{} lang:{}").
struct TweetQuery {
    std::string label;
    std::string query;
};

/// One query per hashtag, then one per account, in file order, nothing dropped or stripped.
std::vector<TweetQuery> build_tweet_queries(const TwitterSettings& settings, std::string_view lang);

} // namespace vorna::collect
