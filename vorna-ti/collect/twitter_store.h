#pragma once

#include <string>
#include <string_view>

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

/// Stores a post not stored yet as an item of `label` with its indicators, in one
/// transaction. A post without id or text, a post already stored and every store failure
/// (of the post's row or of one of its indicators) are skipped silently: it never fails and
/// then writes nothing. True when the post's row was written.
bool store_tweet(store::StoreConnection& connection, std::string_view label, const TweetRecord& tweet,
                 std::string_view first_seen);

} // namespace vorna::collect
