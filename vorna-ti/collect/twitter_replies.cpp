/*
 * Turns X API answer bodies into posts, timeline pages and user ids. Each public reader first runs
 * parse_body, which gives either the JSON value or a decoding error; that error carries the
 * reader's message with its bracketed tag removed, shortened by body_excerpt. The search reader
 * drops the error and returns nothing, while the timeline and user-lookup readers pass it on.
 * Posts come from the "data" array through read_tweets, in array order.
 */
#include "collect/twitter_replies.h"

#include <nlohmann/json.hpp>

#include "web/http_client.h"
#include "web/json_member.h"

namespace vorna::collect {

namespace {

using nlohmann::json;

constexpr std::string_view DECODE_ERROR_PREFIX = "error decoding response body: ";

/// The reader's message without its "[json.exception.parse_error.101] " tag.
std::string reader_message(const std::exception& exception)
{
    std::string_view text = exception.what();
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("] ");
        if (close != std::string_view::npos) {
            text.remove_prefix(close + 2);
        }
    }
    return std::string(text);
}

Result<json> parse_body(std::string_view body)
{
    try {
        return json::parse(body);
    } catch (const json::exception& exception) {
        // The reader's message quotes the body's last token, which may be most of the body.
        return fail(std::string(DECODE_ERROR_PREFIX) + http::body_excerpt(reader_message(exception)));
    }
}

TweetRecord read_tweet(const json& element)
{
    // Every element becomes one record, whatever members it has; what an absent or non-text member
    // yields is up to json_text_member, and store_tweet later skips a record with an empty id or
    // text.
    return TweetRecord{json_text_member(element, "id"), json_text_member(element, "text"),
                       json_text_member(element, "created_at"), json_text_member(element, "author_id")};
}

/// The "data" array of an object answer, or nullptr.
const json* data_array(const json& answer)
{
    if (!answer.is_object()) {
        return nullptr;
    }
    const auto found = answer.find("data");
    if (found == answer.end() || !found->is_array()) {
        return nullptr;
    }
    return &*found;
}

std::vector<TweetRecord> read_tweets(const json& array)
{
    std::vector<TweetRecord> tweets;
    tweets.reserve(array.size());
    for (const auto& element : array) {
        tweets.push_back(read_tweet(element));
    }
    return tweets;
}

} // namespace

std::optional<std::vector<TweetRecord>> parse_search_reply(std::string_view body)
{
    auto answer = parse_body(body);
    // The decoding error is dropped here, so the caller gets the same nothing for an unreadable
    // body as for an answer with no "data" array.
    if (!answer) {
        return std::nullopt;
    }
    const json* data = data_array(*answer);
    if (data == nullptr) {
        return std::nullopt;
    }
    return read_tweets(*data);
}

Result<TimelinePage> parse_timeline_reply(std::string_view body)
{
    auto answer = parse_body(body);
    if (!answer) {
        return fail(answer.error());
    }
    TimelinePage page;
    // A missing or non-array "data" leaves posts empty but the page still succeeds, so an answer
    // with only "meta" still reports newest_id.
    if (const json* data = data_array(*answer)) {
        page.posts = read_tweets(*data);
    }
    if (answer->is_object()) {
        const auto meta = answer->find("meta");
        if (meta != answer->end() && meta->is_object()) {
            const auto newest = meta->find("newest_id");
            if (newest != meta->end() && newest->is_string()) {
                page.newest_id = newest->get<std::string>();
            }
        }
    }
    return page;
}

Result<std::optional<std::string>> parse_user_lookup_reply(std::string_view body)
{
    auto answer = parse_body(body);
    if (!answer) {
        return fail(answer.error());
    }
    // A body that parses but is no object, or lacks an object "data" holding a string "id", is a
    // success with no id; only a body that fails to parse is an error.
    if (!answer->is_object()) {
        return std::optional<std::string>();
    }
    const auto data = answer->find("data");
    if (data == answer->end() || !data->is_object()) {
        return std::optional<std::string>();
    }
    const auto id = data->find("id");
    if (id == data->end() || !id->is_string()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(id->get<std::string>());
}

} // namespace vorna::collect
