/*
 * Drives the ingest runs end to end against a local fixture feed site and a temporary store. Each
 * test builds feeds on a FeedSite and calls run_ingest, run_ingest_all or
 * run_ingest_yesterday_only inside capture. It then compares progress on standard output and
 * problems on standard error, and queries the store through item_text and count. The fixture swaps
 * the sleeper for one that records each requested pause under a mutex, and some tests also fix the
 * clock. TearDown resets both hooks, SetUp clears proxies, and one test sets http_proxy itself.
 */
#include "collect/ingest_runs.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "app/feed_run_report.h"
#include "collect/feed_fetch.h"
#include "collect/feed_run.h"
#include "collect/feed_task.h"
#include "collect/lead_text.h"
#include "collect/page_meta.h"
#include "platform/time.h"
#include "store/sites.h"
#include "support/feed_site.h"
#include "support/temp_store.h"
#include "support/text_builders.h"

namespace vorna::collect {
namespace {

using app::run_ingest;
using app::run_ingest_all;
using app::run_ingest_yesterday_only;
using testing::FeedSite;
using testing::has_line;

// Builds a client whose bodies are capped at max_body bytes, 1 << 20 = 1048576 by default. A
// failed create throws, so the test stops at once.
std::shared_ptr<http::Client> make_client(std::size_t max_body = 1u << 20)
{
    http::ClientOptions options;
    options.user_agent = "vorna-ti-tests";
    options.timeout = std::chrono::seconds(20);
    options.max_body_bytes = max_body;
    auto client = http::Client::create(std::move(options));
    if (!client) {
        throw std::runtime_error(client.error().message);
    }
    return *client;
}

/// Captured standard output and error of one call.
struct Captured {
    // Everything written to standard output while body ran.
    std::string out;
    // Everything written to standard error while body ran.
    std::string err;
};

// Both streams are captured before body runs and read right after, so each field holds only what
// body printed. Results must leave body through its captures.
template <typename F>
Captured capture(F&& body)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    body();
    Captured captured;
    captured.out = ::testing::internal::GetCapturedStdout();
    captured.err = ::testing::internal::GetCapturedStderr();
    return captured;
}

class IngestRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.clear_proxies();
        // Records each pause, truncated to whole seconds, instead of waiting. The lock is there
        // because feed workers can sleep at the same time.
        set_sleeper_for_tests([this](std::chrono::nanoseconds duration) {
            std::lock_guard lock(m_mutex);
            m_sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration));
        });
    }
    void TearDown() override
    {
        // Clears the hooks set during the test, so the next test does not inherit a recorder or a
        // fixed clock.
        set_sleeper_for_tests({});
        set_clock_for_tests({});
    }

    std::string item_text(const std::string& column, const std::string& url)
    {
        // IFNULL maps NULL to "<null>" so a missing value differs from an empty string, and "<no
        // item>" means no row has that URL. The column name is spliced into the SQL, so only fixed
        // names are passed.
        SQLite::Statement query(m_store.connection().db(), "SELECT IFNULL(" + column + ", '<null>') FROM items WHERE item_url = ?1");
        query.bind(1, url);
        return query.executeStep() ? query.getColumn(0).getString() : std::string("<no item>");
    }

    // Delegates to the temporary store, which returns the single value the query yields.
    std::int64_t count(const std::string& sql) { return m_store.scalar(sql); }

    testing::ScopedEnv m_env;
    testing::TempStore m_store;
    std::mutex m_mutex;
    std::vector<std::chrono::seconds> m_sleeps;
};

TEST_F(IngestRun, IngestStoresEveryFeedFormatWithMetadataIndicatorsAndTags)
{
    FeedSite site;
    const auto feeds = site.good_feeds();
    // Seven entries: feeds[0] twice, three other good feeds, a broken feed and a page that is not
    // a feed. That gives 6 unique and 1 exact duplicate.
    const std::string feed_list = "feeds:\n  - " + feeds[0] + "\n  - " + feeds[0] + "\n  - " + feeds[1] + "\n  - " +
                                  feeds[2] + "\n  - " + feeds[3] + "\n  - " + site.url("/broken.xml") + "\n  - " +
                                  site.url("/not-a-feed.html") + "\n";
    const auto feeds_path = m_store.dir().write("feeds.yaml", feed_list);
    // Metadata is keyed by the fixture host; confidence "hi" is stored as High.
    const auto sources_path = m_store.dir().write(
        "sources.yaml", "meta:\n  127.0.0.1:\n    publisher: Fixture Press\n    country: NZ\n    confidence: hi\n");

    Status status;
    const auto captured =
        capture([&] { status = run_ingest(m_store.path(), cli::Ingest{feeds_path.string(), sources_path.string(), 3, 20}); });
    ASSERT_TRUE(status) << status.error().message;

    // Progress on standard output, one closing line per feed that was read.
    for (const char* name : {"Fixture Security News", "Fixture Lab Notes", "Fixture Atom Feed", "Fixture JSON Feed"}) {
        EXPECT_TRUE(has_line(captured.out, std::string("[ingest-all] ") + name)) << captured.out;
    }
    EXPECT_TRUE(has_line(captured.out, "[+] TI Stats (last 14 days, by ingestion time)"));
    EXPECT_TRUE(has_line(captured.out, " - Articles ingested: 5"));
    EXPECT_TRUE(has_line(captured.out, " - IOCs (from ingested articles): 5"));
    // The five IOCs are two ip and one each of md5, sha1 and sha256, and the ip line comes right
    // under the total.
    EXPECT_NE(captured.out.find(" - IOCs (from ingested articles): 5\n    \u2022 ip: 2\n"), std::string::npos) << captured.out;
    for (const char* type : {"md5", "sha1", "sha256"}) {
        EXPECT_TRUE(has_line(captured.out, std::string("    \u2022 ") + type + ": 1"));
    }

    // Problems on standard error; the run still succeeds.
    EXPECT_TRUE(has_line(captured.err, "[feeds] loaded: 6 unique | dropped exact dupes: 1 | dropped host/path dupes: 0"));
    EXPECT_TRUE(has_line(captured.err, "[feeds] exact duplicates removed:"));
    EXPECT_TRUE(has_line(captured.err, "  - " + feeds[0]));
    EXPECT_TRUE(has_line(captured.err, "[ingest-all] fetch_and_parse failed for " + site.url("/not-a-feed.html") + ": parse failed"))
        << captured.err;
    EXPECT_NE(captured.err.find("[ingest-all] fetch_and_parse failed for " + site.url("/broken.xml") + ": "), std::string::npos);
    // A linked article answering 404 is only a warning; the entry without a link is named by its
    // feed URL.
    EXPECT_TRUE(has_line(captured.err, "[!] bad status: " + site.url("/articles/missing.html") + " -> 404 Not Found"));
    EXPECT_TRUE(has_line(captured.err, "[!] entry without link in " + feeds[0]));

    // Items: five entries with links, each once.
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 5);
    const auto loader = site.url("/articles/loader.html");
    EXPECT_EQ(item_text("source", loader), "Fixture Press");
    EXPECT_EQ(item_text("country", loader), "NZ");
    EXPECT_EQ(item_text("confidence", loader), "High");
    EXPECT_EQ(item_text("author", loader), "Ann Lee");
    EXPECT_EQ(item_text("source_url", loader), feeds[0]);
    EXPECT_NE(item_text("content", loader).find("regional banks"), std::string::npos);
    EXPECT_EQ(item_text("content", loader).find("dataLayer"), std::string::npos);
    // This article is on the other host name, which sources.yaml does not list, so it takes the
    // feed title as source, an empty country and Medium confidence.
    const auto lab = site.local_url("/articles/lab.html");
    EXPECT_EQ(item_text("source", lab), "Fixture Lab Notes");
    EXPECT_EQ(item_text("country", lab), "");
    EXPECT_EQ(item_text("confidence", lab), "Medium");
    EXPECT_NE(item_text("content", site.url("/articles/atom.html")).find("information stealer"), std::string::npos);
    EXPECT_NE(item_text("content", site.local_url("/articles/json.html")).find("Mirai offshoot"), std::string::npos);

    // A 404 article is stored with empty text; its indicators come from the feed entry.
    const auto missing = site.url("/articles/missing.html");
    EXPECT_EQ(item_text("content", missing), "");
    EXPECT_EQ(m_store.text("SELECT value FROM iocs JOIN items ON items.id = iocs.item_id WHERE item_url = '" + missing + "'"),
              "44d88612fea8a8f36de82e1278abb02f");

    // Indicators of the article texts, and the tags of the tagging jobs.
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE type = 'ip' AND value IN ('203.0.113.5', '198.51.100.23')"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE type = 'sha256'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE type = 'sha1'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item_cves WHERE cve = 'CVE-2024-12345'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item_cves WHERE cve = 'CVE-2024-9999'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item_malware WHERE family = 'SmokeLoader'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item_malware WHERE family = 'Mirai'"), 1);
    // All items share one first_seen_at, so the run stamps every item with the same time.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT first_seen_at) FROM items"), 1);
    // No host here asks for a pause, so the recorder is never called.
    EXPECT_TRUE(m_sleeps.empty());
}

TEST_F(IngestRun, FeedListReportOnStandardError)
{
    struct Case {
        const char* name;
        std::string feeds_yaml;
        std::string err;
        const char* error; ///< nullptr: the run succeeds
    };
    // In the duplicates case, "a b" and the http URL each repeat exactly. Both https entries share
    // host and path with the kept http URL, so they drop as host/path duplicates although scheme,
    // port, query and fragment differ. Both survivors fail, which fails the run.
    const Case cases[] = {
        {"empty list", "feeds: []\n", "[feeds] loaded: 0 unique | dropped exact dupes: 0 | dropped host/path dupes: 0\n",
         nullptr},
        {"both kinds of duplicates",
         "feeds:\n  - \"a b\"\n  - \"a b\"\n  - http://127.0.0.1:9/f\n  - http://127.0.0.1:9/f\n  - https://127.0.0.1/f?x\n"
         "  - https://127.0.0.1/f#y\n",
         "[feeds] loaded: 2 unique | dropped exact dupes: 2 | dropped host/path dupes: 2\n"
         "[feeds] exact duplicates removed:\n  - a b\n  - http://127.0.0.1:9/f\n"
         "[feeds] host/path duplicates removed:\n  - https://127.0.0.1/f?x\n  - https://127.0.0.1/f#y\n",
         "no feed could be fetched and parsed (2 of 2 failed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto feeds_path = m_store.dir().write("list.yaml", c.feeds_yaml);
        Status status;
        const auto captured = capture([&] {
            status = run_ingest(m_store.path(), cli::Ingest{feeds_path.string(), "no-such-sources.yaml", 2, 1});
        });
        // The feeds themselves fail (nothing listens on those addresses), which fails the run
        // after its statistics.
        if (c.error == nullptr) {
            EXPECT_TRUE(status) << status.error().message;
        } else {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error().message, c.error);
        }
        // The missing sources file is reported first, as the start-up's search reports it.
        EXPECT_TRUE(captured.err.starts_with(
            "[sources] no sources.yaml found or all failed to parse; using empty meta\n" + c.err))
            << captured.err;
        EXPECT_TRUE(has_line(captured.out, " - Articles ingested: 0"));
    }

    // A feeds file that cannot be read stops the run with the system's error text; an empty
    // sources path is accepted.
    const auto missing = run_ingest(m_store.path(), cli::Ingest{"no-such-feeds.yaml", "", 2, 1});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "cannot read no-such-feeds.yaml: No such file or directory");
}

TEST_F(IngestRun, ARunWhoseStoreWritesAllFailEndsWithAnErrorAfterTheStatistics)
{
    FeedSite site;
    const auto feeds = site.good_feeds();
    // A store opened read-only: every write fails, as on a full disk, whoever runs the test.
    const std::string read_only = "file:" + m_store.path() + "?mode=ro";
    Status status;
    auto captured = capture([&] { status = run_ingest_all(read_only, feeds, 2, make_client(), {}); });
    ASSERT_FALSE(status);
    // The message starts with the number of items not stored, and the statistics block is still
    // printed first.
    EXPECT_TRUE(status.error().message.ends_with(" items not stored: attempt to write a readonly database"))
        << status.error().message;
    EXPECT_TRUE(has_line(captured.out, " - Articles ingested: 0")) << captured.out;
    EXPECT_NE(captured.err.find("[ingest-all] upsert failed: attempt to write a readonly database"), std::string::npos);

    // The same feeds on a writable store, beside one that fails, succeed.
    auto with_a_broken_feed = feeds;
    // One broken feed among good ones does not fail the run.
    with_a_broken_feed.push_back(site.url("/broken.xml"));
    captured = capture([&] { status = run_ingest_all(m_store.path(), with_a_broken_feed, 2, make_client(), {}); });
    EXPECT_TRUE(status) << status.error().message;

    // The window run judges its run the same way.
    set_clock_for_tests([] { return *parse_rfc3339("2025-03-01T00:30:00Z"); });
    site.serve_window_feed(*parse_rfc3339("2025-02-28T00:00:00Z"), *parse_rfc3339("2025-03-01T00:00:00Z"));
    captured = capture([&] {
        status = run_ingest_yesterday_only(read_only, {site.url("/window.xml")}, 2, make_client(), {});
    });
    ASSERT_FALSE(status);
    // Both entries inside the window fail to store.
    EXPECT_EQ(status.error().message, "2 items not stored: attempt to write a readonly database");
    EXPECT_TRUE(has_line(captured.out, "[+] TI Stats (last 14 days, by ingestion time)"));
    captured = capture([&] {
        // A path the server does not serve makes the only feed fail, which fails the run while the
        // statistics still print.
        status = run_ingest_yesterday_only(m_store.path(), {site.url("/nothing.xml")}, 2, make_client(), {});
    });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "no feed could be fetched and parsed (1 of 1 failed)");
    EXPECT_TRUE(has_line(captured.out, "[+] TI Stats (last 14 days, by ingestion time)"));
}

TEST_F(IngestRun, AnEntryWhoseEntitiesExpandTooFarIsStoredUnderItsLinkWithANotice)
{
    FeedSite site;
    // l0 is three characters and each later entity holds ten references to the one before. Fully
    // resolved, l7 would be 10^7 copies, that is 3*10^7 characters.
    std::string declarations = "<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 7; ++i) {
        std::string value;
        for (int j = 0; j < 10; ++j) {
            value += "&l" + std::to_string(i - 1) + ";";
        }
        declarations += "<!ENTITY l" + std::to_string(i) + " \"" + value + "\">";
    }
    const std::string first = site.url("/articles/loader.html");
    const std::string second = site.url("/articles/atom.html");
    site.server().serve("/laughs.xml",
                        "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [" + declarations + "]>\n<rss version=\"2.0\"><channel>"
                        "<title>Laughs</title><item><title>One</title><description>&l7;</description><link>" + first +
                            "</link></item><item><title>Two</title><link>" + second + "</link></item></channel></rss>",
                        "application/rss+xml");
    Status status;
    const auto captured = capture([&] { status = run_ingest_all(m_store.path(), {site.url("/laughs.xml")}, 1, make_client(), {}); });
    ASSERT_TRUE(status) << status.error().message;
    // Only the first entry is cut; it is still stored under its link with its title, and the
    // second entry is unaffected.
    EXPECT_EQ(captured.err, "[!] entry text cut, its entities expand beyond the limit: " + first + "\n");
    EXPECT_EQ(item_text("title", first), "One");
    EXPECT_EQ(item_text("title", second), "Two");
}

TEST_F(IngestRun, ConcurrencyBoundsTheFeedsInFlight)
{
    FeedSite site;
    std::mutex mutex;
    std::condition_variable changed;
    int in_flight = 0;
    int most = 0;
    constexpr int PERMITS = 2;
    int started = 0;
    constexpr int FEEDS = 5;
    std::vector<std::string> feeds;
    for (int i = 0; i < FEEDS; ++i) {
        const std::string path = "/slow/" + std::to_string(i) + ".xml";
        feeds.push_back(site.url(path));
        // Each handler counts itself in flight and keeps the highest count seen. Handlers run on
        // server threads, so all shared counters are under the mutex.
        site.server().get(path, [&, i](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex);
            most = std::max(most, ++in_flight);
            ++started;
            changed.notify_all();
            // Hold the feed until the permits are all in use (or no other feed is left to
            // come); the bound only guards a hang.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return in_flight >= PERMITS || started == FEEDS; });
            --in_flight;
            response.set_content("<rss version=\"2.0\"><channel><title>Slow " + std::to_string(i) + "</title></channel></rss>",
                                 "application/rss+xml");
        });
    }
    Status status;
    const auto captured = capture([&] { status = run_ingest_all(m_store.path(), feeds, PERMITS, make_client(), {}); });
    ASSERT_TRUE(status);
    // The peak equal to PERMITS shows that two feeds ran together and that more than two never
    // did.
    EXPECT_EQ(most, PERMITS);
    // The 5 matches FEEDS; each slow feed reports its channel title.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(has_line(captured.out, "[ingest-all] Slow " + std::to_string(i)));
    }
}

TEST_F(IngestRun, YesterdayOnlyKeepsTheWindowEdges)
{
    set_clock_for_tests([] { return *parse_rfc3339("2025-03-01T00:30:00Z"); });
    const auto start = *parse_rfc3339("2025-02-28T00:00:00Z");
    const auto end = *parse_rfc3339("2025-03-01T00:00:00Z");
    FeedSite site;
    site.serve_window_feed(start, end);

    Status status;
    const auto captured = capture([&] {
        status = run_ingest_yesterday_only(m_store.path(), {site.url("/window.xml")}, 6, make_client(), {});
    });
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_TRUE(captured.out.starts_with(
        "[ingest] window UTC(yesterday) \u2192 UTC: 2025-02-28 00:00:00 UTC to 2025-03-01 00:00:00 UTC\n"))
        << captured.out;
    EXPECT_TRUE(has_line(captured.out, "[ingest] Fixture Window Feed"));
    EXPECT_TRUE(has_line(captured.out, "[+] TI Stats (last 14 days, by ingestion time)"));
    EXPECT_EQ(captured.err, "");
    // Two items remain: the entry at the window start and the one a second before its end. The
    // entries at the end, before the start and without a date are dropped, so the start is
    // inclusive and the end exclusive.
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 2);
    // first_seen_at comes from the fixed clock and is written with a +00:00 offset.
    EXPECT_EQ(item_text("first_seen_at", site.url("/articles/w-start.html")), "2025-03-01T00:30:00+00:00");
    EXPECT_EQ(item_text("published_at", site.url("/articles/w-before-end.html")), "2025-02-28T23:59:59+00:00");
    // Entries outside the window are not even fetched.
    for (const char* page : {"w-end", "w-before", "w-nodate"}) {
        EXPECT_TRUE(site.server().requests_for(std::string("/articles/") + page + ".html").empty()) << page;
    }
}

TEST_F(IngestRun, GatedSiteGoesThroughThePoliteGet)
{
    FeedSite site;
    int calls = 0;
    site.server().get(
        "/news/security/gated-story/",
        [&](const httplib::Request&, httplib::Response& response) {
            // The first request gets 429 with Retry-After 1; the retry gets the article page.
            if (++calls == 1) {
                response.status = 429;
                response.set_header("Retry-After", "1");
                return;
            }
            response.set_content(FeedSite::article_page("Gated story", 70), "text/html");
        },
        "www.bleepingcomputer.com");
    const std::string gated = "http://www.bleepingcomputer.com/news/security/gated-story/";
    site.server().serve("/gated.xml",
                        "<rss version=\"2.0\"><channel><title>Gated</title><item><title>Story</title><link>" + gated +
                            "</link></item></channel></rss>",
                        "application/rss+xml");
    m_env.set("http_proxy", site.server().base_url());

    Status status;
    const auto captured = capture([&] { status = run_ingest_all(m_store.path(), {site.url("/gated.xml")}, 2, make_client(), {}); });
    ASSERT_TRUE(status);
    // The sleeps are a ten-second pause and then the one second Retry-After asked for. The retried
    // page's text is stored, and nothing is reported.
    EXPECT_EQ(m_sleeps, (std::vector<std::chrono::seconds>{std::chrono::seconds(10), std::chrono::seconds(1)}));
    EXPECT_NE(item_text("content", gated).find("word70"), std::string::npos);
    EXPECT_EQ(captured.err, "");
}

TEST_F(IngestRun, UnsafeRedirectsAndOversizedBodiesFailCleanly)
{
    FeedSite site;
    site.server().redirect("/to-file.xml", "file:///etc/passwd");
    site.server().redirect("/to-ftp.xml", "ftp://127.0.0.1/feed.xml");
    // 64 KiB (65536 bytes) against the 16 KiB (16384-byte) client limit below, so fetching it
    // fails.
    site.server().serve("/big.html", std::string(64 * 1024, 'x'), "text/html");
    site.server().redirect("/articles/to-file.html", "file:///etc/passwd");
    site.server().serve("/risky.xml",
                        "<rss version=\"2.0\"><channel><title>Risky</title>"
                        "<item><title>Big</title><link>" + site.url("/big.html") + "</link></item>"
                        "<item><title>File</title><link>" + site.url("/articles/to-file.html") + "</link></item>"
                        "<item><title>Scheme</title><link>file:///etc/hostname</link></item>"
                        "</channel></rss>",
                        "application/rss+xml");
    const auto client = make_client(16 * 1024);

    for (const char* path : {"/to-file.xml", "/to-ftp.xml"}) {
        SCOPED_TRACE(path);
        // A feed that redirects to a file or ftp URL is refused.
        EXPECT_FALSE(fetch_and_parse(site.url(path), *client));
    }
    Status status;
    const auto captured = capture([&] { status = run_ingest_all(m_store.path(), {site.url("/risky.xml")}, 1, client, {}); });
    ASSERT_TRUE(status);
    // Each article link fails with a fetch notice and its item keeps empty content. The count
    // after the loop shows no local file text reached the store.
    for (const std::string& link : {site.url("/big.html"), site.url("/articles/to-file.html"), std::string("file:///etc/hostname")}) {
        SCOPED_TRACE(link);
        EXPECT_NE(captured.err.find("[!] fetch failed: " + link + " -> "), std::string::npos) << captured.err;
        EXPECT_EQ(item_text("content", link), "");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE content LIKE '%root:%'"), 0);
}

} // namespace
} // namespace vorna::collect

namespace vorna::collect {
namespace {

/// A page nested 100 000 elements deep around a short article.
std::string deep_page()
{
    // 50000 pairs of two nested elements give 100000 levels. Each pair is 20 characters (9
    // opening, 11 closing), so the reserve of 50000*20+1000 = 1001000 covers the tags and the
    // short text around them.
    constexpr int PAIRS = 50000;
    std::string page = "<html><head><title>Deep</title></head><body>";
    page.reserve(PAIRS * 20 + 1000);
    for (int i = 0; i < PAIRS; ++i) {
        page += "<div><li>";
    }
    page += "<p>Researchers found the flaw in the deep page and the vendor shipped a fix within a week, after "
            "customers reported crashes on their busiest servers.</p>";
    for (int i = 0; i < PAIRS; ++i) {
        page += "</li></div>";
    }
    return page + "</body></html>";
}

TEST_F(IngestRun, FeedLinksStandUnderTheUrlTheFeedCameFromAfterRedirects)
{
    FeedSite site;
    // Relative links must resolve against the URL the feed was served from after the redirect, not
    // the URL that was requested.
    site.server().redirect("/old/feed.xml", site.local_url("/new/feed.xml"), 301);
    site.server().serve("/new/feed.xml",
                        "<rss version=\"2.0\"><channel><title>Moved</title>"
                        "<item><link>a.html</link></item><item><link>/b.html</link></item>"
                        "<item><link xml:base=\"sub/\">c.html</link></item>"
                        "<item><link>" +
                            site.url("/d.html") + "</link></item></channel></rss>",
                        "application/rss+xml");
    site.server().redirect("/old/feed.json", site.url("/new/feed.json"));
    site.server().serve("/new/feed.json",
                        R"({"version":"https://jsonfeed.org/version/1","items":[{"id":"1","url":"e.html"}]})",
                        "application/feed+json");
    const auto client = make_client();
    struct Case {
        const char* feed;
        std::vector<std::string> links;
    };
    // a.html resolves under /new/, /b.html against the root, and xml:base adds sub/; the absolute
    // link stays as written.
    const Case cases[] = {
        {"/old/feed.xml",
         {site.local_url("/new/a.html"), site.local_url("/b.html"), site.local_url("/new/sub/c.html"),
          site.url("/d.html")}},
        {"/old/feed.json", {site.url("/new/e.html")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feed);
        const auto feed = fetch_and_parse(site.url(c.feed), *client);
        ASSERT_TRUE(feed) << feed.error().message;
        std::vector<std::string> links;
        for (const auto& entry : feed->entries) {
            links.push_back(entry_link(entry).value_or("<none>"));
        }
        EXPECT_EQ(links, c.links);
    }
}

TEST_F(IngestRun, ADeepPageGoesThroughTheWholePipeline)
{
    const std::string page = deep_page();
    FeedSite site;
    site.server().serve("/articles/deep.html", page, "text/html");
    site.server().serve("/deep.xml",
                        "<rss version=\"2.0\"><channel><title>Deep</title><item><title>Deep</title><link>" +
                            site.url("/articles/deep.html") + "</link></item></channel></rss>",
                        "application/rss+xml");
    Status status;
    // The body limit is raised to 4 MiB for this page of about one million characters.
    capture([&] { status = run_ingest_all(m_store.path(), {site.url("/deep.xml")}, 1, make_client(4u << 20), {}); });
    ASSERT_TRUE(status);
    EXPECT_NE(item_text("content", site.url("/articles/deep.html")).find("vendor shipped a fix"), std::string::npos);

    // The research-host path adds the lead and section passes and the page metadata.
    const GetFunction not_found = [](const std::string&) -> Result<http::Response> {
        http::Response response;
        response.status = 404;
        return response;
    };
    // The URL sends the call down the research-host path; the deep nesting must not stop those
    // extra passes from finding the paragraph.
    const auto text = pick_article_text_with("https://unit42.paloaltonetworks.com/deep/", page, not_found, true);
    EXPECT_NE(text.find("vendor shipped a fix"), std::string::npos);
    EXPECT_EQ(extract_page_meta(page).title, "Deep");
    EXPECT_NE(extract_lead_text(page).find("vendor shipped a fix"), std::string::npos);
}

} // namespace
} // namespace vorna::collect
