// The X/Twitter tasks and runs against a fixture X API on 127.0.0.1. Waits and the clock go
// through the time seams; nothing sleeps for real.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "collect/twitter_checkpoints.h"
#include "collect/twitter_runs.h"
#include "collect/twitter_search.h"
#include "collect/twitter_store.h"
#include "collect/twitter_timeline.h"
#include "platform/time.h"
#include "support/fixture_server.h"
#include "support/scoped_busy_wait.h"
#include "support/temp_store.h"

namespace vorna::collect {
namespace {

using testing::FixtureServer;
using testing::ReceivedRequest;
using namespace std::chrono_literals;

// A marker token. Several tests check that it never shows up in stderr, so a leaked Authorization
// value would be caught.
constexpr std::string_view TOKEN = "s3cr3t-token-value";
// The clock seam always returns this instant. Reset headers and first_seen_at are therefore
// computed from a known second, 1'700'000'000.
const Instant FIXED_NOW = Instant(std::chrono::seconds(1'700'000'000));

// Builds one post object as the X API sends it, with a fixed author_id and created_at. id and text
// are pasted in without escaping, so callers pass text without quotes or backslashes.
std::string post(const std::string& id, const std::string& text)
{
    return R"({"id":")" + id + R"(","text":")" + text + R"(","author_id":"77","created_at":"2025-01-01T00:00:00.000Z"})";
}

// Sets the status and body of a fixture response; the content type defaults to JSON.
void reply(httplib::Response& response, int status, const std::string& body,
           const std::string& type = "application/json")
{
    response.status = status;
    response.set_content(body, type);
}

/// A response whose connection breaks off after the headers.
void break_off(httplib::Response& response)
{
    // The provider promises 100 bytes but writes none and returns false at once. The client gets
    // the status line and headers, then a dropped connection.
    response.set_content_provider(
        100, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

// stdout and stderr captured while a task ran. Each task reports on one stream per outcome.
struct Output {
    std::string out;
    std::string err;
};

/// A busy wait whose clock passes an hour at each reading: a store held by another
/// connection is given up on at the wait's second try.
store::BusyWait hour_per_reading()
{
    // The hour counter lives in a shared_ptr so every copy of the returned BusyWait advances the
    // same count. It is atomic because tasks may read the clock from other threads.
    auto hours = std::make_shared<std::atomic<int>>(0);
    // With a 5000 ms budget, the readings 0 h, 1 h, 2 h ... put the second reading already an hour
    // past the start.
    return store::BusyWait{std::chrono::milliseconds{5000}, [hours] {
                               return std::chrono::steady_clock::time_point(std::chrono::hours(hours->fetch_add(1)));
                           }};
}

/// The busy error of a store that another connection of this process holds.
constexpr std::string_view HELD_HERE = "database is locked (held by this process)";

// Runs body with gtest's stdout and stderr capture switched on and returns both texts. Capture
// must be started before body and collected after it, in that order for both streams.
template <typename F>
Output capture(F&& body)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    body();
    Output output;
    output.out = ::testing::internal::GetCapturedStdout();
    output.err = ::testing::internal::GetCapturedStderr();
    return output;
}

// Base fixture for the tasks. It starts a fixture HTTP server and a temp store, builds one HTTP
// client, and replaces the clock and sleeper seams for the lifetime of each test.
class TwitterTaskTest : public ::testing::Test {
protected:
    TwitterTaskTest()
    {
        // Proxy variables and TWITTER_BEARER are removed so the host environment cannot redirect
        // requests or supply a token.
        m_env.clear_proxies();
        m_env.set("TWITTER_BEARER", std::nullopt);
        // The runs take no API root argument and reach the fixture through VORNA_X_API_ROOT. The
        // task args below pass the root directly instead.
        m_env.set("VORNA_X_API_ROOT", m_server.base_url());
        http::ClientOptions options;
        options.user_agent = "twitter-test";
        options.timeout = 10s;
        auto client = http::Client::create(std::move(options));
        // Client creation returns a Result. A constructor cannot return it, so a failure is thrown
        // and the test stops.
        if (!client) {
            throw std::runtime_error(client.error().message);
        }
        m_client = std::move(*client);
        set_clock_for_tests([] { return FIXED_NOW; });
        // The sleeper records each wait in whole seconds instead of sleeping. The mutex guards the
        // vector because the runs may start tasks on several threads.
        set_sleeper_for_tests([this](std::chrono::nanoseconds duration) {
            std::lock_guard lock(m_mutex);
            m_waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
        });
    }
    // Empty seams put the real clock and sleeper back, so later tests are unaffected.
    ~TwitterTaskTest() override
    {
        set_clock_for_tests({});
        set_sleeper_for_tests({});
    }

    // The search args are positional: query, token, store path, label, permit, shared client, page
    // size and API root. Tests replace db_path or api_root by name afterwards.
    TweetSearchArgs search_args(const std::string& query, const std::string& label, std::uint8_t max_results = 50)
    {
        return TweetSearchArgs{query, std::string(TOKEN), m_store.path(), label, Permit(), m_client, max_results,
                               m_server.base_url()};
    }

    // The timeline args are positional as well. With the two true switches the request carries
    // exclude=retweets,replies, as the first timeline test shows.
    UserTimelineArgs timeline_args(const std::string& username, std::uint8_t max_results = 5)
    {
        return UserTimelineArgs{m_store.path(), username, std::string(TOKEN), Permit(), m_client, true, true,
                                max_results, m_server.base_url()};
    }

    // Returns a copy taken under the mutex, so it is safe to call after tasks on other threads
    // have slept.
    std::vector<long long> waits()
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

    std::int64_t items() { return m_store.scalar("SELECT COUNT(*) FROM items"); }

    /// The query part of a received request target.
    static std::string query_of(const ReceivedRequest& request)
    {
        // Returns the raw, still-encoded text after '?', or an empty string when the target has
        // none.
        const auto mark = request.target.find('?');
        return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
    }

    testing::ScopedEnv m_env;
    FixtureServer m_server;
    testing::TempStore m_store;
    std::shared_ptr<const http::Client> m_client;
    std::mutex m_mutex;
    std::vector<long long> m_waits;
};

// ---- Recent search ---------------------------------------------------------------------------

TEST_F(TwitterTaskTest, SearchStoresEveryNewPostAndCountsTheRowsWritten)
{
    // Posts 1 and 3 are stored beforehand under another source. Of the three posts in the page,
    // only post 2 is new.
    m_server.serve("/2/tweets/search/recent",
                   R"({"data":[)" + post("1", "old one") + "," + post("2", "new 10.0.0.1") + "," + post("3", "old two") +
                       R"(],"meta":{"result_count":3}})",
                   "application/json");
    store_tweet(m_store.connection(), "earlier", {"1", "old one", "", ""}, "x");
    store_tweet(m_store.connection(), "earlier", {"3", "old two", "", ""}, "x");

    auto first = capture([&] { ingest_tweet_search(search_args("#apt lang:en", "twitter:#apt")); });
    // The printed count is the rows written in this run (1), not the posts received (3).
    EXPECT_EQ(first.out, "[+] Twitter twitter:#apt: 1 tweets stored\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(items(), 3);
    // The new post takes this search's label as its source, and its IP goes into iocs.
    EXPECT_EQ(m_store.text("SELECT source FROM items WHERE item_url = 'https://x.com/i/web/status/2'"), "twitter:#apt");
    EXPECT_EQ(m_store.scalar("SELECT COUNT(*) FROM iocs WHERE value = '10.0.0.1'"), 1);

    bool succeeded = false;
    // A repeat run stores nothing new but still succeeds and prints a line with 0.
    auto second =
        capture([&] { succeeded = ingest_tweet_search(search_args("#apt lang:en", "twitter:#apt")).has_value(); });
    EXPECT_EQ(second.out, "[+] Twitter twitter:#apt: 0 tweets stored\n");
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(items(), 3);

    const auto requests = m_server.requests_for("/2/tweets/search/recent");
    ASSERT_EQ(requests.size(), 2u);
    // The query is form-encoded, with '+' for the space, %23 for '#', %3A for ':' and %2C between
    // the fields. The parameters come in the order query, max_results, tweet.fields.
    EXPECT_EQ(query_of(requests[0]), "query=%23apt+lang%3Aen&max_results=50&tweet.fields=created_at%2Cauthor_id%2Clang");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(TOKEN));
    EXPECT_EQ(requests[0].header("User-Agent"), "twitter-test");
}

// While another connection holds a write transaction, each post that needs a write is refused. The
// task still returns a value that counts the refusals.
TEST_F(TwitterTaskTest, SearchNamesThePostsAHeldStoreRefusedAndTheNextSearchStoresThem)
{
    m_server.serve("/2/tweets/search/recent",
                   R"({"data":[)" + post("1", "one 10.0.0.1") + "," + post("2", "two") + "," + post("3", "three") +
                       "]}",
                   "application/json");
    // Post 3 is already stored, so it needs no write and is not counted as refused. That leaves 2
    // of the 3.
    store_tweet(m_store.connection(), "earlier", {"3", "three", "", ""}, "x");
    std::optional<StoredTweets> held;
    Output output;
    {
        // hour_per_reading makes the busy wait give up at once instead of waiting out the holder.
        const testing::ScopedBusyWait quick(hour_per_reading());
        auto holder = m_store.open_another();
        // BEGIN IMMEDIATE takes the write lock until the ROLLBACK after the task returns.
        ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
        output = capture([&] { held = ingest_tweet_search(search_args("#apt lang:en", "twitter:#apt")); });
        ASSERT_TRUE(holder.exec("ROLLBACK"));
    }
    ASSERT_TRUE(held);
    EXPECT_EQ(held->stored, 0u);
    EXPECT_EQ(held->not_stored, 2u) << "the stored post is no refused one";
    // The two refusals share one cause entry, the busy text for a store held by this process.
    EXPECT_EQ(held->causes, std::vector<std::string>{std::string(HELD_HERE)});
    EXPECT_EQ(output.out, "[+] Twitter twitter:#apt: 0 tweets stored\n");
    // Success and refusal go to separate streams: the stored count to stdout and the refused count
    // with its cause to stderr.
    EXPECT_EQ(output.err, fmt::format("[!] Twitter twitter:#apt: 2 tweets not stored: {}\n", HELD_HERE));
    EXPECT_EQ(items(), 1);

    // With the lock released, the same search stores the 2 refused posts. The IP in post 1 is
    // stored exactly once.
    auto again = capture([&] { held = ingest_tweet_search(search_args("#apt lang:en", "twitter:#apt")); });
    ASSERT_TRUE(held);
    EXPECT_EQ(held->not_stored, 0u);
    EXPECT_EQ(again.out, "[+] Twitter twitter:#apt: 2 tweets stored\n");
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(items(), 3);
    EXPECT_EQ(m_store.scalar("SELECT COUNT(*) FROM iocs WHERE value = '10.0.0.1'"), 1);
}

// The search sends max_results exactly as given, even 0 and 255, while the timeline query narrows
// its page size. The parsed parameters show the query decoded back to plain text.
TEST_F(TwitterTaskTest, SearchSendsThePageSizeUnchanged)
{
    m_server.serve("/2/tweets/search/recent", R"({"data":[]})", "application/json");
    for (const std::uint8_t size : {std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{255}}) {
        capture([&] { ingest_tweet_search(search_args("from:bob lang:de", "twitter:@bob", size)); });
    }
    const auto requests = m_server.requests_for("/2/tweets/search/recent");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].params.find("max_results")->second, "0");
    EXPECT_EQ(requests[1].params.find("max_results")->second, "3");
    EXPECT_EQ(requests[2].params.find("max_results")->second, "255");
    EXPECT_EQ(requests[0].params.find("query")->second, "from:bob lang:de");
}

// Each failure prints one stderr line, nothing on stdout, and the task returns an error.
TEST_F(TwitterTaskTest, SearchFailuresWriteOneLineAndStoreNothing)
{
    struct Case {
        const char* name;
        std::function<void(const httplib::Request&, httplib::Response&)> handler;
        std::string err;
    };
    // A body without a data member and a body that is no JSON both print "no data". Refusing
    // statuses print the code and its reason phrase, or "<unknown status code>" when there is no
    // phrase.
    const Case cases[] = {
        {"no data member", [](const auto&, auto& res) { reply(res, 200, R"({"meta":{"result_count":0}})"); },
         "[!] Twitter twitter:#apt: no data\n"},
        {"body that is no JSON", [](const auto&, auto& res) { reply(res, 200, "<html>busy</html>", "text/html"); },
         "[!] Twitter twitter:#apt: no data\n"},
        {"unauthorized", [](const auto&, auto& res) { reply(res, 401, R"({"title":"Unauthorized"})"); },
         "[!] Twitter twitter:#apt: HTTP 401 Unauthorized\n"},
        {"rate limited, no wait", [](const auto&, auto& res) { reply(res, 429, "{}"); },
         "[!] Twitter twitter:#apt: HTTP 429 Too Many Requests\n"},
        {"status without a phrase", [](const auto&, auto& res) { reply(res, 499, "{}"); },
         "[!] Twitter twitter:#apt: HTTP 499 <unknown status code>\n"},
    };
    // db_path points at a file in an empty temp dir. The file must still be absent afterwards, so
    // the search opens its store only after a fetch gives posts to store.
    const testing::TempDir elsewhere;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.get("/2/tweets/search/recent", c.handler);
        auto args = search_args("#apt lang:en", "twitter:#apt");
        args.db_path = (elsewhere / "never-opened.db").string();
        bool succeeded = true;
        const auto output = capture([&] { succeeded = ingest_tweet_search(std::move(args)).has_value(); });
        EXPECT_FALSE(succeeded);
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "never-opened.db"));
    }
    // No waits were recorded, not even for the 429: the search reports it at once instead of
    // retrying.
    EXPECT_TRUE(waits().empty());
}

TEST_F(TwitterTaskTest, SearchWithoutAnswerOrStoreReportsTheReason)
{
    auto args = search_args("#apt lang:en", "twitter:#apt");
    // Port 1 on the loopback refuses the connection, so the request fails without any answer.
    args.api_root = "http://127.0.0.1:1";
    auto refused = capture([&] { ingest_tweet_search(std::move(args)); });
    EXPECT_EQ(refused.err.rfind("[!] Twitter twitter:#apt: error sending request for url (http://127.0.0.1:1/2/tweets/", 0),
              0u)
        << refused.err;

    m_server.get("/2/tweets/search/recent", [](const auto&, auto& res) { break_off(res); });
    auto cut = capture([&] { ingest_tweet_search(search_args("#apt lang:en", "twitter:#apt")); });
    EXPECT_EQ(cut.err.rfind("[!] Twitter twitter:#apt: error sending request for url (", 0), 0u) << cut.err;

    m_server.serve("/2/tweets/search/recent", R"({"data":[)" + post("1", "x") + "]}", "application/json");
    auto no_store = search_args("#apt lang:en", "twitter:#apt");
    // A store path in a folder that does not exist cannot be opened. The posts are fetched but
    // nothing is printed to stdout.
    no_store.db_path = (m_store.dir() / "missing-folder/ti.db").string();
    auto closed = capture([&] { ingest_tweet_search(std::move(no_store)); });
    EXPECT_EQ(closed.out, "");
    EXPECT_EQ(closed.err.rfind("[!] Twitter twitter:#apt: unable to open database file", 0), 0u) << closed.err;

    // None of the three error lines contains the bearer token.
    for (const auto* output : {&refused, &cut, &closed}) {
        EXPECT_EQ(output->err.find(TOKEN), std::string::npos);
    }
}

// ---- Retrying GET --------------------------------------------------------------------------

TEST(RateLimitWait, ResetHeaderOrBackoff)
{
    // Worked cases for rate_limit_wait. A valid reset header waits reset minus now plus 2 seconds:
    // 60 ahead gives 62 and 1 ahead gives 3. A reset at or before now waits 5, and a long wait is
    // capped at MAX_RESET_WAIT_SECONDS. Without a usable header the wait is 2 to the power of
    // attempt, capped at 64.
    constexpr std::int64_t NOW = 1'700'000'000;
    struct Case {
        const char* name;
        std::optional<std::string> header;
        std::int64_t now;
        unsigned attempt;
        std::uint64_t seconds;
        bool from_reset;
    };
    // Only plain decimal digits, with an optional leading '+', that fit in 64 bits count as a
    // reset. Blanks, a sign alone, a minus, a fraction, date text, an empty header or 2^64 fall
    // back to the backoff for the attempt: attempt 3 gives 8.
    const Case cases[] = {
        {"reset a minute ahead", "1700000060", NOW, 1, 62, true},
        {"leading plus", "+1700000060", NOW, 1, 62, true},
        {"reset one second ahead", "1700000001", NOW, 1, 3, true},
        {"reset now", "1700000000", NOW, 1, 5, true},
        {"reset in the past", "17", NOW, 4, 5, true},
        {"reset far ahead is capped", "1800000000", NOW, 1, MAX_RESET_WAIT_SECONDS, true},
        {"largest 64-bit reset", "18446744073709551615", NOW, 1, MAX_RESET_WAIT_SECONDS, true},
        {"clock before the epoch", "10", -5, 1, 17, true},
        {"no header, attempt 1", std::nullopt, NOW, 1, 2, false},
        {"no header, attempt 5", std::nullopt, NOW, 5, 32, false},
        {"no header, attempt 6", std::nullopt, NOW, 6, 64, false},
        {"no header, attempt 40", std::nullopt, NOW, 40, 64, false},
        {"empty header", "", NOW, 2, 4, false},
        {"beyond 64 bits", "18446744073709551616", NOW, 3, 8, false},
        {"blank around digits", " 1700000060", NOW, 1, 2, false},
        {"minus sign", "-1", NOW, 1, 2, false},
        {"plus alone", "+", NOW, 1, 2, false},
        {"fraction", "1700000060.5", NOW, 1, 2, false},
        {"date text", "Wed, 21 Oct 2015 07:28:00 GMT", NOW, 2, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto wait = rate_limit_wait(c.header, c.now, c.attempt);
        EXPECT_EQ(wait.seconds, c.seconds);
        EXPECT_EQ(wait.from_reset, c.from_reset);
    }
}

// timeline_query narrows the page size into 5..100, so 0 and 3 become 5 and 255 becomes 100.
// exclude lists retweets before replies and is left out when both are off. The fields come in a
// fixed order.
TEST(TimelineQuery, NarrowedSizeSwitchesAndSinceId)
{
    using Fields = http::FormFields;
    const std::pair<std::string, std::string> size5{"max_results", "5"};
    const std::pair<std::string, std::string> fields{"tweet.fields", "created_at,author_id,lang"};
    struct Case {
        const char* name;
        std::uint8_t size;
        bool retweets;
        bool replies;
        std::optional<std::string> since;
        Fields expected;
    };
    // since_id is sent only when it is all ASCII digits, after exclude. "12a", "+12" and the
    // non-ASCII case are dropped, but an empty since_id is sent as an empty value.
    const Case cases[] = {
        {"defaults", 5, true, true, std::nullopt, {size5, fields, {"exclude", "retweets,replies"}}},
        {"zero is raised", 0, false, false, std::nullopt, {size5, fields}},
        {"three is raised", 3, false, false, std::nullopt, {size5, fields}},
        {"255 is lowered", 255, false, false, std::nullopt, {{"max_results", "100"}, fields}},
        {"in range", 42, false, false, std::nullopt, {{"max_results", "42"}, fields}},
        {"only replies", 5, false, true, std::nullopt, {size5, fields, {"exclude", "replies"}}},
        {"only retweets", 5, true, false, std::nullopt, {size5, fields, {"exclude", "retweets"}}},
        {"since id", 5, false, false, "1234567890", {size5, fields, {"since_id", "1234567890"}}},
        {"since id after exclude", 5, true, true, "9", {size5, fields, {"exclude", "retweets,replies"}, {"since_id", "9"}}},
        {"bad since id is not sent", 5, false, false, "12a", {size5, fields}},
        {"signed since id is not sent", 5, false, false, "+12", {size5, fields}},
        {"empty since id is sent empty", 5, false, false, "", {size5, fields, {"since_id", ""}}},
        {"non-ASCII digits are not sent", 5, false, false, "\xd9\xa1", {size5, fields}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timeline_query(c.size, c.retweets, c.replies, c.since), c.expected);
    }
}

TEST_F(TwitterTaskTest, RateLimitedAnswersAreWaitedOut)
{
    std::atomic<int> calls{0};
    // The first call answers 429 with a reset 60 s after FIXED_NOW, calls 2 and 3 answer 429 with
    // no header, and call 4 succeeds.
    m_server.get("/limited", [&](const auto&, auto& res) {
        const int call = ++calls;
        if (call == 1) {
            res.set_header("x-rate-limit-reset", std::to_string(1'700'000'060));
            reply(res, 429, "{}");
        } else if (call <= 3) {
            reply(res, 429, "{}");
        } else {
            reply(res, 200, R"({"ok":true})");
        }
    });
    Result<http::Response> response = fail("unset");
    const auto output =
        capture([&] { response = twitter_get_with_retry(*m_client, m_server.url("/limited"), {{"a", "b c"}}, "tok"); });
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, R"({"ok":true})");
    // The first wait comes from the reset header: 60 + 2 = 62 s. The next two are backoffs for
    // attempts 2 and 3 (4 s and 8 s), so the header answer also counted as an attempt.
    EXPECT_EQ(output.err, "[twitter] 429 \u2014 sleeping 62s\n"
                          "[twitter] 429 \u2014 backoff 4s\n"
                          "[twitter] 429 \u2014 backoff 8s\n");
    EXPECT_EQ(waits(), (std::vector<long long>{62, 4, 8}));
    const auto requests = m_server.requests_for("/limited");
    ASSERT_EQ(requests.size(), 4u);
    // Every retry repeats the same encoded query and Authorization header.
    for (const auto& request : requests) {
        EXPECT_EQ(query_of(request), "a=b+c");
        EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    }
}

// Six waits of 2 to 64 s, then the seventh 429 ends the call. The error names the wait count and
// carries the response body.
TEST_F(TwitterTaskTest, RateLimitWaitsAreBounded)
{
    m_server.get("/limited", [](const auto&, auto& res) { reply(res, 429, "slow down"); });
    Result<http::Response> response = fail("unset");
    capture([&] { response = twitter_get_with_retry(*m_client, m_server.url("/limited"), {}, "tok"); });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message,
              "Twitter 429 Too Many Requests \u2013 still rate limited after 6 waits. slow down");
    EXPECT_EQ(waits(), (std::vector<long long>{2, 4, 8, 16, 32, 64}));
    EXPECT_EQ(m_server.requests_for("/limited").size(), MAX_RATE_LIMIT_WAITS + 1);
}

// A connection refused on every try is retried after waits of 2, 4, 8 and 16 s. The error that is
// returned is the last send failure.
TEST_F(TwitterTaskTest, NetworkFailuresAreRetriedFourTimes)
{
    Result<http::Response> response = fail("unset");
    const auto output = capture(
        [&] { response = twitter_get_with_retry(*m_client, "http://127.0.0.1:1/2/users/1/tweets", {}, "tok"); });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message.rfind("error sending request for url (http://127.0.0.1:1/2/users/1/tweets): ", 0),
              0u);
    EXPECT_EQ(waits(), (std::vector<long long>{2, 4, 8, 16}));
    // curl's reason names the milliseconds the connect took, which differ between attempts.
    const std::string prefix = "[twitter] error: error sending request for url (http://127.0.0.1:1/2/users/1/tweets): ";
    std::vector<std::string> lines;
    std::istringstream stream(output.err);
    // The lines are split because each one carries a connect time that differs, so only the prefix
    // and the retry suffix are compared.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    const std::vector<std::string> retries = {"2s", "4s", "8s", "16s"};
    ASSERT_EQ(lines.size(), retries.size()) << output.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(lines[i].starts_with(prefix));
        EXPECT_TRUE(lines[i].ends_with(" \u2014 retry " + retries[i]));
    }
}

// After five 429 waits (2 to 32 s) the sixth call breaks off. The send failure returns with no
// further wait, so six calls are made in all.
TEST_F(TwitterTaskTest, NetworkFailureAfterFiveRateLimitsIsNotRetried)
{
    std::atomic<int> calls{0};
    m_server.get("/mixed", [&](const auto&, auto& res) {
        if (++calls <= 5) {
            reply(res, 429, "{}");
        } else {
            break_off(res);
        }
    });
    Result<http::Response> response = fail("unset");
    capture([&] { response = twitter_get_with_retry(*m_client, m_server.url("/mixed"), {}, "tok"); });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message.rfind("error sending request for url (", 0), 0u) << response.error().message;
    EXPECT_EQ(waits(), (std::vector<long long>{2, 4, 8, 16, 32}));
    EXPECT_EQ(calls.load(), 6);
}

// These statuses end the call after one request and no wait. 401 and 403 get their own
// explanation, and other codes get the generic "Twitter HTTP <code> <phrase>: <body>" text.
TEST_F(TwitterTaskTest, RefusingStatusesEndAtOnce)
{
    struct Case {
        int status;
        std::string message;
    };
    const Case cases[] = {
        {401, "Twitter 401 Unauthorized \u2013 token/app lacks access. {\"title\":\"nope\"}"},
        {403, "Twitter 403 Forbidden \u2013 plan/permissions block endpoint. {\"title\":\"nope\"}"},
        {404, "Twitter HTTP 404 Not Found: {\"title\":\"nope\"}"},
        {500, "Twitter HTTP 500 Internal Server Error: {\"title\":\"nope\"}"},
        {302, "Twitter HTTP 302 Found: {\"title\":\"nope\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Re-registering the same route replaces the earlier case's handler. The request count is
        // taken before and after because requests accumulate.
        m_server.get("/refused", [&c](const auto&, auto& res) { reply(res, c.status, R"({"title":"nope"})"); });
        const auto before = m_server.requests_for("/refused").size();
        const auto response = twitter_get_with_retry(*m_client, m_server.url("/refused"), {}, "tok");
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message, c.message);
        EXPECT_EQ(m_server.requests_for("/refused").size() - before, 1u);
    }
    EXPECT_TRUE(waits().empty());
}

// ---- User timeline ---------------------------------------------------------------------------

class TimelineTest : public TwitterTaskTest {
protected:
    // Every timeline test resolves alice to id 501 and serves whatever page set_page last stored.
    TimelineTest()
    {
        m_server.get("/2/users/by/username/alice",
                     [](const auto&, auto& res) { reply(res, 200, R"({"data":{"id":"501","username":"alice"}})"); });
        // The handler runs on the server's thread, so reading m_page takes the mutex that set_page
        // also takes.
        m_server.get("/2/users/501/tweets", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_page_mutex);
            reply(res, 200, m_page);
        });
    }

    void set_page(std::string page)
    {
        std::lock_guard lock(m_page_mutex);
        m_page = std::move(page);
    }

    std::string checkpoint(const std::string& label)
    {
        return m_store.text("SELECT IFNULL((SELECT since_id FROM twitter_checkpoints WHERE label = '" + label +
                            "'), '<none>')");
    }

    std::mutex m_page_mutex;
    std::string m_page = "{}";
};

TEST_F(TimelineTest, FirstRunLooksUpTheUserAndSecondRunUsesTheCache)
{
    // The first run finds no cached id, so it looks up alice, caches 501 and stores both posts. It
    // then saves meta.newest_id, 900, as the checkpoint.
    set_page(R"({"data":[)" + post("900", "a 192.0.2.9") + "," + post("899", "b") +
             R"(],"meta":{"newest_id":"900","oldest_id":"899","result_count":2}})");
    auto first = capture([&] { ingest_user_timeline(timeline_args("alice")); });
    EXPECT_EQ(first.out, "[+] Twitter @alice: 2 tweets stored\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(m_store.text("SELECT user_id FROM twitter_users WHERE username = 'alice'"), "501");
    EXPECT_EQ(checkpoint("twitter:@alice"), "900");
    EXPECT_EQ(items(), 2);
    EXPECT_EQ(m_store.text("SELECT source FROM items WHERE item_url = 'https://x.com/i/web/status/900'"), "twitter:@alice");
    // Every post of one run gets the same first_seen_at, the fixed clock formatted as RFC 3339.
    EXPECT_EQ(m_store.scalar("SELECT COUNT(DISTINCT first_seen_at) FROM items"), 1);
    EXPECT_EQ(m_store.text("SELECT first_seen_at FROM items LIMIT 1"), format_rfc3339(FIXED_NOW));

    // Post 900 is already stored, so only 901 counts. The checkpoint moves to the new newest_id.
    set_page(R"({"data":[)" + post("901", "c") + "," + post("900", "a") + R"(],"meta":{"newest_id":"901"}})");
    auto second = capture([&] { ingest_user_timeline(timeline_args("alice")); });
    EXPECT_EQ(second.out, "[+] Twitter @alice: 1 tweets stored\n");
    EXPECT_EQ(items(), 3);
    EXPECT_EQ(checkpoint("twitter:@alice"), "901");

    // The second run takes the cached id, so the lookup ran once. Only the second page request
    // carries since_id=900.
    EXPECT_EQ(m_server.requests_for("/2/users/by/username/alice").size(), 1u);
    const auto pages = m_server.requests_for("/2/users/501/tweets");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(query_of(pages[0]), "max_results=5&tweet.fields=created_at%2Cauthor_id%2Clang&exclude=retweets%2Creplies");
    EXPECT_EQ(query_of(pages[1]),
              "max_results=5&tweet.fields=created_at%2Cauthor_id%2Clang&exclude=retweets%2Creplies&since_id=900");
    for (const auto& request : m_server.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(TOKEN));
    }
}

// A page with no data and no newest_id stores nothing and leaves the saved checkpoint as it was.
TEST_F(TimelineTest, NothingNewKeepsTheCheckpoint)
{
    ASSERT_TRUE(save_since_id(m_store.connection(), "twitter:@alice", "700"));
    set_page(R"({"meta":{"result_count":0}})");
    auto output = capture([&] { ingest_user_timeline(timeline_args("alice")); });
    EXPECT_EQ(output.out, "[+] Twitter @alice: 0 tweets stored\n");
    EXPECT_EQ(checkpoint("twitter:@alice"), "700");
}

TEST_F(TimelineTest, APostTheStoreRefusedKeepsTheCheckpointBeforeIt)
{
    // With the checkpoint at 700, the page holds 902, 901 and 900, newest first.
    ASSERT_TRUE(save_since_id(m_store.connection(), "twitter:@alice", "700"));
    set_page(R"({"data":[)" + post("902", "newest") + "," + post("901", "refused 192.0.2.1") + "," +
             post("900", "old") + R"(],"meta":{"newest_id":"902","oldest_id":"900","result_count":3}})");
    // The newer post is stored and the older one refused: the checkpoint may pass neither.
    ASSERT_TRUE(m_store.connection().exec("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.item_url LIKE '%/901' "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    std::optional<StoredTweets> ended;
    auto refused = capture([&] { ended = ingest_user_timeline(timeline_args("alice")); });
    ASSERT_TRUE(ended);
    // Posts 902 and 900 are stored and 901 is refused. The refusal goes to stderr as one line with
    // its cause.
    EXPECT_EQ(ended->stored, 2u);
    EXPECT_EQ(ended->not_stored, 1u);
    EXPECT_EQ(refused.out, "[+] Twitter @alice: 2 tweets stored\n");
    EXPECT_EQ(refused.err, "[twitter] alice: 1 tweet not stored: refused\n");
    // The checkpoint stays at 700, so the refused post stays inside the next request's window.
    EXPECT_EQ(checkpoint("twitter:@alice"), "700");

    // Beside a held store every post is refused, for the holder's reason.
    ASSERT_TRUE(m_store.connection().exec("DROP TRIGGER refuse"));
    {
        const testing::ScopedBusyWait quick(hour_per_reading());
        auto holder = m_store.open_another();
        ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
        auto held = capture([&] { ended = ingest_user_timeline(timeline_args("alice")); });
        ASSERT_TRUE(holder.exec("ROLLBACK"));
        ASSERT_TRUE(ended);
        // 902 and 900 are already stored and need no write. Only 901 is refused, now for the busy
        // reason.
        EXPECT_EQ(ended->not_stored, 1u);
        EXPECT_EQ(held.out, "[+] Twitter @alice: 0 tweets stored\n");
        EXPECT_EQ(held.err, fmt::format("[twitter] alice: 1 tweet not stored: {}\n", HELD_HERE));
    }
    EXPECT_EQ(checkpoint("twitter:@alice"), "700");

    // The next run asks for the same window and stores what was refused.
    auto stored = capture([&] { ended = ingest_user_timeline(timeline_args("alice")); });
    ASSERT_TRUE(ended);
    EXPECT_EQ(stored.out, "[+] Twitter @alice: 1 tweets stored\n");
    EXPECT_EQ(stored.err, "");
    EXPECT_EQ(items(), 3);
    // The third run stores 901, and only then does the checkpoint move to 902. All three page
    // requests asked since 700.
    EXPECT_EQ(checkpoint("twitter:@alice"), "902");
    const auto pages = m_server.requests_for("/2/users/501/tweets");
    ASSERT_EQ(pages.size(), 3u);
    for (const auto& page : pages) {
        EXPECT_EQ(page.params.find("since_id")->second, "700");
    }
}

TEST_F(TimelineTest, BadStoredSinceValueIsNotSentAndGetsReplaced)
{
    // "70O" ends in a letter, not a digit, so it is not sent. The cached id is saved so no lookup
    // is needed.
    ASSERT_TRUE(save_since_id(m_store.connection(), "twitter:@alice", "70O"));
    ASSERT_TRUE(save_twitter_user_id(m_store.connection(), "alice", "501"));
    set_page(R"({"data":[],"meta":{"newest_id":"800"}})");
    capture([&] { ingest_user_timeline(timeline_args("alice", 255)); });
    const auto pages = m_server.requests_for("/2/users/501/tweets");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].params.count("since_id"), 0u);
    // A page size of 255 is narrowed to 100, as in the timeline query cases.
    EXPECT_EQ(pages[0].params.find("max_results")->second, "100");
    // A page with no posts but a newest_id still moves the checkpoint, replacing the bad value
    // with 800.
    EXPECT_EQ(checkpoint("twitter:@alice"), "800");
    EXPECT_TRUE(m_server.requests_for("/2/users/by/username/alice").empty());
}

TEST_F(TimelineTest, LookupFailuresWriteTheirLine)
{
    struct Case {
        const char* name;
        std::function<void(const httplib::Request&, httplib::Response&)> handler;
        std::string err;
    };
    // Each lookup failure prints one line. A failing status prints its phrase and body, a response
    // without a string id prints "no id in response", and a body that is no JSON prints a decoding
    // error.
    const Case cases[] = {
        {"not found", [](const auto&, auto& res) { reply(res, 404, R"({"title":"Not Found Error"})"); },
         "[twitter] bob: resolve id failed 404 Not Found {\"title\":\"Not Found Error\"}\n"},
        {"no id", [](const auto&, auto& res) { reply(res, 200, R"({"errors":[{"title":"Not Found Error"}]})"); },
         "[twitter] bob: no id in response\n"},
        {"numeric id", [](const auto&, auto& res) { reply(res, 200, R"({"data":{"id":5}})"); },
         "[twitter] bob: no id in response\n"},
        {"no JSON", [](const auto&, auto& res) { reply(res, 200, "<html>", "text/html"); },
         "[twitter] bob json: error decoding response body: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.get("/2/users/by/username/bob", c.handler);
        auto output = capture([&] { ingest_user_timeline(timeline_args("bob")); });
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err.rfind(c.err, 0), 0u) << output.err;
        EXPECT_EQ(std::count(output.err.begin(), output.err.end(), '\n'), 1);
    }
    // No id was cached, and no timeline request was made for any case.
    EXPECT_EQ(m_store.scalar("SELECT COUNT(*) FROM twitter_users"), 0);
    EXPECT_TRUE(m_server.requests_for("/2/users/501/tweets").empty());

    auto args = timeline_args("bob");
    // A refused connection during the lookup is reported at once. The empty waits show the lookup
    // does not retry.
    args.api_root = "http://127.0.0.1:1";
    auto refused = capture([&] { ingest_user_timeline(std::move(args)); });
    EXPECT_EQ(refused.err.rfind("[twitter] bob: error sending request for url (http://127.0.0.1:1/2/users/by/username/bob)",
                                0),
              0u)
        << refused.err;
    EXPECT_TRUE(waits().empty());
}

TEST_F(TimelineTest, TimelineFailuresWriteTheirLineAndKeepTheCheckpoint)
{
    ASSERT_TRUE(save_since_id(m_store.connection(), "twitter:@alice", "700"));
    struct Case {
        const char* name;
        std::function<void(const httplib::Request&, httplib::Response&)> handler;
        std::string err;
    };
    // The timeline errors are the retrying GET's messages behind "[twitter] alice: ". A cut-off
    // JSON body gives a decoding error instead.
    const Case cases[] = {
        {"revoked token", [](const auto&, auto& res) { reply(res, 401, R"({"detail":"Unauthorized"})"); },
         "[twitter] alice: Twitter 401 Unauthorized \u2013 token/app lacks access. {\"detail\":\"Unauthorized\"}\n"},
        {"plan", [](const auto&, auto& res) { reply(res, 403, "plan"); },
         "[twitter] alice: Twitter 403 Forbidden \u2013 plan/permissions block endpoint. plan\n"},
        {"server error", [](const auto&, auto& res) { reply(res, 503, ""); },
         "[twitter] alice: Twitter HTTP 503 Service Unavailable: \n"},
        {"no JSON", [](const auto&, auto& res) { reply(res, 200, R"({"data":[)" + post("1", "x")); },
         "[twitter] alice json: error decoding response body: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.get("/2/users/501/tweets", c.handler);
        auto output = capture([&] { ingest_user_timeline(timeline_args("alice")); });
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err.rfind(c.err, 0), 0u) << output.err;
        EXPECT_EQ(output.err.find(TOKEN), std::string::npos);
    }
    // None of the failures stored a post or moved the checkpoint.
    EXPECT_EQ(checkpoint("twitter:@alice"), "700");
    EXPECT_EQ(items(), 0);
    // The lookup ran once: later tasks took the cached id.
    EXPECT_EQ(m_server.requests_for("/2/users/by/username/alice").size(), 1u);
}

// The store is opened before any request, so a store that cannot open ends the task with no
// traffic to the server.
TEST_F(TimelineTest, StoreThatCannotOpenIsReported)
{
    auto args = timeline_args("alice");
    args.db_path = (m_store.dir() / "no-such-folder/ti.db").string();
    auto output = capture([&] { ingest_user_timeline(std::move(args)); });
    EXPECT_EQ(output.err.rfind("[twitter] db open err: unable to open database file", 0), 0u) << output.err;
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(TimelineTest, BothTasksLeaveAStoreWhoseSchemaScriptFailsUntouched)
{
    // An index name taken by a table: the schema script stops there on every open.
    ASSERT_TRUE(m_store.connection().exec("DROP INDEX idx_artifacts_kind; CREATE TABLE idx_artifacts_kind(x);"));
    // Both tasks get a post to store, so only the store can stop them.
    m_server.serve("/2/tweets/search/recent", R"({"data":[)" + post("1", "seen at 192.0.2.1") + "]}",
                   "application/json");
    set_page(R"({"data":[)" + post("900", "a 192.0.2.9") + R"(],"meta":{"newest_id":"900","result_count":1}})");

    auto search = capture([&] { EXPECT_FALSE(ingest_tweet_search(search_args("#apt lang:en", "twitter:#apt"))); });
    EXPECT_EQ(search.out, "");
    // The search prints the schema error in its own line format and returns an error.
    EXPECT_EQ(search.err, "[!] Twitter twitter:#apt: there is already a table named idx_artifacts_kind\n");
    auto timeline = capture([&] { EXPECT_FALSE(ingest_user_timeline(timeline_args("alice"))); });
    EXPECT_EQ(timeline.out, "");
    // The timeline reports the same error as a store-open failure, before any user lookup.
    EXPECT_EQ(timeline.err, "[twitter] db open err: there is already a table named idx_artifacts_kind\n");
    EXPECT_EQ(items(), 0);
    EXPECT_TRUE(m_server.requests_for("/2/users/by/username/alice").empty());
}

TEST_F(TimelineTest, NamesAndIdsStayInsideTheirPathSegment)
{
    // Every other path answers "{}", so a request that escaped its path segment would still be
    // recorded.
    m_server.get("/.*", [](const auto&, auto& res) { reply(res, 200, "{}"); });
    m_server.get("/2/users/by/username/.*",
                 [](const auto&, auto& res) { reply(res, 200, R"({"data":{"id":"../../2/tweets/search/recent?q=x"}})"); });
    capture([&] { ingest_user_timeline(timeline_args("../evil?x=1#f")); });
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The username is percent-encoded as one path segment, so "../", "?" and "#" cannot change the
    // path or add a query.
    EXPECT_EQ(requests[0].target, "/2/users/by/username/..%2Fevil%3Fx%3D1%23f");
    // The id returned by the lookup is encoded the same way in the timeline path.
    EXPECT_EQ(requests[1].target.rfind("/2/users/..%2F..%2F2%2Ftweets%2Fsearch%2Frecent%3Fq%3Dx/tweets?", 0), 0u)
        << requests[1].target;
}

// ---- The runs ------------------------------------------------------------------------------

class TwitterRunTest : public TwitterTaskTest {
protected:
    // Writes the YAML to twitter.yaml in the test's temp dir and returns its path.
    std::string settings(const std::string& yaml) { return m_dir.write("twitter.yaml", yaml).string(); }

    // The command values are positional. Tests set lang, max_results, bearer and concurrency by
    // name where a case needs them.
    static cli::IngestTwitter search_command(const std::string& path)
    {
        return cli::IngestTwitter{path, std::nullopt, 50, "en", 1, 20};
    }
    static cli::IngestTwitterUsers users_command(const std::string& path)
    {
        return cli::IngestTwitterUsers{path, std::nullopt, 5, true, true, 1, 20};
    }

    testing::TempDir m_dir;
};

TEST_F(TwitterRunTest, SearchRunStartsOneTaskPerHashtagThenAccount)
{
    m_server.serve("/2/tweets/search/recent", R"({"data":[]})", "application/json");
    // The file's lang and max_results win over the command line's en and 99, but the command-line
    // bearer wins over the file's.
    auto command = search_command(settings("hashtags: [a, b]\naccounts: [c]\nlang: fr\nmax_results: 10\nbearer: file\n"));
    command.lang = "en";
    command.max_results = 99;
    command.bearer = "cli";
    Status status;
    const auto output = capture([&] { status = run_ingest_twitter(m_store.path(), command); });
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(output.out, "[+] Twitter twitter:#a: 0 tweets stored\n"
                          "[+] Twitter twitter:#b: 0 tweets stored\n"
                          "[+] Twitter twitter:@c: 0 tweets stored\n");
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Hashtags become "#tag lang:xx" queries and accounts become "from:name" queries. They run in
    // that order: hashtags first, then accounts.
    const char* queries[] = {"#a lang:fr", "#b lang:fr", "from:c lang:fr"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].params.find("query")->second, queries[i]);
        EXPECT_EQ(requests[i].params.find("max_results")->second, "10");
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer cli");
        // The search run sets its own User-Agent instead of the fixture client's.
        EXPECT_EQ(requests[i].header("User-Agent"), "VorNA-TI/0.2 (TwitterIngest)");
    }
}

TEST_F(TwitterRunTest, BothRunsBesideAHeldStoreFailWithThePostsNotStoredAndTheNextRunsStoreThem)
{
    m_server.serve("/2/tweets/search/recent", R"({"data":[)" + post("1", "one") + "," + post("2", "two") + "]}",
                   "application/json");
    m_server.serve("/2/users/by/username/alice", R"({"data":{"id":"501"}})", "application/json");
    m_server.serve("/2/users/501/tweets", R"({"data":[)" + post("9", "nine") + R"(],"meta":{"newest_id":"9"}})",
                   "application/json");
    // The search run has two tasks, #a and @b, each fetching posts 1 and 2. The users run has one
    // task, for alice.
    const auto path = settings("bearer: t\nhashtags: [a]\naccounts: [b]\nusers: [alice]\n");
    Status search;
    Status users;
    {
        const testing::ScopedBusyWait quick(hour_per_reading());
        auto holder = m_store.open_another();
        ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
        const auto output = capture([&] {
            search = run_ingest_twitter(m_store.path(), search_command(path));
            users = run_ingest_twitter_users(m_store.path(), users_command(path));
        });
        ASSERT_TRUE(holder.exec("ROLLBACK"));
        EXPECT_EQ(output.out, "[+] Twitter twitter:#a: 0 tweets stored\n"
                              "[+] Twitter twitter:@b: 0 tweets stored\n"
                              "[+] Twitter @alice: 0 tweets stored\n");
    }
    ASSERT_FALSE(search);
    // 2 tasks × 2 posts = 4 refused posts, so the run fails with the total and the shared cause.
    // The users run fails with its 1.
    EXPECT_EQ(search.error().message, fmt::format("4 tweets not stored: {}", HELD_HERE));
    ASSERT_FALSE(users);
    EXPECT_EQ(users.error().message, fmt::format("1 tweet not stored: {}", HELD_HERE));
    EXPECT_EQ(items(), 0);
    // No checkpoint was written while the timeline's post was refused.
    EXPECT_EQ(m_store.scalar("SELECT COUNT(*) FROM twitter_checkpoints"), 0);

    capture([&] {
        search = run_ingest_twitter(m_store.path(), search_command(path));
        users = run_ingest_twitter_users(m_store.path(), users_command(path));
    });
    EXPECT_TRUE(search) << search.error().message;
    EXPECT_TRUE(users) << users.error().message;
    // Posts 1 and 2 have the same URLs in both search tasks, so together with post 9 there are 3
    // items. The alice checkpoint reaches 9.
    EXPECT_EQ(items(), 3);
    EXPECT_EQ(m_store.text("SELECT since_id FROM twitter_checkpoints WHERE label = 'twitter:@alice'"), "9");
}

TEST_F(TwitterRunTest, CommandLineValuesFillWhatTheFileLacks)
{
    m_server.serve("/2/tweets/search/recent", R"({"data":[]})", "application/json");
    m_env.set("TWITTER_BEARER", "from-env");
    // The file's lang 5 and max_results -1 are not used. The command-line values fill in, and the
    // bearer comes from TWITTER_BEARER when neither the file nor the command line has one.
    auto command = search_command(settings("hashtags: [a]\nlang: 5\nmax_results: -1\n"));
    command.lang = "de";
    command.max_results = 12;
    Status status;
    capture([&] { status = run_ingest_twitter(m_store.path(), command); });
    ASSERT_TRUE(status);
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].params.find("query")->second, "#a lang:de");
    EXPECT_EQ(requests[0].params.find("max_results")->second, "12");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer from-env");
}

TEST_F(TwitterRunTest, SetUpFailuresEndTheRunBeforeAnyRequest)
{
    struct Case {
        const char* name;
        std::optional<std::string> yaml;
        std::string message;
    };
    // Each failure comes before any request or output. A missing bearer is reported even when the
    // file lists nothing to do, and a page size of 300 is out of range.
    const Case cases[] = {
        {"no bearer anywhere", "hashtags: [a]\nusers: [b]\n", "Twitter Bearer token not provided"},
        {"no bearer and nothing to do", "{}\n", "Twitter Bearer token not provided"},
        {"missing file", std::nullopt, "No such file or directory"},
        {"broken YAML", "users: [a\n", "line"},
        {"page size out of range", "bearer: t\nmax_results: 300\nusers: [a]\nhashtags: [a]\n", "out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.yaml ? settings(*c.yaml) : (m_dir / "absent.yaml").string();
        Status search;
        Status users;
        const auto output = capture([&] {
            search = run_ingest_twitter(m_store.path(), search_command(path));
            users = run_ingest_twitter_users(m_store.path(), users_command(path));
        });
        ASSERT_FALSE(search);
        ASSERT_FALSE(users);
        EXPECT_NE(search.error().message.find(c.message), std::string::npos) << search.error().message;
        // Both runs read the same file and fail with the same message.
        EXPECT_EQ(users.error().message, search.error().message);
        EXPECT_EQ(output.out + output.err, "");
    }
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(TwitterRunTest, NothingToDoPrintsNothing)
{
    // Empty lists with a bearer succeed quietly, with no request and no output line.
    const auto path = settings("bearer: t\nhashtags: []\n");
    Status search;
    Status users;
    const auto output = capture([&] {
        search = run_ingest_twitter(m_store.path(), search_command(path));
        users = run_ingest_twitter_users(m_store.path(), users_command(path));
    });
    EXPECT_TRUE(search);
    EXPECT_TRUE(users);
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(TwitterRunTest, EmptyCommandLineBearerIsSentEmpty)
{
    m_server.serve("/2/tweets/search/recent", R"({"data":[]})", "application/json");
    m_env.set("TWITTER_BEARER", "env");
    // The empty command-line bearer beats both the file and the environment.
    auto command = search_command(settings("bearer: file\nhashtags: [a]\n"));
    command.bearer = "";
    Status status;
    capture([&] { status = run_ingest_twitter(m_store.path(), command); });
    ASSERT_TRUE(status);
    ASSERT_EQ(m_server.requests().size(), 1u);
    const auto header = m_server.requests()[0].header("Authorization");
    ASSERT_TRUE(header);
    // The header value may reach the server with or without its trailing space, so both forms are
    // accepted.
    EXPECT_TRUE(*header == "Bearer " || *header == "Bearer") << *header;
}

TEST_F(TwitterRunTest, UsersRunTakesTheFileSwitches)
{
    // The id returned is the username's length, so ann gets 3 and bo gets 2, and the page route
    // accepts any numeric id.
    m_server.get("/2/users/by/username/(.*)", [](const httplib::Request& req, httplib::Response& res) {
        reply(res, 200, R"({"data":{"id":")" + std::to_string(req.matches[1].str().size()) + R"("}})");
    });
    m_server.get("/2/users/[0-9]+/tweets", [](const auto&, auto& res) { reply(res, 200, R"({"meta":{}})"); });
    // ann is listed twice and is not deduplicated: three tasks print three lines and request three
    // pages. The users run also has its own User-Agent.
    auto command = users_command(settings("bearer: t\nusers: [ann, bo, ann]\nexclude_retweets: false\nmax_results: 50\n"));
    command.concurrency = 3;
    Status status;
    const auto output = capture([&] { status = run_ingest_twitter_users(m_store.path(), command); });
    ASSERT_TRUE(status);
    EXPECT_EQ(std::count(output.out.begin(), output.out.end(), '\n'), 3);
    EXPECT_NE(output.out.find("[+] Twitter @ann: 0 tweets stored\n"), std::string::npos);
    EXPECT_NE(output.out.find("[+] Twitter @bo: 0 tweets stored\n"), std::string::npos);
    std::size_t pages = 0;
    for (const auto& request : m_server.requests()) {
        EXPECT_EQ(request.header("User-Agent"), "VorNA-TI/0.2 (TwitterUsers)");
        if (request.path.find("/tweets") != std::string::npos) {
            ++pages;
            // exclude_retweets: false in the file leaves only replies excluded, and the file's
            // max_results of 50 is sent unchanged.
            EXPECT_EQ(request.params.find("exclude")->second, "replies");
            EXPECT_EQ(request.params.find("max_results")->second, "50");
        }
    }
    EXPECT_EQ(pages, 3u);

    m_server.get("/2/users/[0-9]+/tweets", [](const auto&, auto& res) { reply(res, 200, R"({"meta":{}})"); });
    // With both switches false, the page request carries no exclude parameter.
    auto both_off = users_command(settings("bearer: t\nusers: [cy]\nexclude_retweets: false\nexclude_replies: false\n"));
    capture([&] { status = run_ingest_twitter_users(m_store.path(), both_off); });
    const auto last = m_server.requests().back();
    EXPECT_EQ(last.params.count("exclude"), 0u);
}

} // namespace
} // namespace vorna::collect
