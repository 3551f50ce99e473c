#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/twitter_store.h"
#include "platform/error.h"

/// Readers of the X API answers that the X/Twitter tasks use. Every member not named here
/// is ignored.
namespace vorna::collect {

/// The posts of a recent-search answer, in order; nothing when the answer has no "data"
/// array. A body that is not one JSON value counts as an empty object.
std::optional<std::vector<TweetRecord>> parse_search_reply(std::string_view body);

/// One user-timeline page: the "data" posts (none when missing or not an array) and
/// "newest_id" of "meta" when it is a string.
struct TimelinePage {
    std::vector<TweetRecord> posts;
    std::optional<std::string> newest_id;
};

/// Reads a timeline answer; a body that is not one JSON value gives the decoding error
/// ("error decoding response body: ...").
Result<TimelinePage> parse_timeline_reply(std::string_view body);

/// Reads a user-lookup answer: the string "id" of "data", or nothing when there is none;
/// a body that is not one JSON value gives the decoding error.
Result<std::optional<std::string>> parse_user_lookup_reply(std::string_view body);

} // namespace vorna::collect
