#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/connection.h"

/// Tweet storage shared by the X/Twitter tasks: one post becomes one item (first line as
/// title, no content) and its text goes through the article indicator extraction.
namespace vorna::collect {

/// The four members of one post of an X API answer that are used; a member that is missing
/// or not a JSON string reads as the empty text.
struct TweetRecord {
    std::string id;
    std::string text;
    std::string created_at;
    std::string author_id;
};

/// The item URL of a post: the X web root, "/i/web/status/" and the id unchanged.
std::string tweet_item_url(std::string_view id);

/// The text before the first line feed (a carriage return right before it dropped too);
/// the whole text when it has no line feed.
std::string tweet_title(std::string_view text);

/// What became of a post handed to `store_tweet` that the store did not refuse.
enum class TweetOutcome { Stored, AlreadyStored, NoIdOrText };

/// Stores a post not stored yet as an item of `label` with its indicators, in one
/// transaction. A post without id or text and a post already stored write nothing; a post
/// whose row or one of whose indicators the store refuses writes nothing either and gives the
/// store's error, the holder's note of a busy store included.
Result<TweetOutcome> store_tweet(store::StoreConnection& connection, std::string_view label, const TweetRecord& tweet,
                                 std::string_view first_seen);

/// What became of the posts of one answer.
struct StoredTweets {
    std::size_t stored = 0;          ///< rows written
    std::size_t not_stored = 0;      ///< posts the store refused
    std::vector<std::string> causes; ///< the store's messages for those, a few distinct ones
};

/// `store_tweet` for each post in order, the same first-seen time for all.
StoredTweets store_tweets(store::StoreConnection& connection, std::string_view label,
                          const std::vector<TweetRecord>& tweets, std::string_view first_seen);

/// The line that names the posts of an answer that the store refused ("{n} tweets not
/// stored: {causes}"); nothing when it refused none.
std::optional<std::string> not_stored_line(const StoredTweets& tweets);

} // namespace vorna::collect
