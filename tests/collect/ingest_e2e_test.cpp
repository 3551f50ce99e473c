// End-to-end runs of the built program for the collection subcommands, against a fixture
// news site on 127.0.0.1.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <date/date.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "collect/ingest_window.h"
#include "platform/time.h"
#include "store/connection.h"
#include "support/cli_runner.h"
#include "support/feed_site.h"
#include "support/text_builders.h"

namespace vorna::testing {
namespace {

// Builds a YAML mapping of `key` to a list of double-quoted strings, one list entry per line. For
// key "feeds" and values {"a", "b"} the text is "feeds:\n  - \"a\"\n  - \"b\"\n". Each value is
// copied between the quotes with no escaping, so it must hold no double quote or backslash. An
// empty vector leaves only "feeds:\n", which YAML reads as a null value rather than an empty list.
std::string yaml_list(const std::string& key, const std::vector<std::string>& values)
{
    std::string text = key + ":\n";
    for (const auto& value : values) {
        text += "  - \"" + value + "\"\n";
    }
    return text;
}

/// A page of a test's fixture site, and the indicators its item holds, sorted.
struct PageCase {
    // Path the page is served at. It is also the item's title in the feed, so a failing check can
    // name the page by its path alone.
    const char* path;
    // Markup placed inside the page's body element. The title and the html and body tags are added
    // around it when the page is served.
    std::string body;
    std::vector<std::string> indicators;
};

/// Serves each case's `body` as a small page at its `path`, and an RSS feed of them at `feed`.
template <typename Cases>
void serve_pages_and_feed(FeedSite& site, const Cases& cases, const std::string& feed)
{
    // Collects one RSS item per case: its title is the case's path and its link is the absolute
    // URL of the page. No item carries a date, so these feeds suit commands that do not filter
    // entries by date.
    std::string items;
    for (const auto& c : cases) {
        // Every page gets the same head title "Lab". Checks therefore tell pages apart by URL and
        // by the indicators stored, never by the page title.
        site.server().serve(c.path, "<html><head><title>Lab</title></head><body>" + c.body + "</body></html>",
                            "text/html");
        items += fmt::format("<item><title>{}</title><link>{}</link></item>", c.path, site.url(c.path));
    }
    // The channel lists the items in the order of `cases`. Because the items are built in the same
    // loop that serves the pages, every link in the feed points at a page that is already
    // registered.
    site.server().serve(feed, "<rss version=\"2.0\"><channel><title>Lab</title>" + items + "</channel></rss>",
                        "application/rss+xml");
}

// Each test gets a fresh CliSandbox, and SetUp writes its default config before any run. The
// helpers below open the store anew on every call, so they see whatever the finished child process
// committed. They use SQLiteCpp's default open mode, which is read-only.
class IngestE2e : public ::testing::Test {
protected:
    void SetUp() override { sandbox.write_default_config(); }

    // The store that runs use when given no --db. Single-article runs confirm this by printing
    // "opening DB at ti.db" in the same folder.
    std::string db_path() const { return (sandbox.work_dir() / "ti.db").string(); }

    // Returns the first column of the first row as a 64-bit integer, or -1 when the query yields
    // no row. COUNT(*) always yields a row, so the -1 case only arises for other queries.
    std::int64_t scalar(const std::string& sql) const
    {
        SQLite::Database db(db_path());
        SQLite::Statement query(db, sql);
        return query.executeStep() ? query.getColumn(0).getInt64() : -1;
    }

    // The column name is pasted into the SQL text, so callers pass a fixed column name, never
    // data. The results are distinct strings: IFNULL turns NULL into "<null>", a missing item
    // gives "<no item>", and an empty string stays "". This lets a test tell a NULL country from
    // an empty one from an absent item.
    std::string item(const std::string& column, const std::string& url) const
    {
        SQLite::Database db(db_path());
        SQLite::Statement query(db, "SELECT IFNULL(" + column + ", '<null>') FROM items WHERE item_url = ?1");
        query.bind(1, url);
        return query.executeStep() ? query.getColumn(0).getString() : std::string("<no item>");
    }

    /// The indicator values stored for the item of `url` in the store at `db`, sorted.
    /// Serves `cases` through `feed`, runs `ingest` and `ingest-single-feed` of it each into a
    /// store of its own, and checks each case's indicators in both; gives the stores' paths.
    template <typename Cases>
    std::vector<std::string> expect_indicators_on_both_paths(FeedSite& site, const Cases& cases,
                                                             const std::string& feed)
    {
        // "feeds.yaml" in the working folder is the list that the plain `ingest` run below reads,
        // since that run names no --feeds. The single-feed run is given the feed URL directly.
        serve_pages_and_feed(site, cases, feed);
        sandbox.write_work_file("feeds.yaml", yaml_list("feeds", {site.url(feed)}));
        std::vector<std::string> stores;
        // The first pass runs `ingest` into all.db and the second runs `ingest-single-feed` into
        // single.db. Separate stores keep one command's rows from satisfying the other command's
        // checks.
        for (const bool single : {false, true}) {
            SCOPED_TRACE(single ? "ingest-single-feed" : "ingest");
            const std::string db = (sandbox.work_dir() / (single ? "single.db" : "all.db")).string();
            // Both runs pass --db before the subcommand, the same form the other tests use for a
            // store of its own.
            const auto result = single ? sandbox.run({"--db", db, "ingest-single-feed", site.url(feed)})
                                       : sandbox.run({"--db", db, "ingest"});
            // This is EXPECT, not ASSERT, so a wrong exit status still lets the per-case indicator
            // checks run and report which pages went wrong.
            EXPECT_EQ(result.status, 0) << result.err;
            for (const auto& c : cases) {
                SCOPED_TRACE(c.path);
                EXPECT_EQ(indicators(db, site.url(c.path)), c.indicators);
            }
            // The path is pushed even when checks failed. Callers always receive {all.db,
            // single.db} in that order and can make more checks against each store.
            stores.push_back(db);
        }
        return stores;
    }

    /// The text stored for the item of `url`.
    static std::string stored_text(const std::string& db, const std::string& url)
    {
        SQLite::Database store(db);
        SQLite::Statement content(store, "SELECT content FROM items WHERE item_url = ?1");
        content.bind(1, url);
        return content.executeStep() ? content.getColumn(0).getString() : std::string();
    }

    // Joins iocs to items through item_id and sorts the values ascending as text. The result is
    // empty both when the item is absent and when it has no indicators, so an expected {} does not
    // tell those two cases apart.
    static std::vector<std::string> indicators(const std::string& db, const std::string& url)
    {
        SQLite::Database store(db);
        SQLite::Statement query(store, "SELECT iocs.value FROM iocs JOIN items ON items.id = iocs.item_id "
                                       "WHERE items.item_url = ?1 ORDER BY iocs.value");
        query.bind(1, url);
        std::vector<std::string> values;
        while (query.executeStep()) {
            values.push_back(query.getColumn(0).getString());
        }
        return values;
    }

    // Holds the config folder, the working folder and the process runner. Every helper above reads
    // ti.db or files inside its working folder.
    CliSandbox sandbox;
};

TEST_F(IngestE2e, IngestCollectsAllFeedFormatsAndPrintsTheStatistics)
{
    FeedSite site;
    // A slow feed holds its permit until both permits are in use, so the most feeds seen in
    // flight tells whether the bound holds.
    std::mutex mutex;
    // The slow handlers run on the fixture server's threads, so they share `mutex` and signal each
    // other through `changed`.
    std::condition_variable changed;
    // `in_flight` counts slow handlers inside their wait, `most` records the highest value it ever
    // reached, and `started` counts slow requests begun. All three are read and written only under
    // `mutex`.
    int in_flight = 0;
    int most = 0;
    int started = 0;
    // Passed to the run as --concurrency. The slow feeds head the feed list, so they are the first
    // to take the permits.
    constexpr int PERMITS = 2;
    // There is one more slow feed than there are permits. A run that ignored the bound would have
    // all three slow feeds in flight together, and `most` would read 3.
    constexpr int SLOW_FEEDS = 3;
    std::vector<std::string> slow_feeds;
    for (int i = 0; i < SLOW_FEEDS; ++i) {
        const std::string path = "/slow/" + std::to_string(i) + ".xml";
        slow_feeds.push_back(site.url(path));
        // `i` is captured by value because the loop variable ends with each pass, while the
        // handler runs later. Everything else is captured by reference; it stays alive because
        // sandbox.run returns only after the child process exits.
        site.server().get(path, [&, i](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex);
            // `most` is updated before the wait, so it counts a request as in flight from the
            // moment the handler is entered.
            most = std::max(most, ++in_flight);
            ++started;
            changed.notify_all();
            // With two permits, the first request waits until the second one lifts in_flight to 2,
            // and then both return. The third sees started == 3 and passes at once. With one
            // permit, the first two would each sit out the full 10 seconds and most would stay 1.
            // The timeout turns a broken bound into a failed check instead of a hung test.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return in_flight >= PERMITS || started == SLOW_FEEDS; });
            // The count drops only after the wait, so a request still counts while it is inside
            // the handler holding its permit.
            --in_flight;
            // Each slow channel has a title and no items. The slow feeds add a "[ingest-all] Slow
            // n" line each but nothing to the article counts.
            response.set_content("<rss version=\"2.0\"><channel><title>Slow " + std::to_string(i) + "</title></channel></rss>",
                                 "application/rss+xml");
        });
    }
    // One article of the rate-limited site, reached through the proxy: one real 10-second wait.
    const std::string gated = "http://www.bleepingcomputer.com/news/security/gated-story/";
    // The page is registered under the outside host's name. The run below reaches that host only
    // through the fixture server set as http_proxy, and no request leaves the machine.
    site.server().serve("/news/security/gated-story/", FeedSite::article_page("Gated", 70), "text/html",
                        200, "www.bleepingcomputer.com");
    // The gated feed itself is served on the fixture's own address. Only its single link points at
    // the outside host.
    site.server().serve("/gated.xml",
                        "<rss version=\"2.0\"><channel><title>Gated News</title><item><title>Gated story</title><link>" +
                            gated + "</link></item></channel></rss>",
                        "application/rss+xml");

    // The slow feeds come first, so that the first two permits go to them.
    auto feeds = slow_feeds;
    const auto good = site.good_feeds();
    feeds.insert(feeds.end(), good.begin(), good.end());
    // A broken feed and a page that is not a feed. Their failures are asserted below, yet the run
    // still exits with status 0.
    feeds.push_back(site.url("/broken.xml"));
    feeds.push_back(site.url("/not-a-feed.html"));
    feeds.push_back(site.url("/gated.xml"));
    sandbox.write_work_file("my-feeds.yaml", yaml_list("feeds", feeds));
    // The meta entry is keyed by host 127.0.0.1. Items from that host take its publisher, country
    // and confidence, as the checks on the loader article show.
    sandbox.write_work_file("my-sources.yaml",
                            "meta:\n  127.0.0.1:\n    publisher: Fixture Press\n    country: NZ\n    confidence: high\n");

    // http_proxy is set only in the child's environment. Requests for the outside host go to the
    // fixture server, while the fixture's own URLs are still fetched.
    const auto result = sandbox.run({"ingest", "--feeds", "my-feeds.yaml", "--sources", "my-sources.yaml", "--concurrency",
                                     std::to_string(PERMITS)},
                                    {{"http_proxy", site.server().base_url()}});
    ASSERT_EQ(result.status, 0) << result.err;
    // Exactly PERMITS: a lower value means two feeds were never fetched at once, and a higher
    // value means the bound was exceeded.
    EXPECT_EQ(most, PERMITS);

    // The count of 10 is the three slow feeds, the good feeds, and the broken, not-a-feed and
    // gated feeds, with no duplicates dropped by either rule.
    EXPECT_TRUE(has_line(result.err, "[feeds] loaded: 10 unique | dropped exact dupes: 0 | dropped host/path dupes: 0"));
    EXPECT_TRUE(has_line(result.err, "[ingest-all] fetch_and_parse failed for " + site.url("/not-a-feed.html") + ": parse failed"));
    // Only the prefix up to the colon is pinned. The reason the broken feed gives after it is left
    // open.
    EXPECT_NE(result.err.find("[ingest-all] fetch_and_parse failed for " + site.url("/broken.xml") + ": "), std::string::npos);
    // The missing article yields a bad-status line, yet its item is still stored with empty
    // content, as checked further down.
    EXPECT_TRUE(has_line(result.err, "[!] bad status: " + site.url("/articles/missing.html") + " -> 404 Not Found"));
    EXPECT_TRUE(has_line(result.err, "[!] entry without link in " + good[0]));
    // One "[ingest-all] <title>" line is expected for each of the eight feeds that parsed,
    // including the slow feeds and the gated feed.
    for (const char* name : {"Fixture Security News", "Fixture Lab Notes", "Fixture Atom Feed", "Fixture JSON Feed",
                             "Gated News", "Slow 0", "Slow 1", "Slow 2"}) {
        EXPECT_TRUE(has_line(result.out, std::string("[ingest-all] ") + name)) << name;
    }
    // The statistics block is matched as a single substring, so the line order and the bullet
    // character both count. It expects 6 articles and 5 indicators, 2 of them of type ip.
    EXPECT_NE(result.out.find("[+] TI Stats (last 14 days, by ingestion time)\n"
                              " - Articles ingested: 6\n"
                              " - IOCs (from ingested articles): 5\n"
                              "    \u2022 ip: 2\n"),
              std::string::npos)
        << result.out;

    const auto loader = site.url("/articles/loader.html");
    EXPECT_EQ(item("source", loader), "Fixture Press");
    EXPECT_EQ(item("country", loader), "NZ");
    // The sources file says "high" and the store holds "High", so confidence is stored
    // capitalised. Later, "LO" comes back as "Low".
    EXPECT_EQ(item("confidence", loader), "High");
    EXPECT_NE(item("content", loader).find("regional banks"), std::string::npos);
    // An article whose page answered 404 is still an item, with empty content rather than NULL.
    EXPECT_EQ(item("content", site.url("/articles/missing.html")), "");
    EXPECT_EQ(item("source", site.local_url("/articles/lab.html")), "Fixture Lab Notes");
    // The text of the gated article reached the store, so the run waited for that host rather than
    // skipping it.
    EXPECT_NE(item("content", gated).find("word70"), std::string::npos);
    // Each count uses IN over two named values, so it checks that both CVEs and both malware
    // families from the good feeds' pages were tagged.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM item_cves WHERE cve IN ('CVE-2024-12345', 'CVE-2024-9999')"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM item_malware WHERE family IN ('SmokeLoader', 'Mirai')"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM iocs WHERE type = 'sha256'"), 1);
}

TEST_F(IngestE2e, IngestWithoutItsFeedListFails)
{
    // The feed list file does not exist in the working folder.
    const auto result = sandbox.run({"ingest", "--feeds", "missing.yaml"});
    EXPECT_EQ(result.status, 1);
    // The run fails with status 1 and stderr starts with "Error: ". No "[feeds]" statistics line
    // appears, so it failed before any feed was loaded.
    EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
    EXPECT_EQ(result.err.find("[feeds]"), std::string::npos);
}

TEST_F(IngestE2e, IndicatorsWrittenAgainstTextWithoutBlanksAreStored)
{
    FeedSite site;
    // Each article writes its indicators as its language does, against the words around them.
    const std::vector<std::pair<std::string, std::string>> articles = {
        {"/zh.html", "安全研究人员发现一个新的攻击活动。"
                     "攻击者首先发送钓鱼邮件，诱导受害者"
                     "打开恶意文档。文档中的宏代码"
                     "从203.0.113.9下载第二阶段载荷。"
                     "其MD5为44d88612fea8a8f36de82e1278abb02a。"
                     "载荷运行后会收集主机信息，并通过"
                     "加密通道回传给控制服务器。"},
        {"/ja.html", "セキュリティ研究者は新たな攻撃を"
                     "確認した。文書のマクロは"
                     "サーバー203.0.113.11からダウンロード。"
                     "その後、端末の情報を収集して外部に"
                     "送信する。"},
        {"/ko.html", "보안 연구원들은 새로운 공격을 발견했다. "
                     "악성 문서는 서버203.0.113.14에서 페이로드를 "
                     "내려받는다."},
        {"/th.html", "นักวิจัยพบการโจมตี "
                     "มาโครจะดาวน์โหลดจาก"
                     "203.0.113.16แล้ว จากนั้นจะเก็บ"
                     "ข้อมูล"},
        {"/latin.html",
         "Researchers saw the loader reach abc203.0.113.15def during the second stage of the intrusion, then move "
         "laterally across the network of the victim and collect credentials from several hosts."},
    };
    // One RSS item per article, titled with its path, so the rows read back below name their page.
    std::string items;
    for (const auto& [path, text] : articles) {
        site.server().serve(path, "<html><body><article><p>" + text + "</p></article></body></html>",
                            "text/html; charset=utf-8");
        items += "<item><title>" + path + "</title><link>" + site.url(path) + "</link></item>";
    }
    site.server().serve("/glued.xml", "<rss version=\"2.0\"><channel><title>Glued</title>" + items + "</channel></rss>",
                        "application/rss+xml");

    // No --db is given, so the run writes to ti.db, which db_path() and scalar() read.
    const auto result = sandbox.run({"ingest-single-feed", site.url("/glued.xml")});
    ASSERT_EQ(result.status, 0) << result.err;
    // Standard output holds nothing but the one "Ingested" line with the feed's title.
    EXPECT_EQ(result.out, "[+] Ingested: Glued\n");
    // All five articles are stored. The Latin one is among them, though it contributes no
    // indicator.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 5) << result.err;

    SQLite::Database db(db_path());
    // Rows are sorted by indicator value as text, which fixes the order of the expected list.
    SQLite::Statement query(db, "SELECT items.title, iocs.type, iocs.value FROM iocs JOIN items ON items.id = "
                                "iocs.item_id ORDER BY iocs.value");
    std::vector<std::string> rows;
    while (query.executeStep()) {
        rows.push_back(query.getColumn(0).getString() + " " + query.getColumn(1).getString() + " " +
                       query.getColumn(2).getString());
    }
    const std::vector<std::string> expected = {"/ja.html ip 203.0.113.11", "/ko.html ip 203.0.113.14",
                                               "/th.html ip 203.0.113.16", "/zh.html ip 203.0.113.9",
                                               "/zh.html md5 44d88612fea8a8f36de82e1278abb02a"};
    EXPECT_EQ(rows, expected);
}

TEST_F(IngestE2e, YesterdayOnlyJudgesEntriesByTheRealClock)
{
    // The window is computed before the fixture is built and the run starts, then again after the
    // run. A different start means the run crossed midnight UTC and the expectations no longer
    // hold.
    const auto before = collect::utc_yesterday_window(now_utc());
    FeedSite site;
    // The fixture's window feed is built around this window's two bounds.
    site.serve_window_feed(before.start, before.end);
    // write_config puts the lists in the program's config folder, which `ingest-yesterday-only`
    // reads; the feed runs read the working folder instead.
    sandbox.write_config("feeds.yaml", yaml_list("feeds", {site.url("/window.xml")}));
    sandbox.write_config("sources.yaml", "meta:\n  www.127.0.0.1:\n    publisher: Loopback Daily\n    confidence: LO\n");

    const auto result = sandbox.run({"ingest-yesterday-only"});
    ASSERT_EQ(result.status, 0) << result.err;
    if (collect::utc_yesterday_window(now_utc()).start != before.start) {
        GTEST_SKIP() << "the run crossed midnight UTC";
    }
    // The first stdout line must name the window by both formatted instants, joined by an arrow
    // (U+2192), before any feed output.
    EXPECT_TRUE(result.out.starts_with("[ingest] window UTC(yesterday) \u2192 UTC: " +
                                       collect::format_window_instant(before.start) + " to " +
                                       collect::format_window_instant(before.end) + "\n"))
        << result.out;
    EXPECT_TRUE(has_line(result.out, "[ingest] Fixture Window Feed"));
    // Two articles fall inside the window, and the store holds exactly those two.
    EXPECT_TRUE(has_line(result.out, " - Articles ingested: 2"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 2);
    // The start-up map normalises the sources key, so the run finds the metadata.
    EXPECT_EQ(item("source", site.url("/articles/w-start.html")), "Loopback Daily");
    EXPECT_EQ(item("confidence", site.url("/articles/w-before-end.html")), "Low");
    // These pages were never requested, so their entries were dropped by date before any fetch.
    // The entry at the end instant is outside the window, and so is the entry with no date.
    for (const char* page : {"w-end", "w-before", "w-nodate"}) {
        EXPECT_TRUE(site.server().requests_for(std::string("/articles/") + page + ".html").empty()) << page;
    }
}

TEST_F(IngestE2e, SingleFeedSkipsFailedPagesAndStoresNoMetadataOrTags)
{
    FeedSite site;
    // This page answers status 500 with the body "oops". It produces both a bad-status line and an
    // empty-html line for the same URL.
    site.server().serve("/articles/error.html", "oops", "text/html", 500);
    site.server().serve("/articles/nav.html",
                        "<html><body><nav><a href=\"/\">Home</a></nav><script>var a = 1;</script></body></html>",
                        "text/html");
    // Five items in order: a 500 page, a URL holding '|', a page of navigation and script only, a
    // guid without a link (isPermaLink is false), and the loader article.
    site.server().serve("/single.xml",
                        "<rss version=\"2.0\"><channel><title>Single Feed</title>"
                        "<item><title>Error</title><link>" + site.url("/articles/error.html") + "</link></item>"
                        "<item><title>Pipe</title><link>" + site.url("/articles/a|b.html") + "</link></item>"
                        "<item><title>Nav</title><link>" + site.url("/articles/nav.html") + "</link></item>"
                        "<item><title>No link</title><guid isPermaLink=\"false\">tag:x,2025:1</guid></item>"
                        "<item><title>Loader</title><link>" + site.url("/articles/loader.html") + "</link></item>"
                        "</channel></rss>",
                        "application/rss+xml");
    // This sources file would give a publisher and country to 127.0.0.1. The single-feed run does
    // not apply it, as the source, country and confidence checks below show.
    sandbox.write_config("sources.yaml", "meta:\n  127.0.0.1:\n    publisher: Fixture Press\n    country: NZ\n");
    const std::string feed = site.url("/single.xml");

    const auto result = sandbox.run({"ingest-single-feed", feed});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "[+] Ingested: Single Feed\n");
    const std::string error_page = site.url("/articles/error.html");
    EXPECT_NE(result.err.find("[!] bad status: " + error_page + " -> "), std::string::npos) << result.err;
    EXPECT_TRUE(has_line(result.err, "[!] empty html, skipping: " + error_page));
    // The line ends with two spaces and then "feed=" followed by the feed URL.
    EXPECT_TRUE(has_line(result.err, "[!] bad url candidate (has '|'): " + site.url("/articles/a|b.html") + "  feed=" + feed));
    EXPECT_TRUE(has_line(result.err, "[!] no extractable content, skipping: " + site.url("/articles/nav.html")));
    EXPECT_TRUE(has_line(result.err, "[!] entry without link in " + feed));
    // The URL holding '|' is rejected before any request is made for it.
    EXPECT_TRUE(site.server().requests_for("/articles/a|b.html").empty());

    // Only the loader article survives: the other four each end in a skip line.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 1);
    const auto loader = site.url("/articles/loader.html");
    // The item's source is the feed's title, its country is the empty string rather than NULL, and
    // its confidence is the default "Medium".
    EXPECT_EQ(item("source", loader), "Single Feed");
    EXPECT_EQ(item("country", loader), "");
    EXPECT_EQ(item("confidence", loader), "Medium");
    // A single-feed run stores no CVE or malware tags. The same loader page produced such tags in
    // the `ingest` run of the first test.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM item_cves") + scalar("SELECT COUNT(*) FROM item_malware"), 0);

    // The store already holds an item. The broken feed still ends with status 1, an error on
    // stderr and nothing on stdout.
    const auto broken = sandbox.run({"ingest-single-feed", site.url("/broken.xml")});
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.err.starts_with("Error: ")) << broken.err;
    EXPECT_EQ(broken.out, "");
}

TEST_F(IngestE2e, RelativeFeedLinksAreStoredAbsoluteWithTheirArticles)
{
    FeedSite site;
    // Builds a URL on the fixture under the name localhost instead of 127.0.0.1.
    const auto local = [&](std::string_view path) { return site.local_url(path); };
    // Each page names where it was served, so a row shows which page it got.
    const auto serve_page = [&](const std::string& path, const std::string& host) {
        // Each page's text names its host and path, so expect_rows can tell which server name
        // answered a stored link.
        site.server().serve(path,
                            "<html><body><article><p>Story served by " + host + " at " + path + ". " +
                                "Analysts traced the intrusion to a loader that arrived through a poisoned "
                                "installer and then moved laterally across the network of the victim.</p>"
                                "</article></body></html>",
                            "text/html", 200, host == "localhost" ? host : std::string());
    };
    for (const char* path : {"/a/1.html", "/a/2.html", "/x/y.html", "/a/17.html"}) {
        serve_page(path, "127.0.0.1");
    }
    for (const char* path : {"/a/11.html", "/a/17.html"}) {
        serve_page(path, "localhost");
    }
    // In the RSS feed, "/a/1.html" resolves against the feed's origin and "a/2.html" against the
    // feed's folder "/". Both land on 127.0.0.1.
    site.server().serve("/feed.xml",
                        "<rss version=\"2.0\"><channel><title>Rel</title>"
                        "<item><title>One</title><link>/a/1.html</link></item>"
                        "<item><title>Two</title><link>a/2.html</link></item></channel></rss>",
                        "application/rss+xml");
    // The Atom feed stands under "localhost" by its xml:base; one entry names a base of its own.
    site.server().serve("/atom/feed.xml",
                        "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:base=\"" + local("/atom/") +
                            "\">"
                            "<title>Rel Atom</title>"
                            "<entry><id>urn:uuid:11</id><title>Eleven</title><link href=\"../a/11.html\"/></entry>"
                            "<entry xml:base=\"" +
                            site.url("/x/") +
                            "\"><id>urn:uuid:12</id><title>Why</title>"
                            "<link href=\"y.html\"/></entry>"
                            "<entry><id>urn:uuid:17</id><title>Seventeen</title><link href=\"/a/17.html\"/></entry>"
                            "</feed>",
                        "application/atom+xml");
    site.server().serve("/json/feed.json",
                        R"({"version":"https://jsonfeed.org/version/1.1","title":"Rel JSON","items":[)"
                        R"({"id":"17","title":"Seventeen","url":"/a/17.html"}]})",
                        "application/feed+json");
    const std::vector<std::string> feeds = {site.url("/feed.xml"), site.url("/atom/feed.xml"),
                                            site.url("/json/feed.json")};
    // Every row under its absolute link, with the text of the page served there.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {site.url("/a/1.html"), "127.0.0.1 at /a/1.html"}, {site.url("/a/17.html"), "127.0.0.1 at /a/17.html"},
        {site.url("/a/2.html"), "127.0.0.1 at /a/2.html"}, {site.url("/x/y.html"), "127.0.0.1 at /x/y.html"},
        {local("/a/11.html"), "localhost at /a/11.html"},  {local("/a/17.html"), "localhost at /a/17.html"},
    };
    // Walks the rows in step with `expected`. The ASSERT inside the lambda returns from the lambda
    // only, and the caller goes on.
    const auto expect_rows = [&](const std::string& db) {
        SQLite::Database store(db);
        SQLite::Statement query(store, "SELECT item_url, content FROM items ORDER BY item_url");
        for (const auto& [url, served] : expected) {
            ASSERT_TRUE(query.executeStep()) << "no row for " << url;
            EXPECT_EQ(query.getColumn(0).getString(), url);
            EXPECT_NE(query.getColumn(1).getString().find("Story served by " + served + "."), std::string::npos)
                << query.getColumn(1).getString();
        }
        EXPECT_FALSE(query.executeStep()) << "a row too many: " << query.getColumn(0).getString();
    };

    // The three single-feed runs share one store, so their rows add up to the six expected.
    const std::string single_db = (sandbox.work_dir() / "single.db").string();
    for (const auto& [feed, title] : std::vector<std::pair<std::string, std::string>>{
             {feeds[0], "Rel"}, {feeds[1], "Rel Atom"}, {feeds[2], "Rel JSON"}}) {
        SCOPED_TRACE(feed);
        const auto result = sandbox.run({"--db", single_db, "ingest-single-feed", feed});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "[+] Ingested: " + title + "\n");
        // Stderr must be empty: no feed in this test draws a warning for its relative links.
        EXPECT_EQ(result.err, "");
    }
    expect_rows(single_db);

    sandbox.write_work_file("rel-feeds.yaml", yaml_list("feeds", feeds));
    // The same three feeds through `ingest` into ti.db must give the same six rows and no "[!]"
    // line.
    const auto result = sandbox.run({"ingest", "--feeds", "rel-feeds.yaml"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("[!]"), std::string::npos) << result.err;
    expect_rows(db_path());
}

TEST_F(IngestE2e, EntryDatesAreStoredAsTheFeedWritesThem)
{
    FeedSite site;
    struct Dated {
        const char* path;
        const char* written;
        const char* stored;
    };
    // A date with no time is stored at midnight UTC. The +0200 offset shifts 04:00 back two hours
    // to 02:00. The asctime form has no zone, so 04:00 is read as UTC and kept. Every value is
    // stored in RFC 3339 form with +00:00.
    const Dated entries[] = {
        {"/d/day.html", "Tue, 10 Jun 2003", "2003-06-10T00:00:00+00:00"},
        {"/d/spaced.html", "2003-06-10 04:00:00 +0200", "2003-06-10T02:00:00+00:00"},
        {"/d/asctime.html", "Tue Jun 10 04:00:00 2003", "2003-06-10T04:00:00+00:00"},
    };
    std::string items;
    for (const auto& entry : entries) {
        site.server().serve(entry.path, FeedSite::article_page(entry.path, 60), "text/html");
        items += fmt::format("<item><title>{}</title><link>{}</link><pubDate>{}</pubDate></item>", entry.path,
                             site.url(entry.path), entry.written);
    }
    site.server().serve("/dated.xml", "<rss version=\"2.0\"><channel><title>Dated</title>" + items + "</channel></rss>",
                        "application/rss+xml");

    const auto result = sandbox.run({"ingest-single-feed", site.url("/dated.xml")});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.written);
        // Each date is checked by reading published_at for its own article's URL.
        EXPECT_EQ(item("published_at", site.url(entry.path)), entry.stored);
    }
}

TEST_F(IngestE2e, AFeedsCredentialsStayWithItsOwnOrigin)
{
    FeedSite site;
    // A second fixture server on another port, which makes it a different origin from the feed's
    // site.
    FixtureServer elsewhere;
    const std::string page = FeedSite::article_page("Private", 60);
    for (const char* path : {"/a/u2.html", "/a/u3.html"}) {
        site.server().serve(path, page, "text/html");
    }
    // A page of the feed's origin that moved to another port: another origin.
    site.server().redirect("/a/moved.html", elsewhere.url("/a/moved.html"));
    elsewhere.serve("/a/moved.html", page, "text/html");
    const std::string own_link = site.url("/a/u3.html").insert(7, "me:mine@");
    // No title: the source name comes from the feed's URL.
    site.server().serve("/private.xml",
                        "<rss version=\"2.0\"><channel>"
                        "<item><title>Relative</title><link>/a/u2.html</link></item>"
                        "<item><title>Own</title><link>" +
                            own_link +
                            "</link></item>"
                            "<item><title>Moved</title><link>/a/moved.html</link></item>"
                            "</channel></rss>",
                        "application/rss+xml");
    // The feed URL carries credentials the same way, and only this form is written to the feed
    // list.
    const std::string feed = site.url("/private.xml").insert(7, "feeduser:FEEDpass7@");
    const std::string basic = "Basic ZmVlZHVzZXI6RkVFRHBhc3M3"; // feeduser:FEEDpass7
    sandbox.write_work_file("private-feeds.yaml", yaml_list("feeds", {feed}));

    struct Run {
        const char* name;
        std::vector<std::string> args;
    };
    // args[1] is each run's store file. It is opened below relative to the working folder and
    // passed to the export.
    const Run runs[] = {
        {"ingest", {"--db", "ingest.db", "ingest", "--feeds", "private-feeds.yaml"}},
        {"ingest-single-feed", {"--db", "single.db", "ingest-single-feed", feed}},
    };
    // `seen` counts finished runs. Each run fetches every page once, so after the run it must be
    // seen + 1 requests per page.
    std::size_t seen = 0;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const auto result = sandbox.run(run.args);
        ASSERT_EQ(result.status, 0) << result.err;
        // The password appears on neither stdout nor stderr of either command.
        EXPECT_EQ((result.out + result.err).find("FEEDpass7"), std::string::npos) << result.out << result.err;

        SQLite::Database db((sandbox.work_dir() / run.args[1]).string());
        // Each row is title, source, source URL and item link, joined by '|'.
        SQLite::Statement rows(db, "SELECT title || '|' || source || '|' || source_url || '|' || item_url FROM items "
                                   "ORDER BY title");
        std::vector<std::string> stored;
        while (rows.executeStep()) {
            stored.push_back(rows.getColumn(0).getString());
        }
        // Source name and source URL: the feed's URL without its credentials.
        const auto row = [source = site.url("/private.xml")](std::string_view title, const std::string& link) {
            return fmt::format("{}|{}|{}|{}", title, source, source, link);
        };
        // ORDER BY title gives Moved, Own, Relative. The Own link is stored with its own
        // credentials still in it, while the others hold none.
        EXPECT_EQ(stored, (std::vector<std::string>{row("Moved", site.url("/a/moved.html")), row("Own", own_link),
                                                    row("Relative", site.url("/a/u2.html"))}));
        // The export reads the same run's store. The CSV must not hold the password, and it holds
        // the relative article's link as a field between commas.
        const auto exported = sandbox.run({"--db", run.args[1], "export", "--out", "articles.csv"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        const std::string csv = read_file(sandbox.work_dir() / "articles.csv");
        EXPECT_EQ(csv.find("FEEDpass7"), std::string::npos) << csv;
        EXPECT_NE(csv.find("," + site.url("/a/u2.html") + ","), std::string::npos) << csv;

        // The pages of the feed's origin were fetched as the feed was; the moved one's new
        // place got no credentials, and a link naming its own kept them.
        const auto relative = site.server().requests_for("/a/u2.html");
        // This is ASSERT, so a missing or extra request stops the test before back() is read on a
        // list of the wrong size.
        ASSERT_EQ(relative.size(), seen + 1);
        EXPECT_EQ(relative.back().header("Authorization"), basic);
        // The redirecting request went to the feed's origin and carried the feed's credentials.
        EXPECT_EQ(site.server().requests_for("/a/moved.html").back().header("Authorization"), basic);
        const auto moved = elsewhere.requests_for("/a/moved.html");
        ASSERT_EQ(moved.size(), seen + 1);
        // After the redirect to another port, the request carried no Authorization header.
        EXPECT_FALSE(moved.back().header("Authorization").has_value());
        // The link that names its own credentials was fetched with a Basic value other than
        // `basic`: its own credentials took the place of the feed's.
        EXPECT_EQ(site.server().requests_for("/a/u3.html").back().header("Authorization"), "Basic bWU6bWluZQ==");
        ++seen;
    }
}

TEST_F(IngestE2e, AStoreHeldWithoutWritesCostsTheRunOneWaitAndNamesItsHolderForEveryItem)
{
    FeedSite site;
    sandbox.write_work_file("good-feeds.yaml", yaml_list("feeds", site.good_feeds()));
    // A successful `list` run comes first, so that the store exists before this test opens it.
    ASSERT_EQ(sandbox.run({"list"}).status, 0);
    // One article of the feeds is known already: it stays stored, and only its refresh fails.
    auto holder = store::open_store_with_schema(db_path());
    ASSERT_TRUE(holder);
    // A row for the loader URL that the feeds will bring again. This row must remain after the
    // run, while its refresh fails.
    ASSERT_TRUE(holder->exec("INSERT INTO items(source, source_url, item_url, title, content) VALUES ('Known', '', '" +
                             site.url("/articles/loader.html") + "', 'Known', 'known text')"));
    // Held without a write for the whole run, one entry after another.
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    // Concurrency 1 makes the feeds' entries meet the lock one after another.
    const auto result = sandbox.run({"ingest", "--feeds", "good-feeds.yaml", "--concurrency", "1"});
    ASSERT_TRUE(holder->exec("COMMIT"));

    // The expected message names the holder by this test's process id, since this process holds
    // the lock.
    const std::string locked = fmt::format("database is locked (held by process {})", ::getpid());
    EXPECT_EQ(result.status, 1);
    // The closing line sums up by kind: 4 new items not stored, 1 refresh that failed and the tags
    // of 1 item, all from the same lock.
    EXPECT_TRUE(result.err.ends_with(fmt::format(
        "\nError: 4 items not stored: {0}, the refresh of 1 known item failed: {0}, tags of 1 item not stored: {0}\n",
        locked)))
        << result.err;
    // Counts every occurrence of the upsert-failed line. Searching again from at + 1 steps past
    // each match.
    std::size_t failed_lines = 0;
    for (auto at = result.err.find("[ingest-all] upsert failed: " + locked + "\n"); at != std::string::npos;
         at = result.err.find("[ingest-all] upsert failed: " + locked + "\n", at + 1)) {
        ++failed_lines;
    }
    // Five lines: one for each of the 4 new items and one for the known item's refresh.
    EXPECT_EQ(failed_lines, 5u) << result.err;
    // Only the row inserted by this test is in the store.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 1);
}

TEST_F(IngestE2e, RunsThatStoreNothingEndWithStatusOneAfterTheirOutput)
{
    FeedSite site;
    const auto feeds = site.good_feeds();
    sandbox.write_work_file("good-feeds.yaml", yaml_list("feeds", feeds));
    // The first feed is a path the fixture does not serve; the second points at port 1 on the
    // loopback address.
    sandbox.write_work_file("dead-feeds.yaml", yaml_list("feeds", {site.url("/gone.xml"), "http://127.0.0.1:1/x.xml"}));
    ASSERT_EQ(sandbox.run({"list"}).status, 0);
    // The store opened read-only: every write fails, as on a full disk, even for root.
    const std::string read_only = "file:" + db_path() + "?mode=ro";

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string last_out_line; ///< what standard output still ends with
        std::string closing;       ///< the start of the one closing line on standard error
    };
    const Case cases[] = {
        {"ingest into a read-only store",
         {"--db", read_only, "ingest", "--feeds", "good-feeds.yaml"},
         " - IOCs (from ingested articles): 0\n",
         "Error: 5 items not stored: attempt to write a readonly database\n"},
        {"ingest of feeds that all fail",
         {"ingest", "--feeds", "dead-feeds.yaml"},
         " - IOCs (from ingested articles): 0\n",
         "Error: no feed could be fetched and parsed (2 of 2 failed)\n"},
        {"single feed into a read-only store",
         {"--db", read_only, "ingest-single-feed", feeds[0]},
         "[+] Ingested: Fixture Security News\n",
         "Error: 1 item not stored: attempt to write a readonly database\n"},
        {"auto-export of feeds that all fail",
         {"auto-export", "--feeds", "dead-feeds.yaml", "--out-dir", "."},
         " - IOCs (from ingested articles): 0\n",
         "Error: no feed could be fetched and parsed (2 of 2 failed)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = sandbox.run(c.args);
        // Every case ends with status 1, yet its ordinary output is printed first.
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_TRUE(result.out.ends_with(c.last_out_line)) << result.out;
        // rfind finds the last "Error: ", which is the closing line.
        const auto closing = result.err.rfind("Error: ");
        ASSERT_NE(closing, std::string::npos) << result.err;
        EXPECT_TRUE(result.err.substr(closing).starts_with(c.closing)) << result.err;
        // The first newline after that point must be the final character. The closing message is
        // therefore one line, and nothing follows it.
        EXPECT_EQ(result.err.find('\n', closing), result.err.size() - 1) << "one closing line";
    }
    // None of the four runs stored an item, whether the store was read-only or the feeds failed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 0);
    // The failed auto-export wrote no export files.
    EXPECT_FALSE(std::filesystem::exists(sandbox.work_dir() / "articles_14d.csv"));
}

TEST_F(IngestE2e, RunsThatLoseSomeItemsToTheStoreEndWithStatusOne)
{
    FeedSite site;
    const auto feeds = site.good_feeds();
    sandbox.write_work_file("good-feeds.yaml", yaml_list("feeds", feeds));
    ASSERT_EQ(sandbox.run({"list"}).status, 0);
    {
        // The store refuses one article, as a full disk refuses whatever comes when it is full.
        SQLite::Database db(db_path(), SQLite::OPEN_READWRITE);
        // RAISE(ABORT) fails only the insert of the loader article, with the message a full disk
        // gives. Every other insert goes through.
        db.exec("CREATE TRIGGER refuse_loader BEFORE INSERT ON items WHEN NEW.item_url LIKE '%/loader.html' "
                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* prefix; ///< of the refused item's line
    };
    const Case cases[] = {
        {"ingest", {"ingest", "--feeds", "good-feeds.yaml"}, "[ingest-all] upsert failed: "},
        {"single feed", {"ingest-single-feed", feeds[0]}, "[!] upsert failed: "},
        {"auto-export",
         {"auto-export", "--feeds", "good-feeds.yaml", "--out-dir", "."},
         "[ingest-all] upsert failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = sandbox.run(c.args);
        // Losing a single item is enough to make each command end with status 1.
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find(std::string(c.prefix) + "database or disk is full"), std::string::npos) << result.err;
        // The closing line counts exactly one lost item, with the store's message.
        EXPECT_TRUE(result.err.ends_with("\nError: 1 item not stored: database or disk is full\n")) << result.err;
        // The other articles were stored, so one refused item does not stop the run.
        EXPECT_GT(scalar("SELECT COUNT(*) FROM items"), 0);
    }
    // Across all three runs, the loader article never reached the store.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM items WHERE item_url LIKE '%/loader.html'"), 0);
}

TEST_F(IngestE2e, TagsTheStoreRefusesEndTheRunWithStatusOne)
{
    FeedSite site;
    // Serves one article page and a one-item feed for it, under the given name.
    const auto serve_story = [&](const std::string& name, const std::string& title, const std::string& text) {
        site.server().serve("/articles/" + name + ".html",
                            "<html><body><article><p>" + text + "</p></article></body></html>", "text/html");
        site.server().serve("/" + name + ".xml",
                            "<rss version=\"2.0\"><channel><title>" + title + "</title><item><title>" + title +
                                "</title><link>" + site.url("/articles/" + name + ".html") +
                                "</link></item></channel></rss>",
                            "application/rss+xml");
    };
    // The first story names a CVE, whose tag the trigger below refuses.
    serve_story("cve", "Firewall flaw", "Attackers exploited CVE-2024-3400 in the management interface.");
    // The second story names a malware family, whose tag is still stored.
    serve_story("family", "Loader wave", "A new Emotet wave reached regional banks.");
    sandbox.write_work_file("tag-feeds.yaml", yaml_list("feeds", {site.url("/cve.xml"), site.url("/family.xml")}));
    ASSERT_EQ(sandbox.run({"list"}).status, 0);
    {
        SQLite::Database db(db_path(), SQLite::OPEN_READWRITE);
        // The trigger refuses every insert into item_cves with the message "refused".
        db.exec("CREATE TRIGGER refuse_cves BEFORE INSERT ON item_cves BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    // Both commands take the same feed list. Each one must report the failed tags of one item.
    const std::vector<std::string> runs[] = {
        {"ingest", "--feeds", "tag-feeds.yaml"},
        {"auto-export", "--feeds", "tag-feeds.yaml", "--out-dir", "."},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        const auto result = sandbox.run(args);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_TRUE(has_line(result.err, "[ingest-all] tagging failed: refused")) << result.err;
        EXPECT_TRUE(result.err.ends_with("\nError: tags of 1 item not stored: refused\n")) << result.err;
        // The articles are stored, and so are the tags of the other feed's article.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 2);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM item_cves"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM item_malware WHERE family = 'Emotet'"), 1);
    }
    // The next run that finds the stored article tags it.
    {
        SQLite::Database db(db_path(), SQLite::OPEN_READWRITE);
        // Dropping the trigger lets CVE tags be stored again.
        db.exec("DROP TRIGGER refuse_cves");
    }
    // The rerun finds the article already stored and tags it, and it adds no new item.
    const auto next = sandbox.run(runs[0]);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM item_cves WHERE cve = 'CVE-2024-3400'"), 1);
}

TEST_F(IngestE2e, AnItemWhoseIndicatorTheStoreRefusesIsNotStored)
{
    FeedSite site;
    const auto serve_story = [&](const std::string& name, const std::string& text) {
        site.server().serve("/articles/" + name + ".html",
                            "<html><body><article><p>" + text + "</p></article></body></html>", "text/html");
        site.server().serve("/" + name + ".xml",
                            "<rss version=\"2.0\"><channel><title>" + name + "</title><item><title>" + name +
                                "</title><link>" + site.url("/articles/" + name + ".html") +
                                "</link></item></channel></rss>",
                            "application/rss+xml");
    };
    constexpr int INDICATORS = 201;
    std::string report = "The campaign's servers:";
    for (int i = 0; i < INDICATORS; ++i) {
        report += fmt::format(" 10.0.{}.{}", i / 256, i % 256);
    }
    serve_story("report", report);
    serve_story("brief", "A loader called home to 192.0.2.77 all week.");
    sandbox.write_work_file("feeds.yaml", yaml_list("feeds", {site.url("/report.xml"), site.url("/brief.xml")}));
    ASSERT_EQ(sandbox.run({"list"}).status, 0);
    {
        // The store refuses one row in the middle of the report's indicators, and only that
        // statement: the item's transaction stays open.
        SQLite::Database db(db_path(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse_one BEFORE INSERT ON iocs WHEN NEW.value = '10.0.0.100' "
                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* line; ///< of the refused item
    };
    const Case cases[] = {
        {"ingest", {"ingest", "--feeds", "feeds.yaml"}, "[ingest-all] upsert failed: database or disk is full"},
        {"single feed", {"ingest-single-feed", site.url("/report.xml")}, "[!] upsert failed: database or disk is full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = sandbox.run(c.args);
        EXPECT_EQ(result.status, 1) << result.err;
        // Each command names the refused item on a line of its own.
        EXPECT_TRUE(has_line(result.err, c.line)) << result.err;
        EXPECT_TRUE(result.err.ends_with("\nError: 1 item not stored: database or disk is full\n")) << result.err;
        // The whole report item was rolled back. It has no row, and none of its values remains,
        // not even the 100 written before the refused one.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM items WHERE item_url LIKE '%/report.html'"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM iocs WHERE value LIKE '10.0.%'"), 0);
    }
    // The other feed's item went in whole.
    EXPECT_EQ(indicators(db_path(), site.url("/articles/brief.html")), std::vector<std::string>{"192.0.2.77"});
}

TEST_F(IngestE2e, SingleArticleReadsThePageMetadata)
{
    FeedSite site;
    // The page's metadata gives the title, the author and a published time with a +02:00 offset.
    // Its text also names a hash and a CVE.
    const std::string page =
        "<html><head><meta property=\"og:title\" content=\"Wiper hits ports\"><meta name=\"author\" content=\"Dee Fox\">"
        "<meta property=\"article:published_time\" content=\"2025-02-03T10:00:00+02:00\"></head><body><article>"
        "<p>A wiper hit two ports this week; its hash 44d88612fea8a8f36de82e1278abb02f and CVE-2024-1111 were shared by the "
        "national team with operators of the affected terminals.</p></article></body></html>";
    site.server().serve("/story.html", page, "text/html");
    const std::string url = site.url("/story.html");

    const auto result = sandbox.run({"ingest-single", url});
    ASSERT_EQ(result.status, 0) << result.err;
    // The source defaults to the page's host, and the title comes from og:title. The run then
    // prints the store it opened.
    EXPECT_EQ(result.out, "[ingest:url] source='127.0.0.1' url=" + url + " title='Wiper hits ports'\n[DEBUG] opening DB at ti.db\n");
    // source_url is the root of the page's host, not the page itself.
    EXPECT_EQ(item("source_url", url), "http://127.0.0.1/");
    EXPECT_EQ(item("author", url), "Dee Fox");
    // The +02:00 offset shifts 10:00 to 08:00 UTC.
    EXPECT_EQ(item("published_at", url), "2025-02-03T08:00:00+00:00");
    // Country and confidence are NULL here. A single-feed item stores an empty country and
    // "Medium" instead.
    EXPECT_EQ(item("country", url), "<null>");
    EXPECT_EQ(item("confidence", url), "<null>");
    EXPECT_NE(item("content", url).find("wiper hit two ports"), std::string::npos);
    // A single-article run stores no indicators and no CVE tags, though this page names both.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM iocs") + scalar("SELECT COUNT(*) FROM item_cves"), 0);
    const auto accept = site.server().requests_for("/story.html").at(0).header("Accept");
    // Checks the Accept header that the single-article fetch sends.
    EXPECT_EQ(accept, "text/html,application/xhtml+xml;q=0.9,*/*;q=0.1");

    // A third argument names the source instead of the host.
    const auto named = sandbox.run({"ingest-single", site.url("/articles/lab.html"), "My Lab"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "[ingest:url] source='My Lab' url=" + site.url("/articles/lab.html") +
                             " title='Lab notes on a wiper'\n[DEBUG] opening DB at ti.db\n");

    // A page that names neither title nor author leaves both NULL.
    site.server().serve("/bare.html", "<html><body><article><p>No title here.</p></article></body></html>", "text/html");
    const auto bare = sandbox.run({"ingest-single", site.url("/bare.html")});
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.out, "[ingest:url] source='127.0.0.1' url=" + site.url("/bare.html") +
                            " title='<none>'\n[DEBUG] opening DB at ti.db\n");
    EXPECT_EQ(item("title", site.url("/bare.html")), "<null>");
    EXPECT_EQ(item("author", site.url("/bare.html")), "<null>");

    // This path is not served. The run fails with status 1 and prints nothing on stdout.
    const auto missing = sandbox.run({"ingest-single", site.url("/nothing-here.html")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_TRUE(missing.err.starts_with("Error: ")) << missing.err;
}

TEST_F(IngestE2e, SingleArticleLoginGoesWithTheFetchAndStaysOutOfTheStore)
{
    FeedSite site;
    // The page asks for the login until the site opens it to all; its title tells the fetches apart.
    const std::string basic = "Basic c2luZ2xlOlMxbmdMRXB3"; // single:S1ngLEpw
    std::mutex mutex;
    bool open_to_all = false;
    int served = 0;
    // The handler answers 401 with a Basic challenge unless the request carries `basic` or the
    // page has been opened to all.
    site.server().get("/a/single.html", [&](const httplib::Request& request, httplib::Response& response) {
        const std::lock_guard lock(mutex);
        if (!open_to_all && request.get_header_value("Authorization") != basic) {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Basic realm=\"private\"");
            response.set_content("login required", "text/plain");
            return;
        }
        // `served` increases only on a successful answer, so the stored title tells which
        // successful fetch it came from.
        response.set_content(FeedSite::article_page("Private story " + std::to_string(++served), 60), "text/html");
    });
    const std::string url = site.url("/a/single.html");
    const std::string with_login = std::string(url).insert(7, "single:S1ngLEpw@");
    const auto expect_one_item = [&](const std::string& title) {
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 1);
        EXPECT_EQ(item("title", url), title);
    };

    const auto first = sandbox.run({"ingest-single", with_login});
    ASSERT_EQ(first.status, 0) << first.err;
    // The printed URL replaces the credentials with "***@".
    EXPECT_EQ(first.out, "[ingest:url] source='127.0.0.1' url=" + std::string(url).insert(7, "***@") +
                             " title='Private story 1'\n[DEBUG] opening DB at ti.db\n");
    expect_one_item("Private story 1");
    // Kept so that the later runs can be checked not to move the first-seen time.
    const std::string first_seen = item("first_seen_at", url);
    const auto exported = sandbox.run({"export", "--out", "articles.csv"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string csv = read_file(sandbox.work_dir() / "articles.csv");
    EXPECT_EQ(csv.find("S1ngLEpw"), std::string::npos) << csv;
    // The CSV holds the URL without the login, as a field between commas.
    EXPECT_NE(csv.find("," + url + ","), std::string::npos) << csv;

    // The same article again, with its login and then without it, refreshes the one item.
    const auto again = sandbox.run({"ingest-single", with_login});
    ASSERT_EQ(again.status, 0) << again.err;
    // The second run refreshes the same item: there is still one row, now with the second title.
    expect_one_item("Private story 2");
    {
        const std::lock_guard lock(mutex);
        open_to_all = true;
    }
    const auto plain = sandbox.run({"ingest-single", url});
    ASSERT_EQ(plain.status, 0) << plain.err;
    expect_one_item("Private story 3");
    // A refresh keeps first_seen_at as it was on the first run.
    EXPECT_EQ(item("first_seen_at", url), first_seen);
    // Three runs made three requests in total. The login went out with the first request of each
    // run, with no retry after a 401.
    EXPECT_EQ(site.server().requests_for("/a/single.html").size(), 3U);
}

TEST_F(IngestE2e, SingleArticleOnTheResearchHostTakesTheAmpSummary)
{
    FeedSite site;
    const std::string host = "unit42.paloaltonetworks.com";
    // The page itself holds only a script and has no text.
    site.server().serve("/loader-report/", "<html><body><script>var cfg = {a: 1};</script></body></html>", "text/html", 200,
                        host);
    // Its AMP page holds the summary.
    site.server().serve("/loader-report/amp/",
                        "<html amp><body><h2>Executive Summary</h2><p>The loader reached 40 firms. It used signed "
                        "drivers.</p></body></html>",
                        "text/html", 200, host);
    const std::string url = "http://" + host + "/loader-report/";
    // The research host is reached through the fixture server acting as the proxy.
    const auto result = sandbox.run({"ingest-single", url}, {{"http_proxy", site.server().base_url()}});
    ASSERT_EQ(result.status, 0) << result.err;
    // The stored text is the summary paragraph alone. The h2 heading is not part of it.
    EXPECT_EQ(item("content", url), "The loader reached 40 firms. It used signed drivers.");
    // No sources entry covers this host, so the host's name is the source.
    EXPECT_EQ(item("source", url), host);
}

TEST_F(IngestE2e, EveryAddressAndHashThePageShowsIsStoredWhereverItStands)
{
    FeedSite site;
    // Every page starts with the same navigation, heading and one sentence with no values.
    const std::string lead =
        "<html><body><nav><a href=\"/\">Home</a></nav><article><h1>Loader spreads</h1><p>Researchers "
        "saw a new loader spread through fake updates in several countries this month.</p>";
    const std::string tail = "</article><footer>(c) 2026 203.0.113.250</footer></body></html>";
    std::string prose;
    // Four paragraphs of 20 words each. The long cases put them before their values.
    for (int i = 1; i <= 4; ++i) {
        prose += "<p>" + numbered_words(20, "r" + std::to_string(i) + "w") + "</p>";
    }
    const std::string md5 = "44d88612fea8a8f36de82e1278abb02f";
    const std::string sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    const std::string sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::vector<PageCase> cases = {
        {"/p/br.html",
         "<p>Indicators of compromise:<br>203.0.113.61<br>203.0.113.62<br>" + md5 + "</p>",
         {"203.0.113.61", "203.0.113.62", md5}},
        {"/p/line.html", "<p>Block 203.0.113.95 now.</p>", {"203.0.113.95"}},
        {"/p/list.html", "<ul><li>203.0.113.96</li><li>203.0.113.97</li></ul>", {"203.0.113.96", "203.0.113.97"}},
        {"/p/pre.html", "<pre>203.0.113.98\n203.0.113.99</pre>", {"203.0.113.98", "203.0.113.99"}},
        {"/p/table.html",
         "<table><tr><td>203.0.113.100</td><td>" + sha256 + "</td></tr></table>",
         {"203.0.113.100", sha256}},
        {"/p/div.html", "<div>203.0.113.101</div><div><span>" + sha1 + "</span></div>", {"203.0.113.101", sha1}},
        {"/p/long-table.html",
         prose +
             "<h2>Indicators</h2><table><tr><th>IP</th><th>SHA-256</th></tr><tr><td>198.51.100.20"
             "</td><td><code>" +
             sha256 + "</code></td></tr></table>",
         {"198.51.100.20", sha256}},
        {"/p/long-pre.html",
         prose + "<pre><code>198.51.100.30\n198.51.100.31\n" + md5 + "</code></pre>",
         {"198.51.100.30", "198.51.100.31", md5}},
        // Neither a script nor a style is text a reader sees, even inside a block of the article.
        {"/p/script.html",
         "<div><script>var c2 = '203.0.113.200'; var key = '" + md5 + "';</script></div>" +
             "<p>Nothing else stands in this short note.</p><style>.x{content:'203.0.113.202'}</style>",
         {}},
        {"/p/long-script.html", prose + "<div><script>var c2 = '203.0.113.210';</script></div>", {}},
    };
    // Computed before the runs and checked again after each run, as in the yesterday test.
    const auto window = collect::utc_yesterday_window(now_utc());
    std::string items;
    for (const auto& c : cases) {
        std::string page = lead;
        page.append(c.body).append(tail);
        site.server().serve(c.path, page, "text/html");
        items += fmt::format("<item><title>{}</title><link>{}</link><pubDate>{}</pubDate></item>", c.path,
                             site.url(c.path), format_rfc3339(window.start + std::chrono::hours(12)));
    }
    site.server().serve("/lists.xml", "<rss version=\"2.0\"><channel><title>Lists</title>" + items + "</channel></rss>",
                        "application/rss+xml");
    // The feed run reads its list from the working folder, the window run from the program's.
    sandbox.write_work_file("feeds.yaml", yaml_list("feeds", {site.url("/lists.xml")}));
    sandbox.write_config("feeds.yaml", yaml_list("feeds", {site.url("/lists.xml")}));

    // Each command writes to a store named after it.
    for (const char* command : {"ingest", "ingest-yesterday-only"}) {
        SCOPED_TRACE(command);
        const std::string db = (sandbox.work_dir() / (std::string(command) + ".db")).string();
        const auto result = sandbox.run({"--db", db, command});
        ASSERT_EQ(result.status, 0) << result.err;
        if (collect::utc_yesterday_window(now_utc()).start != window.start) {
            GTEST_SKIP() << "the run crossed midnight UTC";
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(indicators(db, site.url(c.path)), c.indicators);
        }
        SQLite::Database store(db);
        // The stored text stays as the extraction gives it, pieces split by br joined as before.
        SQLite::Statement content(store, "SELECT content FROM items WHERE item_url = ?1");
        content.bind(1, site.url("/p/br.html"));
        ASSERT_TRUE(content.executeStep());
        // Pieces split by br are joined with nothing between them, so "compromise:" runs straight
        // into the first address and that address runs into the next.
        EXPECT_TRUE(
            content.getColumn(0).getString().ends_with("Indicators of compromise:203.0.113.61203.0.113.62" + md5));
    }
}

TEST_F(IngestE2e, IndicatorsAreTheArticlesAloneNotThoseOfTheSiteAroundIt)
{
    FeedSite site;
    const std::string sentence = "<p>We see mass scanning of file transfer servers from the addresses below.</p>";
    const std::string list = "<ul><li>203.0.113.51</li><li>203.0.113.52</li></ul>";
    const std::string prose = "<p>" + numbered_words(70) + "</p>";
    const std::string md5 = "44d88612fea8a8f36de82e1278abb02f";
    const std::string fingerprint = "0123456789abcdef0123456789abcdef01234567";
    // A short article on a busy page: no container reaches 60 words, the page does, so the
    // whole page is the stored text; the menu, the sidebar and the footer are none of its.
    const auto busy = [&](const std::string& lead) {
        return "<header class=\"site-header\"><nav><a href=\"/\">Home</a> <a href=\"/research\">Research</a> <a "
               "href=\"/about\">About the lab and its people</a></nav></header><div class=\"wrap\"><article><h1>" +
               lead + "</h1><p>" + lead + "</p>" + list +
               "</article><div class=\"sidebar\"><h3>Trending</h3><p>Mass exploitation from 192.0.2.47 of edge "
               "devices keeps growing, with the loader " +
               md5 +
               " seen in many of the intrusions we answered this quarter.</p></div></div><footer>(c) 2026 Lab, "
               "status mirror 192.0.2.48, PGP fingerprint " +
               fingerprint + " for reports. Subscribe to our newsletter for weekly research notes.</footer>";
    };
    struct Case {
        const char* path;
        std::string body;
        std::vector<std::string> indicators; ///< sorted
        const char* kept_text;               ///< a piece the stored text still holds, or nullptr
    };
    const std::vector<Case> cases = {
        {"/s/menu-footer.html",
         "<div id=\"page\"><div class=\"menu\"><a href=\"/\">Home</a> Mirror 192.0.2.41</div><div class=\"post\">"
         "<h1>Advisory</h1>" +
             sentence + list + "</div><div class=\"site-footer\">(c) Lab, status mirror 192.0.2.42</div></div>",
         {"203.0.113.51", "203.0.113.52"},
         nullptr},
        {"/s/sidebar.html",
         "<div id=\"wrap\"><div class=\"post\"><h1>Advisory</h1>" + sentence + list +
             "</div><div class=\"sidebar\"><p>Trending: 192.0.2.43</p></div></div>",
         {"203.0.113.51", "203.0.113.52"},
         nullptr},
        {"/s/comments.html",
         "<div id=\"content\"><div class=\"post\">" + prose +
             "<table><tr><td>203.0.113.60</td></tr></table></div><div id=\"comments\"><div "
             "class=\"comment-body\">We saw 192.0.2.44 too</div></div><div class=\"widget\">Recent: scanner "
             "192.0.2.45</div></div>",
         {"203.0.113.60"},
         nullptr},
        {"/s/main-sidebar.html",
         "<main><div class=\"post\">" + sentence +
             "<pre>203.0.113.70\n203.0.113.71</pre></div><div class=\"sidebar\">Popular: 192.0.2.46</div></main>",
         {"203.0.113.70", "203.0.113.71"},
         nullptr},
        {"/s/busy-en.html", busy("Scanning of file transfer servers"), {"203.0.113.51", "203.0.113.52"}, "Trending"},
        {"/s/busy-zh.html", busy("文件传输服务器遭大规模扫描"), {"203.0.113.51", "203.0.113.52"}, "Trending"},
        {"/s/busy-ar.html", busy("مسح واسع لخوادم نقل الملفات"), {"203.0.113.51", "203.0.113.52"}, "Trending"},
        {"/s/aside-related-cookie.html",
         "<div class=\"entry-content\">" + prose + list +
             "<div class=\"related-posts\"><h3>Related</h3><ul><li><a href=\"/s/scans.html\">Scans from "
             "192.0.2.50</a></li><li><a href=\"/s/mirror.html\">Status mirror 192.0.2.53 moves</a></li></ul></div>"
             "<div class=\"share-bar\"><a href=\"https://social.example/share\">Share</a></div></div><aside><p>Sponsor "
             "192.0.2.51</p></aside>"
             "<div id=\"cookie-notice\" role=\"dialog\"><p>We use cookies. 192.0.2.52</p></div>",
         {"203.0.113.51", "203.0.113.52"},
         "Scans from 192.0.2.50"},
        // A theme's wrapper named for the sidebar it also holds is the article's.
        {"/s/wrapper.html",
         "<div class=\"content-sidebar-wrap\"><div class=\"post\">" + prose + list +
             "</div><div class=\"sidebar\"><p>Trending 192.0.2.49</p></div></div>",
         {"203.0.113.51", "203.0.113.52"},
         nullptr},
    };
    // All cases share one feed, and a single `ingest` run stores them all.
    serve_pages_and_feed(site, cases, "/site-parts.xml");
    sandbox.write_work_file("feeds.yaml", yaml_list("feeds", {site.url("/site-parts.xml")}));
    const auto result = sandbox.run({"ingest"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(indicators(db_path(), site.url(c.path)), c.indicators);
        // kept_text checks that text outside the article can stay in the stored content even
        // though its values are not stored as indicators.
        if (c.kept_text != nullptr) {
            EXPECT_NE(item("content", site.url(c.path)).find(c.kept_text), std::string::npos);
        }
    }
}

TEST_F(IngestE2e, TheArticlesOwnElementDecidesWhatIsTheArticle)
{
    FeedSite site;
    const std::string md5 = "44d88612fea8a8f36de82e1278abb02f";
    const std::string sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string prose = "<p>" + numbered_words(80, "a") + "</p><p>" + numbered_words(80, "b") + "</p>";
    // A long report inside a site with a menu, a sidebar and a footer, none of whose values
    // is the report's.
    const auto report = [&](const std::string& article_open, const std::string& inner) {
        return "<header class=\"site-header\"><nav><a href=\"/\">Home</a> mirror 192.0.2.1</nav></header>"
               "<div class=\"wrap\">" +
               article_open + "<h1>Loader campaign</h1>" + prose + inner +
               "</article><aside class=\"sidebar\"><p>Trending 192.0.2.10</p></aside></div><footer "
               "class=\"site-footer\">(c) Lab, status mirror 192.0.2.20</footer>";
    };
    // A short post beside a long paragraph of the site's own.
    const std::string advisory =
        "<h1>Advisory</h1><p>Patch your file transfer servers now and block 198.51.100.60 at the edge.</p>";
    // A site paragraph of 45 words followed by an address and the md5.
    const std::string site_paragraph = "<p>" + numbered_words(45, "s") + " mirror 192.0.2.221 and " + md5 + "</p>";
    const std::vector<PageCase> cases = {
        // The article's own callouts, boxes and sections, whatever their names.
        {"/r/callout.html",
         report("<article>", "<aside class=\"callout\"><h3>Indicators</h3><table><tr><td>203.0.113.1</td><td>" +
                                 sha256 + "</td></tr></table></aside>"),
         {"203.0.113.1", sha256}},
        {"/r/ioc-box.html",
         report("<article>", "<div role=\"complementary\" class=\"ioc-box\"><ul><li>203.0.113.2</li></ul></div>"),
         {"203.0.113.2"}},
        {"/r/named-sections.html",
         report("<article>",
                "<h2>Related indicators</h2><div class=\"related-indicators\"><ul><li>203.0.113.3</li></ul></div>"
                "<section id=\"cookie-stealer\"><p>The stealer posts to 203.0.113.4.</p></section><div "
                "class=\"email-header\"><pre>Received: from mail [203.0.113.5]</pre></div><div "
                "class=\"share-table\"><table><tr><td>203.0.113.6</td></tr></table></div>"),
         {"203.0.113.3", "203.0.113.4", "203.0.113.5", "203.0.113.6"}},
        {"/r/builder.html",
         report("<article>", "<div class=\"so-panel widget widget_sow-editor\"><p>First stage 203.0.113.7</p></div>"
                             "<div class=\"so-panel widget widget_sow-editor\"><p>Second stage 203.0.113.8</p></div>"),
         {"203.0.113.7", "203.0.113.8"}},
        {"/r/breadcrumb-class.html",
         report("<article class=\"story url-breadcrumb\">",
                "<p>The loader called 203.0.113.9 first.</p><div class=\"social-media-embed\"><blockquote>Seen "
                "beaconing to 203.0.113.10</blockquote></div>"),
         {"203.0.113.10", "203.0.113.9"}},
        // Inside the article too: a thread of reader comments, a list of links to other posts
        // of the site, and navigation.
        {"/r/inside-left-out.html",
         report("<article>", "<p>Block 203.0.113.11.</p><nav class=\"toc\">Jump 192.0.2.30</nav><div "
                             "class=\"jp-relatedposts\"><ul><li><a href=\"/2025/01/older/\">Scans from 192.0.2.31 "
                             "again</a></li><li><a href=\"/2025/02/other/\">Another loader wave</a></li></ul></div>"
                             "<div id=\"comments\" class=\"comments-area\"><ol class=\"comment-list\"><li "
                             "class=\"comment\"><p>We saw 192.0.2.32 as well.</p></li></ol></div>"),
         {"203.0.113.11"}},
        // Links to pages of the site that name values, footnotes that cite the site beside a
        // value, and a one-sentence post of two links are the article's; cards of other posts
        // with their excerpts, and titles written without blanks, are not.
        {"/r/value-links-and-notes.html",
         report("<article>",
                "<ul><li><a href=\"/ioc/203.0.113.12\">203.0.113.12 (stager host)</a></li><li><a "
                "href=\"/ioc/203.0.113.13\">203.0.113.13 (panel)</a></li></ul><ol class=\"footnotes\"><li>See <a "
                "href=\"/2024/05/first-wave/\">our report on the first wave of this loader</a> and <a "
                "href=\"/2024/09/second-wave/\">the second wave that followed it</a>; sample " +
                    md5 + ".</li></ol>"),
         {"203.0.113.12", "203.0.113.13", md5}},
        {"/r/related-cards.html",
         report("<article>", "<p>Block 203.0.113.14.</p><div class=\"grid\"><div class=\"card\"><h3><a "
                             "href=\"/2025/06/a/\">Botnet controller taken down</a></h3><p>The panel moved to "
                             "192.0.2.33 before the takedown.</p></div><div class=\"card\"><h3><a "
                             "href=\"/2025/07/b/\">What the panel told us</a></h3><p>More on the operators.</p></div>"
                             "</div><ul><li><a href=\"/2025/08/c/\">关于192.0.2.34的扫描</a></li><li><a "
                             "href=\"/2025/09/d/\">新的加载器</a></li></ul>"),
         {"203.0.113.14"}},
        {"/r/cards-before-post.html",
         "<div class=\"grid\"><article class=\"card post\"><h3><a href=\"/2025/06/a/\">Botnet controller "
         "taken down</a></h3><p>" +
             numbered_words(70, "c") +
             " 192.0.2.35</p></article><article class=\"card post\"><h3><a href=\"/2025/07/b/\">What the panel "
             "told us</a></h3><p>More.</p></article></div><div class=\"single post-4711 post\">" +
             prose + "<p>Block 203.0.113.15.</p></div>",
         {"203.0.113.15"}},
        {"/r/teasers-beside-story.html",
         "<div class=\"page\"><article><h3><a href=\"/t/1\">An older story</a></h3><p>Teaser.</p></article>"
         "<article><h3><a href=\"/t/2\">Another older story</a></h3><p>Teaser.</p></article><div class=\"story\" "
         "role=\"main\">" +
             prose + "<p>Block 203.0.113.16.</p></div></div>",
         {"203.0.113.16"}},
        // Short posts: the site's long paragraph beside them is no part of them.
        {"/r/short-sidebar.html",
         "<div id=\"wrap\"><div class=\"post\">" + advisory + "</div><div class=\"sidebar\">" + site_paragraph +
             "</div></div>",
         {"198.51.100.60"}},
        {"/r/short-comments.html",
         "<div id=\"content\"><article class=\"post\"><div class=\"entry-content\">" + advisory +
             "</div></article><div id=\"comments\" class=\"comments-area\"><ol class=\"comment-list\"><li "
             "class=\"comment\"><div class=\"comment-content\">" +
             site_paragraph + "</div></li></ol></div></div>",
         {"198.51.100.60"}},
        {"/r/short-widget-in-main.html",
         "<main id=\"primary\" class=\"site-main\"><article class=\"post\">" + advisory +
             "</article><section class=\"widget widget_text\"><div class=\"textwidget\">" + site_paragraph +
             "</div></section></main>",
         {"198.51.100.60"}},
        {"/r/short-footer.html",
         "<div class=\"post\">" + advisory + "</div><div class=\"site-footer\">" + site_paragraph + "</div>",
         {"198.51.100.60"}},
    };
    serve_pages_and_feed(site, cases, "/reports.xml");
    sandbox.write_work_file("feeds.yaml", yaml_list("feeds", {site.url("/reports.xml")}));
    const auto result = sandbox.run({"ingest"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(indicators(db_path(), site.url(c.path)), c.indicators);
    }
}

TEST_F(IngestE2e, NoGuessAboutThePagesLayoutCostsTheArticleItsValues)
{
    FeedSite site;
    // The same support paragraph fills each report twice.
    const std::string sentences = testing::report_paragraph();
    const std::string report = "<h1>Loader campaign</h1><p>" + sentences + "</p><p>" + sentences +
                               "</p><ul><li>203.0.113.31</li><li>203.0.113.32</li></ul>";
    // A sidebar of widgets: a list of links and a 45-word text widget with an address of its own.
    const std::string widgets =
        "<section class=\"widget\"><h2 class=\"widget-title\"><a href=\"/category/research/\">Research</a></h2><ul><li>"
        "<a href=\"/2025/05/a/\">Post A</a></li><li><a href=\"/2025/05/b/\">Post B</a></li></ul></section><section "
        "class=\"widget widget_text\"><p>" +
        numbered_words(45, "s") + " mirror 192.0.2.91</p></section>";
    const std::vector<PageCase> cases = {
        {"/l/theme.html",
         "<div id=\"page\" class=\"site\"><header id=\"masthead\" class=\"site-header\"><h1 class=\"site-title\"><a "
         "href=\"/\">Kestrel Labs</a></h1><nav><a href=\"/about/\">About</a></nav></header><div id=\"content\"><main "
         "id=\"main\"><article class=\"post\">" +
             report + "</article></main><aside id=\"secondary\" class=\"widget-area\">" + widgets +
             "</aside></div><footer id=\"colophon\">(c) Kestrel Labs</footer></div>",
         {"203.0.113.31", "203.0.113.32"}},
        {"/l/news.html",
         "<div id=\"maincontainer\"><div role=\"main\"><div id=\"singleArticle\"><article>" + report +
             "</article></div><aside class=\"right-column\"><div class=\"card\"><a href=\"/news/1\"><h4>Other "
             "story</h4></a></div></aside></div><footer><nav><a href=\"/world/\">World</a></nav></footer></div>",
         {"203.0.113.31", "203.0.113.32"}},
        {"/l/sidebar-in-main.html",
         "<main><div class=\"content\"><h1>Advisory</h1><p>Printer firmware is being exploited; block these "
         "addresses.</p><ul><li>198.51.100.80</li><li>198.51.100.81</li></ul></div><aside class=\"sidebar\"><p>Corvane "
         "Research runs a public sinkhole at 192.0.2.233 for researchers.</p></aside></main>",
         {"198.51.100.80", "198.51.100.81"}},
        {"/l/has-sidebar.html",
         "<div class=\"layout-with-sidebar\"><div class=\"col\">" + report + "</div><div class=\"widget-area\">" +
             widgets + "</div></div>",
         {"203.0.113.31", "203.0.113.32"}},
        {"/l/ioc-links.html",
         "<article>" + report +
             "<ul><li><a href=\"/ioc/42\">203.0.113.121 — Cobalt Strike team server</a></li><li><a "
             "href=\"/ioc/43\">203.0.113.122 — stager</a></li></ul></article>",
         {"203.0.113.121", "203.0.113.122", "203.0.113.31", "203.0.113.32"}},
        {"/l/in-nav.html",
         "<div class=\"nav-wrapper\" role=\"navigation\"><main><article>" + report + "</article></main></div>",
         {"203.0.113.31", "203.0.113.32"}},
    };
    // Every case must give the same indicators under both `ingest` and `ingest-single-feed`.
    expect_indicators_on_both_paths(site, cases, "/layouts.xml");
}

TEST_F(IngestE2e, ThePostsProseFindsItsPartOfThePageInLayoutsOfEveryKind)
{
    FeedSite site;
    const std::string sentences = testing::report_paragraph();
    const std::string values = "<ul><li>203.0.113.1</li><li>203.0.113.2</li></ul>";
    const std::string long_post = "<h1>Loader campaign</h1><p>" + sentences + "</p><p>" + sentences + "</p>" + values;
    const std::string short_post =
        "<h1>Printer firmware exploited</h1><p>Printer firmware is being exploited; block these addresses.</p>" +
        values;
    const std::string short_zh =
        "<h1>文件传输服务器遭扫描</h1><p>自周一以来，我们观察到针对文件传输服务器的大规模扫描。</p>" + values;
    // A side column with category links, a search form and a long paragraph that names an address.
    const std::string column =
        "<nav class=\"categories\"><a href=\"/c/malware/\">Malware</a> <a "
        "href=\"/c/phishing/\">Phishing</a></nav><form "
        "class=\"search\"><input name=\"q\"></form><div><p>Corvane Research runs a public sinkhole at 192.0.2.1 for "
        "researchers, and publishes weekly notes on the botnets it tracks, with every address it sees.</p></div>";
    // A reader's comment: an address followed by the long support paragraph.
    const std::string comment = "We saw the same scans from 192.0.2.3 last week on every server we run. " + sentences;
    const std::vector<PageCase> cases = {
        {"/p/advisory.html",
         "<div class=\"Box\"><div class=\"markdown-body comment-body\">" + long_post + "</div></div>",
         {"203.0.113.1", "203.0.113.2"}},
        // A page builder's post has no article element; each reader's comment has one.
        {"/p/builder.html",
         "<div class=\"elementor elementor-location-single\"><div class=\"elementor-widget-theme-post-content\"><div "
         "class=\"elementor-widget-container\">" +
             short_post +
             "</div></div></div><div id=\"comments\" class=\"comments-area\"><ol class=\"comment-list\"><li "
             "class=\"comment\"><article class=\"comment-body\"><footer class=\"comment-meta\">Reader</footer><div "
             "class=\"comment-content\"><p>" +
             comment + "</p></div></article></li></ol><form><textarea name=\"comment\"></textarea></form></div>",
         {"203.0.113.1", "203.0.113.2"}},
        {"/p/l-sidebar.html",
         "<div class=\"l-sidebar\"><div class=\"col-8\">" + short_post + "</div><div id=\"secondary\">" + column +
             "</div></div>",
         {"203.0.113.1", "203.0.113.2"}},
        {"/p/right-rail-zh.html",
         "<div class=\"container\"><div class=\"col-md-9\">" + short_zh + "</div><div class=\"right-rail\">" + column +
             "</div></div>",
         {"203.0.113.1", "203.0.113.2"}},
        {"/p/cards-and-lookups.html",
         "<article>" + long_post +
             "<div class=\"ioc-card\"><h3><a href=\"/actors/x/\">C2 node</a></h3><p>203.0.113.3</p></div><div "
             "class=\"ioc-card\"><h3><a href=\"/actors/y/\">Stager</a></h3><p>203.0.113.4</p></div><ul><li>203.0.113.5 "
             "(<a href=\"https://www.abuseipdb.com/check/203.0.113.5\">AbuseIPDB</a>)</li><li>203.0.113.6 (<a "
             "href=\"https://www.shodan.io/host/203.0.113.6\">Shodan</a>)</li></ul><ul class=\"related\"><li><a "
             "href=\"/2025/01/a/\">Scans of file servers grow again</a> 192.0.2.6</li><li><a href=\"/2025/02/b/\">A "
             "new loader wave hits banks</a> 192.0.2.7</li></ul></article>",
         {"203.0.113.1", "203.0.113.2", "203.0.113.3", "203.0.113.4", "203.0.113.5", "203.0.113.6"}},
    };
    // Beyond the indicators, each store is checked for the text of the builder page.
    for (const auto& db : expect_indicators_on_both_paths(site, cases, "/prose.xml")) {
        SCOPED_TRACE(db);
        // The stored text is the page's, not the reader's comment alone.
        EXPECT_NE(stored_text(db, site.url("/p/builder.html")).find("Printer firmware is being exploited"),
                  std::string::npos);
    }
}

TEST_F(IngestE2e, ThePostKeepsItsValuesBesideALongerSideAndItsTextPastReadersComments)
{
    FeedSite site;
    const std::string sentences = testing::report_paragraph();
    // A sidebar whose one paragraph is longer than several posts and names a status address.
    const std::string widgets =
        "<aside class=\"widget-area\"><section class=\"widget\"><div class=\"textwidget\"><p>Kestrel Threat Labs is "
        "an independent team of analysts who publish weekly notes on loaders and phishing kits for defenders; when "
        "the portal is down our status mirror at 192.0.2.1 keeps serving the archive and every feed.</p></div>"
        "</section></aside>";
    // Reader comments in articles of their own, then a related-posts block.
    const std::string comments =
        "<div id=\"comments\" class=\"comments-area\"><ol class=\"comment-list\"><li class=\"comment\"><article "
        "class=\"comment-body\"><div class=\"comment-content\"><p>We saw scans from 192.0.2.3 on all our hosts. " +
        sentences +
        "</p></div></article></li></ol></div><div class=\"related\"><article class=\"post\"><h3><a "
        "href=\"/p/other/\">Another post</a></h3></article></div>";
    const std::vector<PageCase> cases = {
        {"/s/module.html",
         "<main><div class=\"post hentry\"><div class=\"entry-content\"><div class=\"fl-module\"><div "
         "class=\"fl-rich-text\"><p>" +
             sentences +
             "</p></div></div><div class=\"fl-module\"><div class=\"fl-rich-text\"><h2>Indicators</h2><ul><li>"
             "203.0.113.1</li><li>203.0.113.2</li></ul></div></div></div></div></main>" +
             widgets,
         {"203.0.113.1", "203.0.113.2"}},
        {"/s/one-sentence.html",
         "<main><article class=\"post\"><header class=\"entry-header\"><h1>Advisory</h1></header><div "
         "class=\"entry-content\"><p>Patch your file transfer servers now and block 203.0.113.3 at the edge.</p>"
         "</div></article></main>" +
             widgets,
         {"203.0.113.3"}},
        {"/s/after-links.html",
         "<article><h1>Loader report</h1><p>" + sentences +
             "</p><ul><li><a href=\"/blog/follow-up/\">Follow-up of 3 June</a>: new C2 203.0.113.4</li><li><a "
             "href=\"/family/x/\">Family</a> 203.0.113.5</li></ul></article>" +
             widgets,
         {"203.0.113.4", "203.0.113.5"}},
        // A builder's post with no article element, whose first article is a reader's comment.
        {"/s/comments-first.html",
         "<div class=\"elementor-widget-theme-post-content\"><div class=\"elementor-widget-container\"><h1>Field "
         "notes</h1><p>Business focus decides which teams patch in time. " +
             sentences + " Block 203.0.113.6 now.</p></div></div>" + comments,
         {"203.0.113.6"}},
    };
    for (const auto& db : expect_indicators_on_both_paths(site, cases, "/side.xml")) {
        SCOPED_TRACE(db);
        // The stored text starts at the builder's post. It holds neither the related-post title
        // nor the comment's address.
        const auto text = stored_text(db, site.url("/s/comments-first.html"));
        EXPECT_NE(text.find("Business focus decides"), std::string::npos) << text;
        EXPECT_EQ(text.find("Another post"), std::string::npos) << text;
        EXPECT_EQ(text.find("192.0.2.3"), std::string::npos) << text;
    }
}

TEST_F(IngestE2e, SingleFeedReadsIndicatorsFromTheArticlesPartOfThePage)
{
    FeedSite site;
    const std::string sentence =
        "<h1>Advisory</h1><p>We see mass scanning of file transfer servers from the addresses below since Monday.</p>";
    const std::string sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    struct Case {
        const char* path;
        std::string article;
        std::vector<std::string> indicators; ///< sorted
    };
    const std::vector<Case> cases = {
        {"/f/list.html",
         sentence + "<ul><li>198.51.100.40</li><li>198.51.100.41</li></ul><table><tr><td>SHA-256</td><td>" + sha256 +
             "</td></tr></table>",
         {"198.51.100.40", "198.51.100.41", sha256}},
        {"/f/pre.html", sentence + "<pre>198.51.100.42\n198.51.100.43</pre>", {"198.51.100.42", "198.51.100.43"}},
        {"/f/table.html",
         sentence + "<table><tr><td>198.51.100.44</td><td>" + sha256 + "</td></tr></table>",
         {"198.51.100.44", sha256}},
    };
    std::string items;
    for (const auto& c : cases) {
        // Each article sits between a navigation address and a sidebar address, and neither
        // appears in the expected lists.
        site.server().serve(c.path,
                            "<html><body><nav>Home 192.0.2.60</nav><article>" + c.article +
                                "</article><div class=\"sidebar\">Trending 192.0.2.61</div></body></html>",
                            "text/html");
        items += fmt::format("<item><title>{}</title><link>{}</link></item>", c.path, site.url(c.path));
    }
    site.server().serve("/single.xml",
                        "<rss version=\"2.0\"><channel><title>Single</title>" + items + "</channel></rss>",
                        "application/rss+xml");
    const auto result = sandbox.run({"ingest-single-feed", site.url("/single.xml")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "[+] Ingested: Single\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(indicators(db_path(), site.url(c.path)), c.indicators);
        // The stored text stays the page's main text.
        EXPECT_EQ(item("content", site.url(c.path)),
                  "We see mass scanning of file transfer servers from the addresses below since Monday.");
    }
}

TEST_F(IngestE2e, AVendorReportReadFromItsAmpPageKeepsItsIndicators)
{
    FeedSite site;
    const std::string host = "unit42.paloaltonetworks.com";
    const std::string sha256 = "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";
    // The vendor page itself holds only an empty app div and a script.
    site.server().serve("/loader-report/",
                        "<html><body><div id=\"app\"></div><script>var cfg = {a: 1};</script></body></html>",
                        "text/html", 200, host);
    site.server().serve(
        "/loader-report/amp/",
        "<html amp><body>\n<nav>Threat research 192.0.2.70</nav>\n<article>\n<h2>Executive Summary</h2>\n"
        "<p>The loader reached 40 firms. It used signed drivers. It hid in updates. It stole keys.</p>\n"
        "<h2>Indicators</h2>\n<table><tr><td>"
        "198.51.100.80</td><td>" +
            sha256 +
            "</td></tr></table>\n<ul><li>198.51.100.81</li></ul>\n</article>\n<aside>Popular "
            "192.0.2.71</aside>\n</body></html>",
        "text/html", 200, host);
    const std::string url = "http://" + host + "/loader-report/";
    site.server().serve("/vendor.xml",
                        fmt::format("<rss version=\"2.0\"><channel><title>Research</title><item><title>Loader</title>"
                                    "<link>{}</link></item></channel></rss>",
                                    url),
                        "application/rss+xml");
    sandbox.write_work_file("feeds.yaml", yaml_list("feeds", {site.url("/vendor.xml")}));
    // The feed run fetches the vendor page through the proxy, as the single-article test does.
    const auto result = sandbox.run({"ingest"}, {{"http_proxy", site.server().base_url()}});
    ASSERT_EQ(result.status, 0) << result.err;
    // The summary is the stored text; the indicator table and list after it stand on the AMP page alone.
    EXPECT_EQ(item("content", url),
              "The loader reached 40 firms. It used signed drivers. It hid in updates. It stole keys.");
    // The table and list values are stored; the navigation and aside addresses are not.
    EXPECT_EQ(indicators(db_path(), url), (std::vector<std::string>{"198.51.100.80", "198.51.100.81", sha256}))
        << result.err;
}

TEST_F(IngestE2e, SingleFeedKeepsShortPagesWithTheTextOfTheirBody)
{
    FeedSite site;
    struct Case {
        const char* path;
        const char* page;
        const char* content; ///< nullptr: skipped as a page without text
    };
    const Case cases[] = {
        {"/s/advisory.html",
         "<html><head><title>Advisory</title></head><body><nav><a href=\"/\">Home</a></nav><article><h1>Advisory</h1>"
         "<p>Block traffic to 198.51.100.11 now.</p></article></body></html>",
         "Advisory Block traffic to 198.51.100.11 now."},
        {"/s/list.html",
         "<html><body><article><h1>Block these</h1><ul><li>198.51.100.12</li><li>198.51.100.13</li></ul>"
         "</article></body></html>",
         "Block these 198.51.100.12 198.51.100.13"},
        {"/s/pre.html",
         "<html><body><article><h1>Indicators</h1><pre>198.51.100.14\n198.51.100.15</pre></article></body></html>",
         "Indicators 198.51.100.14\n198.51.100.15"},
        {"/s/empty.html", "<html><head><title>Nothing here</title></head><body></body></html>", nullptr},
        {"/s/code.html",
         "<html><head><style>body{margin:0}</style></head><body><script>var a = '203.0.113.9';</script>"
         "<style>.a{color:red}</style></body></html>",
         nullptr},
    };
    std::string items;
    for (const auto& c : cases) {
        site.server().serve(c.path, c.page, "text/html");
        items += fmt::format("<item><title>{}</title><link>{}</link></item>", c.path, site.url(c.path));
    }
    site.server().serve("/short-single.xml",
                        "<rss version=\"2.0\"><channel><title>Short</title>" + items + "</channel></rss>",
                        "application/rss+xml");

    const auto result = sandbox.run({"ingest-single-feed", site.url("/short-single.xml")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "[+] Ingested: Short\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each page's skip line must appear exactly when its case expects no item.
        const bool skipped = has_line(result.err, "[!] no extractable content, skipping: " + site.url(c.path));
        EXPECT_EQ(skipped, c.content == nullptr) << result.err;
        // Stored pages keep their body text. The list items are joined by spaces, and the pre
        // block keeps its newline.
        EXPECT_EQ(item("content", site.url(c.path)), c.content == nullptr ? "<no item>" : c.content);
    }
    // The address inside the code-only page's script is stored nowhere.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM iocs WHERE value = '203.0.113.9'"), 0);
}

TEST_F(IngestE2e, PagesWithoutMainTextKeepTheirTextAndIndicators)
{
    FeedSite site;
    // Short pages: no container reaches the word threshold and the main text comes out empty.
    const std::string advisory = "<nav>Home</nav><article><h1>Feed item</h1><p>Block traffic to 203.0.113.31 now.</p>"
                                 "</article><footer>(c)</footer>";
    const std::string list = "<html><body><article><h1>Block these addresses</h1><ul><li>203.0.113.41</li>"
                             "<li>203.0.113.42</li></ul></article></body></html>";
    // Long pages: the main text starts at a teaser card, or finds no paragraph element.
    std::string teaser = "<html><body><header><article class=\"card\"><h3><a href=\"/x\">Other story</a></h3></article>"
                         "</header><main><div class=\"entry-content\">";
    std::string unbroken = "<html><body><article><h1>Loader notes</h1>";
    std::string teaser_text = "Other story";
    std::string unbroken_text = "Loader notes";
    // Builds eight 40-word paragraphs. The teaser text starts with the card title, and the
    // unbroken page separates its paragraphs with "<br><br>", while its stored text joins them
    // with single spaces.
    for (int i = 1; i <= 8; ++i) {
        const std::string words = numbered_words(40, "p" + std::to_string(i) + "w");
        teaser += "<p>" + words + "</p>";
        unbroken += (i > 1 ? "<br><br>" : "") + words;
        teaser_text += " " + words;
        unbroken_text += " " + words;
    }
    teaser += "</div></main></body></html>";
    unbroken += "</article></body></html>";
    site.server().serve("/short/advisory.html", advisory, "text/html");
    site.server().serve("/short/list.html", list, "text/html");
    site.server().serve("/long/teaser.html", teaser, "text/html");
    site.server().serve("/long/unbroken.html", unbroken, "text/html");
    const std::string advisory_url = site.url("/short/advisory.html");
    const std::string list_url = site.url("/short/list.html");
    site.server().serve("/short.xml",
                        fmt::format("<rss version=\"2.0\"><channel><title>Short</title>"
                                    "<item><title>Advisory</title><link>{}</link></item>"
                                    "<item><title>List</title><link>{}</link></item></channel></rss>",
                                    advisory_url, list_url),
                        "application/rss+xml");
    // For short pages the stored text includes the navigation "Home" and the footer "(c)".
    const std::string advisory_text = "Home Feed item Block traffic to 203.0.113.31 now. (c)";
    const std::string list_text = "Block these addresses 203.0.113.41 203.0.113.42";

    sandbox.write_work_file("short-feeds.yaml", yaml_list("feeds", {site.url("/short.xml")}));
    const auto feed_run = sandbox.run({"ingest", "--feeds", "short-feeds.yaml"});
    ASSERT_EQ(feed_run.status, 0) << feed_run.err;
    EXPECT_EQ(item("content", advisory_url), advisory_text);
    EXPECT_EQ(item("content", list_url), list_text);
    EXPECT_EQ(indicators(db_path(), advisory_url), std::vector<std::string>{"203.0.113.31"});
    EXPECT_EQ(indicators(db_path(), list_url), (std::vector<std::string>{"203.0.113.41", "203.0.113.42"}));

    // The single-article run stores the same text, and still reads no indicators.
    const std::string single_db = (sandbox.work_dir() / "single.db").string();
    struct Case {
        const char* path;
        std::string content;
    };
    const Case cases[] = {
        {"/short/advisory.html", advisory_text},
        {"/short/list.html", list_text},
        {"/long/teaser.html", teaser_text},
        {"/long/unbroken.html", unbroken_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each page goes into the same single-article store.
        const auto result = sandbox.run({"--db", single_db, "ingest-single", site.url(c.path)});
        ASSERT_EQ(result.status, 0) << result.err;
        SQLite::Database store(single_db);
        SQLite::Statement query(store, "SELECT content FROM items WHERE item_url = ?1");
        query.bind(1, site.url(c.path));
        ASSERT_TRUE(query.executeStep());
        EXPECT_EQ(query.getColumn(0).getString(), c.content);
    }
    SQLite::Database store(single_db);
    // The single-article runs stored no indicators from any of the four pages.
    EXPECT_EQ(store.execAndGet("SELECT COUNT(*) FROM iocs").getInt64(), 0);
}

TEST_F(IngestE2e, APageThatParsesToNoElementIsStoredAndTheRunGoesOn)
{
    FeedSite site;
    // The parser builds no root element for these five bytes.
    site.server().serve("/tiny/broken.html", "</l</", "text/html");
    site.server().serve("/tiny/story.html", FeedSite::article_page("After the broken page", 70), "text/html");
    const std::string broken = site.url("/tiny/broken.html");
    const std::string story = site.url("/tiny/story.html");
    site.server().serve("/tiny.xml",
                        fmt::format("<rss version=\"2.0\"><channel><title>Tiny</title>"
                                    "<item><title>Broken</title><link>{}</link></item>"
                                    "<item><title>Story</title><link>{}</link></item></channel></rss>",
                                    broken, story),
                        "application/rss+xml");
    sandbox.write_work_file("tiny-feeds.yaml", yaml_list("feeds", {site.url("/tiny.xml")}));

    const auto result = sandbox.run({"ingest", "--feeds", "tiny-feeds.yaml"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 2);
    // The item keeps the title from the feed.
    EXPECT_EQ(item("title", broken), "Broken");
    // Its content is the empty string, not NULL.
    EXPECT_EQ(item("content", broken), "");
    // The next article of the feed was still stored in full.
    EXPECT_NE(item("content", story).find("word70"), std::string::npos);
}

} // namespace
} // namespace vorna::testing
