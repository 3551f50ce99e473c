/*
 * Tests the per-domain request gate and its retry rules, first as pure functions (base domain,
 * Retry-After parsing, back-off lengths) and then through polite_get_with and fetch_article_with.
 * The ScriptedNetwork fixture supplies a GetFunction that hands out queued answers in order and
 * records each requested URL. It also swaps the sleeper for one that records waits, so no test
 * really waits. The expected waits show the gated host getting a ten-second pause before its first
 * request and doubling back-off on 429 or 503, while other hosts get a single plain request. One
 * test runs two threads to check that the domain semaphore admits one call at a time and keeps it
 * through its retries.
 */
#include "collect/request_gate.h"

#include <atomic>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "collect/article_fetch.h"
#include "platform/time.h"

namespace vorna::collect {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The Retry-After header is added only when a value is given, so leaving it out exercises the
// default waits.
http::Response answer(long status, std::string body = {}, std::optional<std::string> retry_after = std::nullopt)
{
    http::Response response;
    response.status = status;
    response.body = std::move(body);
    if (retry_after) {
        response.headers.emplace_back("Retry-After", *retry_after);
    }
    return response;
}

/// A scripted stand-in for the network: answers in order, records every request, and a
/// recording sleeper in place of real waits.
class ScriptedNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recording sleeper takes the mutex so sleeps from any thread append in turn;
        // nanosecond durations are truncated to whole milliseconds before comparison.
        set_sleeper_for_tests([this](std::chrono::nanoseconds duration) {
            std::lock_guard lock(m_mutex);
            m_sleeps.push_back(std::chrono::duration_cast<milliseconds>(duration));
        });
    }
    // Installs an empty sleeper function after each test, so a replacement installed inside a test
    // does not carry over to later ones.
    void TearDown() override { set_sleeper_for_tests({}); }

    // Appends to the queue rather than replacing it, so answers left over from an earlier call
    // stay in front.
    void script(std::vector<Result<http::Response>> answers)
    {
        for (auto& a : answers) {
            m_answers.push_back(std::move(a));
        }
    }

    GetFunction get()
    {
        return [this](const std::string& url) -> Result<http::Response> {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(url);
            // Running out of answers counts as a test failure and returns an error, so an extra
            // request cannot pass unnoticed.
            if (m_answers.empty()) {
                ADD_FAILURE() << "unexpected request " << url;
                return fail("no scripted answer");
            }
            auto next = std::move(m_answers.front());
            m_answers.pop_front();
            // Only successful results get their url set to the requested one; the error messages
            // checked below end with this url.
            if (next) {
                next->url = url;
            }
            return next;
        };
    }

    // Returns a copy taken under the lock, so callers compare a stable snapshot.
    std::vector<milliseconds> sleeps()
    {
        std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

    std::mutex m_mutex;
    std::deque<Result<http::Response>> m_answers;
    std::vector<std::string> m_requests;
    std::vector<milliseconds> m_sleeps;
};

// base_domain keeps the last two dot-separated labels with no public-suffix list, so co.uk and the
// address tail 2.3 come out as they are; a trailing dot leaves an empty last label, giving com.,
// and an empty middle label gives .b.
TEST(BaseDomain, KeepsTheLastTwoLabels)
{
    struct Case {
        const char* host;
        const char* expected;
    };
    const Case cases[] = {
        {"www.bleepingcomputer.com", "bleepingcomputer.com"},
        {"bleepingcomputer.com", "bleepingcomputer.com"},
        {"news.example.co.uk", "co.uk"},
        {"10.1.2.3", "2.3"},
        {"localhost", "localhost"},
        {"", ""},
        {"example.com.", "com."},
        {"a..b", ".b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(base_domain(c.host), c.expected);
    }
}

// Only an optional single plus followed by ASCII digits that fit in 64 bits is accepted: 2^64-1
// parses, 2^64 gives nullopt, and spaces, minus signs, decimals, HTTP dates and non-ASCII digits
// are rejected.
TEST(RetryAfter, AcceptsOnlyAWholeUnsignedNumber)
{
    struct Case {
        std::optional<std::string> value;
        std::optional<std::uint64_t> seconds;
    };
    const Case cases[] = {
        {"3", 3},
        {"+3", 3},
        {"0", 0},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++3", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"\xd9\xa3", std::nullopt}, // an Arabic-Indic digit is not ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<absent>"));
        EXPECT_EQ(parse_retry_after(c.value), c.seconds);
    }
}

// The wait for attempt n is the base times 2^(n-1), capped at 60 seconds, with the base being
// Retry-After or 5 when absent: 30 gives 30 then 60, zero stays zero, and the largest value caps
// at 60 without overflowing.
TEST(RetryAfter, GatedBackoffDoublesUpToOneMinute)
{
    struct Case {
        std::optional<std::uint64_t> retry_after;
        std::vector<int> waits; // attempts 1 to 5
    };
    const Case cases[] = {
        {std::nullopt, {5, 10, 20, 40, 60}},
        {1, {1, 2, 4, 8, 16}},
        {30, {30, 60, 60, 60, 60}},
        {0, {0, 0, 0, 0, 0}},
        {std::numeric_limits<std::uint64_t>::max(), {60, 60, 60, 60, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retry_after ? std::to_string(*c.retry_after) : "default");
        for (int attempt = 1; attempt <= 5; ++attempt) {
            EXPECT_EQ(gated_backoff(c.retry_after, attempt), seconds(c.waits[static_cast<std::size_t>(attempt - 1)]));
        }
    }
}

// A valid Retry-After is used, capped at 60 seconds (7200 gives 60), while an absent or
// unparseable one falls back to 1.2 seconds rather than the gated default of five.
TEST(RetryAfter, DirectWaitDefaultsToOnePointTwoSeconds)
{
    struct Case {
        std::optional<std::string> value;
        milliseconds wait;
    };
    const Case cases[] = {
        {std::nullopt, milliseconds(1200)}, {"3", seconds(3)},          {"0", milliseconds(0)},
        {"7200", seconds(60)},              {" 3", milliseconds(1200)}, {"-4", milliseconds(1200)},
        {"Wed, 21 Oct 2015 07:28:00 GMT", milliseconds(1200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<absent>"));
        EXPECT_EQ(direct_retry_wait(c.value), c.wait);
    }
}

// Sets url the way the scripted get does, so status_error here builds the same message the fetch
// prints.
http::Response final_answer(long status, const std::string& url)
{
    auto response = answer(status);
    response.url = url;
    return response;
}

// The host's base domain is bleepingcomputer.com, the gated one in these tests.
constexpr const char* GATED_URL = "https://www.bleepingcomputer.com/news/security/a/";

TEST_F(ScriptedNetwork, GatedGetRetriesBusyAnswersWithGrowingWaits)
{
    script({answer(503, "", "2"), answer(503, "", "2"), answer(200, "page")});
    auto response = polite_get_with(GATED_URL, get());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "page");
    EXPECT_EQ(m_requests.size(), 3u);
    // The first ten seconds come before any request; then Retry-After 2 gives 2 for attempt 1 and
    // 4 for attempt 2.
    EXPECT_EQ(sleeps(), (std::vector<milliseconds>{seconds(10), seconds(2), seconds(4)}));
}

TEST_F(ScriptedNetwork, GatedGetGivesUpAfterFiveBusyAnswers)
{
    script({answer(429), answer(429), answer(429), answer(429), answer(429)});
    auto response = polite_get_with(GATED_URL, get());
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, std::string("HTTP 429 Too Many Requests for ") + GATED_URL);
    EXPECT_EQ(m_requests.size(), 5u);
    // Five requests but six sleeps: the initial ten seconds, then 5, 10, 20, 40 and 60 from the
    // doubling default, the last one following the fifth busy answer before the call returns the
    // final status message.
    EXPECT_EQ(sleeps(), (std::vector<milliseconds>{seconds(10), seconds(5), seconds(10), seconds(20), seconds(40), seconds(60)}));
}

TEST_F(ScriptedNetwork, GatedGetFailsAtOnceOnOtherStatusesAndTransportErrors)
{
    script({answer(404)});
    auto not_found = polite_get_with(GATED_URL, get());
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error().message, std::string("HTTP 404 Not Found for ") + GATED_URL);
    // A 404 is not retried, so only the initial ten-second wait is recorded.
    EXPECT_EQ(sleeps(), (std::vector<milliseconds>{seconds(10)}));

    script({answer(429), fail("connection refused")});
    auto refused = polite_get_with(GATED_URL, get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "connection refused");
    // One request from the 404 call plus two here; a transport error ends the retries and its
    // message is returned unchanged.
    EXPECT_EQ(m_requests.size(), 3u);
}

TEST_F(ScriptedNetwork, OtherHostsGetOnePlainRequest)
{
    // A longer last-but-one label is another base domain: no gate, no wait.
    script({answer(503), answer(200, "ok")});
    auto busy = polite_get_with("https://xbleepingcomputer.com/a", get());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "HTTP 503 Service Unavailable for https://xbleepingcomputer.com/a");
    auto ok = polite_get_with("https://example.org/a", get());
    ASSERT_TRUE(ok);
    EXPECT_TRUE(sleeps().empty());
    EXPECT_EQ(m_requests.size(), 2u);

    // An unparseable URL fails before any request is sent, so the count stays at two.
    auto bad = polite_get_with("not a url", get());
    EXPECT_FALSE(bad);
    EXPECT_EQ(m_requests.size(), 2u);
}

TEST_F(ScriptedNetwork, GateLetsOneCallThroughAtATimeAndHoldsItThroughRetries)
{
    struct Event {
        int caller;
        std::string what;
    };
    std::mutex log_mutex;
    std::vector<Event> log;
    std::atomic<int> in_flight{0};
    std::atomic<int> most{0};
    // The test watches the gate through this handle, using taken() and waiting() to order the two
    // threads.
    auto gate = domain_semaphore("bleepingcomputer.com");
    std::atomic<bool> second_started{false};

    // Replaces the fixture's sleeper so sleeps land in the same log as the gets, tagged with
    // caller -1.
    set_sleeper_for_tests([&](std::chrono::nanoseconds duration) {
        std::lock_guard lock(log_mutex);
        log.push_back({-1, "sleep " + std::to_string(std::chrono::duration_cast<seconds>(duration).count())});
    });
    auto caller_get = [&](int caller) -> GetFunction {
        // The counter is shared so every copy of the returned function keeps one count; the first
        // attempt answers 429 with Retry-After 1 and later ones answer 200.
        auto attempts = std::make_shared<int>(0);
        return [&, caller, attempts](const std::string&) -> Result<http::Response> {
            const int now = ++in_flight;
            most = std::max(most.load(), now);
            if (caller == 0 && *attempts == 0) {
                // Hold the first call inside its first attempt until the second caller is
                // blocked on the gate.
                while (!(second_started && gate->waiting() == 1)) {
                    std::this_thread::yield();
                }
            }
            {
                std::lock_guard lock(log_mutex);
                log.push_back({caller, "get"});
            }
            --in_flight;
            return ++*attempts == 1 ? answer(429, "", "1") : answer(200, "page");
        };
    };

    std::thread first([&] { EXPECT_TRUE(polite_get_with(GATED_URL, caller_get(0))); });
    // Starts the second caller only after the first holds the gate, so the second must queue
    // behind it.
    while (gate->taken() == 0) {
        std::this_thread::yield();
    }
    std::thread second([&] {
        second_started = true;
        EXPECT_TRUE(polite_get_with(GATED_URL, caller_get(1)));
    });
    first.join();
    second.join();

    // most records the highest number of gets in flight at once; one shows the two callers never
    // overlapped.
    EXPECT_EQ(most.load(), 1);
    // The first call's retry and its back-off come before anything of the second call.
    std::vector<std::string> order;
    for (const auto& e : log) {
        order.push_back(e.caller < 0 ? e.what : (e.caller == 0 ? "first get" : "second get"));
    }
    // The second caller's ten-second pause appears only after the first caller's retry and its
    // one-second back-off, so the gate is held from the pause through every retry.
    EXPECT_EQ(order, (std::vector<std::string>{"sleep 10", "first get", "sleep 1", "first get", "sleep 10", "second get",
                                               "sleep 1", "second get"}));
    // taken() back at zero shows both calls released the gate.
    EXPECT_EQ(gate->taken(), 0u);
}

// example.org is not gated, so requests go straight out: a 429 is retried once after
// direct_retry_wait, other failures print to standard error and yield an empty page rather than
// nullopt, and any non-error status after the retry, such as 304, has its body read.
TEST_F(ScriptedNetwork, DirectFetchRetriesOnceAfterTooManyRequests)
{
    const std::string link = "https://example.org/post";
    struct Case {
        const char* name;
        std::vector<Result<http::Response>> answers;
        std::string page;
        std::vector<milliseconds> waits;
        std::string message; // expected standard-error text
    };
    std::vector<Case> cases;
    cases.push_back({"plain success", {answer(200, "<p>x</p>")}, "<p>x</p>", {}, ""});
    cases.push_back({"transport failure", {fail("timed out")}, "", {}, "[!] fetch failed: " + link + " -> timed out\n"});
    cases.push_back({"bad status", {answer(404)}, "", {}, "[!] bad status: " + link + " -> 404 Not Found\n"});
    cases.push_back({"retry after three seconds", {answer(429, "busy", "3"), answer(200, "page")}, "page", {seconds(3)}, ""});
    cases.push_back({"retry at once", {answer(429, "", "0"), answer(200, "page")}, "page", {milliseconds(0)}, ""});
    cases.push_back({"second 429",
                     {answer(429), answer(429)},
                     "",
                     {milliseconds(1200)},
                     "[!] bad status after retry: " + link + " -> " + http::status_error(final_answer(429, link)).message + "\n"});
    cases.push_back({"failure after retry",
                     {answer(429, "", "7200"), fail("reset")},
                     "",
                     {seconds(60)},
                     "[!] fetch failed after retry: " + link + " -> reset\n"});
    cases.push_back({"any non-error status after retry is read", {answer(429), answer(304, "cached")}, "cached", {milliseconds(1200)}, ""});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_requests.clear();
        m_sleeps.clear();
        // Counted before the answers are moved into the queue, which leaves the case's vector
        // empty.
        const auto expected_requests = c.answers.size();
        script(std::move(c.answers));
        ::testing::internal::CaptureStderr();
        auto page = fetch_article_with(link, get());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(*page, c.page);
        EXPECT_EQ(sleeps(), c.waits);
        EXPECT_EQ(m_requests.size(), expected_requests);
    }
}

TEST_F(ScriptedNetwork, GatedFetchSkipsTheEntryOnFailure)
{
    script({answer(404)});
    ::testing::internal::CaptureStderr();
    // A failing gated fetch prints the guard message and returns nullopt, unlike the direct path's
    // empty string.
    auto skipped = fetch_article_with(GATED_URL, get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("[!] Fetch error (BC guard): ") + GATED_URL + " -> HTTP 404 Not Found for " + GATED_URL + "\n");
    EXPECT_FALSE(skipped.has_value());

    // Any host whose last 20 characters are the gated domain takes the gated path; its
    // polite GET then finds another base domain and sends one plain request.
    script({answer(200, "page"), answer(200, "other")});
    EXPECT_EQ(fetch_article_with(GATED_URL, get()), std::optional<std::string>("page"));
    EXPECT_EQ(fetch_article_with("https://xbleepingcomputer.com/a", get()), std::optional<std::string>("other"));
    // Only the two GATED_URL fetches waited ten seconds each; the other host added no wait.
    EXPECT_EQ(sleeps(), (std::vector<milliseconds>{seconds(10), seconds(10)}));
}

} // namespace
} // namespace vorna::collect
