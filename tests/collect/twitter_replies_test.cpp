// Readers of the X API answers and the pure pieces of tweet storage.

#include "collect/twitter_replies.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect/twitter_api.h"
#include "collect/twitter_store.h"

namespace vorna::collect {
namespace {

// Compares the four fields these tests check on a read post.
bool same_tweet(const TweetRecord& a, const TweetRecord& b)
{
    return a.id == b.id && a.text == b.text && a.created_at == b.created_at && a.author_id == b.author_id;
}

// The sizes are checked first; on a mismatch ASSERT_EQ returns from this helper only, and the
// calling test goes on.
void expect_tweets(const std::vector<TweetRecord>& got, const std::vector<TweetRecord>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // On failure the four fields of the read post are printed, separated by "|".
        EXPECT_TRUE(same_tweet(got[i], expected[i]))
            << got[i].id << "|" << got[i].text << "|" << got[i].created_at << "|" << got[i].author_id;
    }
}

// parse_search_reply gives a value only for a JSON object whose data member is an array. Members
// that are not strings read as empty, and elements that are not objects still yield one empty
// record each, so [1,"x",null] gives three. Text after the value fails the whole body.
TEST(SearchReply, DataArrayOrNothing)
{
    struct Case {
        const char* name;
        std::string body;
        bool has_data;
        std::vector<TweetRecord> tweets;
    };
    const Case cases[] = {
        {"full post",
         R"({"data":[{"id":"1","text":"hi","created_at":"2025-01-02T03:04:05.000Z","author_id":"42","lang":"en"}]})",
         true,
         {{"1", "hi", "2025-01-02T03:04:05.000Z", "42"}}},
        {"members that are no strings read as empty",
         R"({"data":[{"id":1,"text":null,"created_at":["x"],"author_id":{"a":1}}]})", true, {{"", "", "", ""}}},
        {"elements that are no objects still count", R"({"data":[1,"x",null]})", true, {{}, {}, {}}},
        {"empty data", R"({"data":[],"meta":{"result_count":0}})", true, {}},
        {"nothing matched", R"({"meta":{"result_count":0}})", false, {}},
        {"data not an array", R"({"data":{"id":"1"}})", false, {}},
        {"array answer", R"([{"id":"1","text":"x"}])", false, {}},
        {"not JSON", "<html>oops</html>", false, {}},
        {"trailing text after the value", R"({"data":[]} x)", false, {}},
        {"empty body", "", false, {}},
        {"cut off", R"({"data":[{"id":"1","te)", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tweets = parse_search_reply(c.body);
        // has_value must match the case; the records are compared only when a value is present.
        ASSERT_EQ(tweets.has_value(), c.has_data);
        if (tweets) {
            expect_tweets(*tweets, c.tweets);
        }
    }
}

// parse_timeline_reply gives a page for any well-formed JSON: posts come only from a data array,
// and newest_id only from a string meta.newest_id, so a number or a non-object meta leaves it
// empty.
TEST(TimelineReply, PostsAndNewestId)
{
    struct Case {
        const char* name;
        std::string body;
        std::size_t posts;
        std::optional<std::string> newest_id;
    };
    const Case cases[] = {
        {"page", R"({"data":[{"id":"9","text":"a"},{"id":"8","text":"b"}],"meta":{"newest_id":"9","oldest_id":"8"}})", 2,
         "9"},
        {"nothing new", R"({"meta":{"result_count":0}})", 0, std::nullopt},
        {"numeric newest id is ignored", R"({"data":[],"meta":{"newest_id":9}})", 0, std::nullopt},
        {"meta not an object", R"({"data":[{"id":"1","text":"x"}],"meta":"9"})", 1, std::nullopt},
        {"data not an array", R"({"data":"x","meta":{"newest_id":"5"}})", 0, "5"},
        {"scalar answer", "17", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = parse_timeline_reply(c.body);
        // On an unexpected error the message is printed.
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(page->posts.size(), c.posts);
        EXPECT_EQ(page->newest_id, c.newest_id);
    }
}

// Empty text, plain text, a cut-off array and two values in a row all fail to decode.
TEST(TimelineReply, BodyThatIsNoJsonIsAnError)
{
    for (const std::string body : {"", "not json", "{\"data\":[", "{} {}"}) {
        SCOPED_TRACE(body);
        const auto page = parse_timeline_reply(body);
        ASSERT_FALSE(page);
        // rfind from position 0 returns 0 only when the message starts with the prefix.
        EXPECT_EQ(page.error().message.rfind("error decoding response body: ", 0), 0u) << page.error().message;
        // The raw parser exception tag must not reach the message.
        EXPECT_EQ(page.error().message.find("[json.exception"), std::string::npos);
    }
}

// An id comes only from a string id inside an object data member; other shapes give no id, and
// only a body that is not JSON ("{oops") is an error.
TEST(UserLookupReply, StringIdUnderData)
{
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"found", R"({"data":{"id":"2244994945","name":"X","username":"x"}})", "2244994945"},
        {"numeric id", R"({"data":{"id":2244994945}})", std::nullopt},
        {"no data", R"({"errors":[{"title":"Not Found Error"}]})", std::nullopt},
        {"data is a list", R"({"data":[{"id":"1"}]})", std::nullopt},
        {"answer is a list", R"([{"data":{"id":"1"}}])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = parse_user_lookup_reply(c.body);
        ASSERT_TRUE(id) << id.error().message;
        EXPECT_EQ(*id, c.id);
    }
    EXPECT_FALSE(parse_user_lookup_reply("{oops"));
}

TEST(TwitterReplies, HostileBodiesEndInTheDocumentedResult)
{
    // deep_open never closes, deep_closed is balanced at 200000 levels, and deep_in_data opens
    // 100000 objects inside data and closes one.
    const std::string deep_open(200000, '[');
    const std::string deep_closed = std::string(200000, '[') + std::string(200000, ']');
    const std::string deep_in_data = R"({"data":[)" + std::string(100000, '{') + "}";
    std::string many = R"({"data":[)";
    for (int i = 0; i < 20000; ++i) {
        many += (i > 0 ? "," : "") + std::string(R"({"id":")") + std::to_string(i) + R"(","text":"t"})";
    }
    many += "]}";

    for (const std::string* body : {&deep_open, &deep_closed, &deep_in_data}) {
        EXPECT_FALSE(parse_search_reply(*body));
        const auto id = parse_user_lookup_reply(*body);
        // For these bodies the lookup may end either in an error or in no id.
        EXPECT_TRUE(!id || !*id);
    }
    EXPECT_FALSE(parse_timeline_reply(deep_open));
    // The balanced deep body decodes, but holds no data array and so yields no posts.
    ASSERT_TRUE(parse_timeline_reply(deep_closed));
    EXPECT_TRUE(parse_timeline_reply(deep_closed)->posts.empty());

    // 20000 flat posts are all read, in order, the last with id 19999.
    const auto tweets = parse_search_reply(many);
    ASSERT_TRUE(tweets);
    EXPECT_EQ(tweets->size(), 20000u);
    EXPECT_EQ(tweets->back().id, "19999");
}

// tweet_title keeps the text before the first LF and drops one CR right before it. For "a\r\r\nb"
// the LF is at index 3, the text before it is "a\r\r", and dropping one CR leaves "a\r". A lone CR
// does not end the line.
TEST(TweetTitle, FirstLine)
{
    struct Case {
        const char* name;
        std::string text;
        std::string title;
    };
    const Case cases[] = {
        {"one line", "just one line", "just one line"},
        {"LF", "first\nsecond", "first"},
        {"CRLF", "first\r\nsecond", "first"},
        {"lone CR is kept", "first\rsecond", "first\rsecond"},
        {"leading line feed", "\nsecond", ""},
        {"CR LF at the start", "\r\nsecond", ""},
        {"only the last CR before the LF goes", "a\r\r\nb", "a\r"},
        {"trailing line feed", "text\n", "text"},
        {"multibyte text", "Ünïcødé ✓\nmore", "Ünïcødé ✓"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tweet_title(c.text), c.title);
    }
}

// url_with_query adds no "?" for an empty list and form-encodes values: space to "+", "#" to %23,
// ":" to %3A, "," to %2C.
TEST(TwitterApi, QueriesItemLinksAndBearerRequests)
{
    EXPECT_EQ(url_with_query("http://h/p", {}), "http://h/p");
    EXPECT_EQ(url_with_query("http://h/p", {{"query", "#apt lang:en"}, {"tweet.fields", "a,b"}}),
              "http://h/p?query=%23apt+lang%3Aen&tweet.fields=a%2Cb");
    EXPECT_EQ(tweet_item_url("123"), "https://x.com/i/web/status/123");

    // bearer_get builds a GET with exactly one header, Authorization, holding "Bearer " plus the
    // token.
    const auto request = bearer_get("http://h/p", "tok");
    EXPECT_EQ(request.method, "GET");
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0], (http::Header{"Authorization", "Bearer tok"}));
    // The header's name is also listed in secret_headers.
    EXPECT_EQ(request.secret_headers, std::vector<std::string>{"Authorization"});
}

} // namespace
} // namespace vorna::collect
