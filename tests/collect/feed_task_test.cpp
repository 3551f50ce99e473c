/*
 * Tests the steps that turn one feed into stored items: naming the source, choosing the article
 * text and the article's own part of a page, opening the store, sharing a byte budget for page
 * parsing, and deduplicating feed URLs. Table-driven cases check the plain functions, with
 * no_network as the fetcher so that any request fails the test. The store and budget tests run
 * collect_feed against a local feed site or fixture server and a temporary store, then read the
 * shared FeedRunTally. These tests clear proxy settings first, so the outside environment does not
 * change where requests go.
 */
#include "collect/feed_task.h"

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "collect/feed_run.h"
#include "collect/ingest_runs.h"
#include "ioc_scan/article_scan.h"
#include "support/feed_site.h"
#include "support/fixture_server.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"
#include "support/text_builders.h"
#include "web/url.h"

namespace vorna::collect {
namespace {

using testing::numbered_words;

// Gives the pick functions a fetcher that records a test failure for each URL it is asked for and
// returns an error. A case that should be decided from the given page alone therefore fails loudly
// if it fetches.
GetFunction no_network()
{
    return [](const std::string& url) -> Result<http::Response> {
        ADD_FAILURE() << "unexpected request " << url;
        return fail("no network");
    };
}

TEST(FeedSourceName, TitleElseUrlWithThePublisherOverride)
{
    struct Case {
        const char* name;
        std::optional<std::string> title;
        std::string feed_url;
        std::string expected;
    };
    // A present title wins even when empty. With no title, the feed URL's host picks the
    // publisher's display name, or else the URL itself is the name. A title is read as a URL only
    // with a lower-case scheme, and one that parses to the publisher's host gives the display
    // name. "http title" does not parse, so the feed URL's host decides instead.
    const Case cases[] = {
        {"ordinary title", "Threat News", "https://www.infosecurity-magazine.com/rss/news/", "Threat News"},
        {"no title on the publisher's host", std::nullopt, "https://www.infosecurity-magazine.com/rss/news/",
         "Infosecurity Magazine"},
        {"no title elsewhere", std::nullopt, "https://news.example/feed", "https://news.example/feed"},
        {"empty title", "", "https://www.infosecurity-magazine.com/rss/", ""},
        {"title that is a publisher URL", "https://infosecurity-magazine.com", "https://feeds.example/x", "Infosecurity Magazine"},
        {"title that is no URL falls back to the feed URL's host", "http title", "https://infosecurity-magazine.com/rss",
         "Infosecurity Magazine"},
        {"title that is no URL elsewhere", "http title", "https://news.example/rss", "http title"},
        {"upper-case scheme is not a URL name", "HTTPS://infosecurity-magazine.com", "https://news.example/", "HTTPS://infosecurity-magazine.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the title is set, so the name depends on the title and the feed URL alone.
        ParsedFeed feed;
        feed.title = c.title;
        EXPECT_EQ(feed_source_name(feed, c.feed_url), c.expected);
    }
}

TEST(PickArticleText, ChoosesBetweenExtractors)
{
    const std::string p30a = numbered_words(30, "alpha");
    const std::string p30b = numbered_words(30, "beta");
    const std::string p29b = numbered_words(29, "beta");
    const std::string p5a = numbered_words(5, "alphaword");
    const std::string p5b = numbered_words(5, "betawords");
    // Ten words in the site rule's container, well below the 60 that the first cases show the
    // extractor's text must reach.
    const std::string site_page =
        "<div class=\"td-post-content\"><p>" + p5a + "</p><p>" + p5b + "</p></div>";
    struct Case {
        const char* name;
        std::string link;
        std::string page;
        // Passed last to pick_article_text_with. The cases show that only with it set does a short
        // site-rule page keep the extractor's text.
        bool window;
        std::string expected;
    };
    // The separator shows which path won: the article extractor joins pieces with one line feed,
    // the main-text path with a blank line. With 30 + 29 = 59 words the extractor's text is too
    // short, so the main text is taken. A short page with no main text keeps its whole-page text,
    // nav included. A non-URL link with no main text gives an empty string.
    const Case cases[] = {
        {"60 words are kept", "https://news.example/a", "<article><p>" + p30a + "</p><p>" + p30b + "</p></article>",
         false, p30a + "\n" + p30b},
        {"59 words give way to the main text", "https://news.example/a",
         "<article><p>" + p30a + "</p><p>" + p29b + "</p></article>", false, p30a + "\n\n" + p29b},
        {"a link that is no URL takes the main text", "not a link",
         "<article><p>" + p30a + "</p><p>" + p30b + "</p></article>", false, p30a + "\n\n" + p30b},
        {"site-rule page in the feed run: main text", "https://cybersecuritynews.com/a/", site_page, false,
         p5a + "\n\n" + p5b},
        {"site-rule page in the window run: the extractor's text", "https://cybersecuritynews.com/a/", site_page, true,
         p5a + " " + p5b},
        {"the same page by address: main text", "http://198.51.100.4/a/", site_page, true, p5a + "\n\n" + p5b},
        {"an empty page gives empty text", "https://news.example/a", "", false, ""},
        {"a short page without main text keeps the page's text", "https://news.example/a",
         "<nav>Home</nav><article><p>Block traffic to 203.0.113.31 now.</p></article>", false,
         "Home Block traffic to 203.0.113.31 now."},
        {"a page of blanks stays empty", "https://news.example/a", "<html><body> \n <p> </p></body></html>", false, ""},
        {"no URL, no article step: nothing to keep", "not a link",
         "<article><p>Block traffic to 203.0.113.31 now.</p></article>", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pick_article_text_with(c.link, c.page, no_network(), c.window), c.expected);
    }
}

TEST(PickArticleText, ResearchHostTakesTheSummarySection)
{
    // The page yields no main text, so the text is weak and the AMP variants are tried first.
    const std::string page = "<p>Executive Summary</p><p>First. Second.</p><p>Third. Fourth.</p><p>Fifth.</p>";
    // Records every URL asked for and answers each with a 404, so the result must come from the
    // given page.
    std::vector<std::string> requests;
    const GetFunction not_found = [&requests](const std::string& url) -> Result<http::Response> {
        requests.push_back(url);
        http::Response response;
        response.status = 404;
        return response;
    };
    // The two paragraphs after the Executive Summary heading are kept and joined by a space. The
    // paragraph holding Fifth. is left out.
    EXPECT_EQ(pick_article_text_with("https://unit42.paloaltonetworks.com/x/", page, not_found, false),
              "First. Second. Third. Fourth.");
    // Exactly three fetches are made, each answered 404, before the page's own text is used.
    EXPECT_EQ(requests.size(), 3u);
}

TEST(PickArticle, ReadsTheArticlesOwnPartOfThePageForIndicators)
{
    // 70 words is above the 60 the text cases need, so the article container supplies the text.
    const std::string prose = "<p>" + numbered_words(70) + "</p>";
    const std::string sentence = "<p>We see mass scanning of file transfer servers from the addresses below.</p>";
    struct Case {
        const char* name;
        std::string page;
        std::vector<std::string> in_page;     ///< values the article's part shows: the article's
        std::vector<std::string> not_in_page; ///< values it must leave out: none of the article's
    };
    const std::vector<Case> cases = {
        {"the container the article text came from",
         "<nav>10.1.1.1</nav><article>" + prose +
             "<table><tr><td>10.1.1.2</td></tr></table></article><footer>10.1.1.3</footer>",
         {"10.1.1.2"},
         {"10.1.1.1", "10.1.1.3"}},
        {"the main text's root on a short page, whose text is the whole page",
         "<nav>10.2.2.1</nav><article><p>Block this address now, please.</p><ul><li>10.2.2.2</li></ul></article>",
         {"10.2.2.2"},
         {"10.2.2.1"}},
        {"a script inside a block: seen nowhere, held by the text",
         "<article><p>Short note only.</p><div><script>var c2 = '10.3.3.1'; var z = '10.3.3.2';</script></div>"
         "<p>The second host 10.3.3.2 is named here.</p></article>",
         {"10.3.3.2"},
         {"10.3.3.1"}},
        {"a menu and a footer beside the post, no article element",
         "<div id=\"page\"><div class=\"menu\"><a href=\"/\">Home</a> Mirror 10.4.4.1</div><div class=\"post\">"
         "<h1>Advisory</h1>" +
             sentence +
             "<ul><li>10.4.4.2</li></ul></div><div class=\"site-footer\">(c) Lab, mirror 10.4.4.3</div></div>",
         {"10.4.4.2"},
         {"10.4.4.1", "10.4.4.3"}},
        {"comments, widgets, related posts, a share bar and a cookie notice inside the content element",
         "<div id=\"content\"><div class=\"post\">" + prose +
             "<table><tr><td>10.5.5.1</td></tr></table><div class=\"share-buttons\"><a "
             "href=\"https://social.example/share?u=a\">Share this post</a></div><div class=\"related-posts\"><ul>"
             "<li><a href=\"/b/\">Scans from 10.5.5.5</a></li><li><a href=\"https://www.news.example/c/\">Mirror "
             "10.5.5.6 is back</a></li></ul></div></div>"
             "<div id=\"comments\"><div class=\"comment-body\">We saw 10.5.5.2 too</div></div>"
             "<div class=\"widget\">Recent: scanner 10.5.5.3</div>"
             "<div class=\"cookie-notice\" role=\"dialog\">We use cookies 10.5.5.4</div></div>",
         {"10.5.5.1"},
         {"10.5.5.2", "10.5.5.3", "10.5.5.4", "10.5.5.5", "10.5.5.6"}},
        {"a sidebar inside main, and one the page also shows in the article",
         "<main><div class=\"post\">" + sentence +
             "<pre>10.6.6.1\n10.6.6.2</pre><p>Also 10.6.6.4.</p></div><div class=\"sidebar\">Popular: 10.6.6.3 "
             "10.6.6.4</div><aside>More 10.6.6.5</aside></main>",
         {"10.6.6.1", "10.6.6.2", "10.6.6.4"},
         {"10.6.6.3", "10.6.6.5"}},
        {"a wrapper named for its sidebar holds the article",
         "<div class=\"menu\">Home 10.7.7.1</div><div class=\"content-sidebar-wrap\"><div class=\"post\">" + prose +
             "<ul><li>10.7.7.2</li></ul></div><div class=\"sidebar\">Trending 10.7.7.3</div></div>",
         {"10.7.7.2"},
         {"10.7.7.1", "10.7.7.3"}},
        {"a short Chinese article in such a wrapper",
         "<div class=\"menu\">首页 10.9.9.1</div><div class=\"content-sidebar-wrap\">"
         "<div class=\"post\"><h1>文件传输服务器遭大规模扫描</h1>"
         "<p>自周一以来，我们观察到针对文件传输服务器的大规模扫描。</p>"
         "<ul><li>10.9.9.2</li></ul></div><div class=\"sidebar\"><p>热门：10.9.9.3</p></div></div>",
         {"10.9.9.2"},
         {"10.9.9.1", "10.9.9.3"}},
        {"names that are no part of a site: builder widgets, topics, highlighted comments, the post's header",
         "<div id=\"content\"><article class=\"post tag-cookies category-social-media\"><header "
         "class=\"entry-header\"><h1>Note on 10.8.8.1</h1></header><div class=\"elementor-widget "
         "elementor-widget-text-editor\"><div class=\"elementor-widget-container\">" +
             prose +
             "<p>Seen 10.8.8.2</p></div></div><pre><code><span class=\"token comment\"># C2 10.8.8.3</span>"
             "</code></pre><div class=\"card\"><div class=\"card-header\">Host 10.8.8.4</div></div></article>"
             "</div>",
         {"10.8.8.1", "10.8.8.2", "10.8.8.3", "10.8.8.4"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The page is wrapped in html and body so that each case is a whole document.
        const auto picked = pick_article_with("https://news.example/a/", "<html><body>" + c.page + "</body></html>",
                                              no_network(), false);
        // pick_article_with must choose the same text as pick_article_text_with. It adds the page
        // view that the rest of the loop reads.
        EXPECT_EQ(picked.text, pick_article_text_with("https://news.example/a/",
                                                      "<html><body>" + c.page + "</body></html>", no_network(), false));
        // Every case expects a page view, and ASSERT stops the case before a missing one is
        // dereferenced.
        ASSERT_TRUE(picked.page);
        const auto& shown = picked.page->shown();
        for (const auto& value : c.in_page) {
            EXPECT_NE(shown.find(value), std::string::npos) << value << " in " << shown;
            EXPECT_FALSE(picked.page->off_article(value)) << value;
        }
        for (const auto& value : c.not_in_page) {
            EXPECT_EQ(shown.find(value), std::string::npos) << value << " in " << shown;
            // The stored text may hold it (a short page stores the whole page's text); it is
            // still none of the article's.
            if (picked.text.find(value) != std::string::npos) {
                EXPECT_TRUE(picked.page->off_article(value)) << value;
            }
        }
        std::vector<std::string> hits;
        for (const auto& hit : picked.page->hits()) {
            hits.push_back(hit.value);
        }
        std::sort(hits.begin(), hits.end());
        EXPECT_EQ(hits, c.in_page);
        // The item's rows are the article's values alone, wherever the stored text has them.
        const auto page = picked.indicators();
        ASSERT_NE(page.text_rows, nullptr);
        std::vector<std::string> rows;
        for (const auto& row : *page.text_rows) {
            rows.push_back(row.value);
        }
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.in_page);
    }
}

TEST(FeedRunsOpenTheStore, AStoreWhoseSchemaScriptFailsIsNotUsed)
{
    testing::ScopedEnv env;
    env.clear_proxies();
    testing::TempStore store;
    // An index name taken by a table: the schema script stops there on every open.
    ASSERT_TRUE(store.connection().exec("DROP INDEX idx_artifacts_kind; CREATE TABLE idx_artifacts_kind(x);"));
    // The exact SQLite error text that both entry points must report.
    constexpr std::string_view REFUSAL = "there is already a table named idx_artifacts_kind";
    testing::FeedSite site;
    const std::string feed = site.good_feeds()[0];
    auto client = build_ingest_client(30);
    ASSERT_TRUE(client) << client.error().message;

    // Shared with the task and read after collect_feed returns. Its counters are atomics, read
    // with load().
    const auto tally = std::make_shared<FeedRunTally>();
    ::testing::internal::CaptureStderr();
    // The last argument is the page budget, left null here. collect_feed runs on this thread and
    // returns once the feed is done.
    collect_feed(FeedTask{feed, store.path(), Permit(), *client, {}, now_utc(), std::nullopt, tally, nullptr});
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The failed open is counted once, and no item write happens.
    EXPECT_EQ(tally->unopened_stores.load(), 1u);
    EXPECT_EQ(tally->item_writes.load(), 0u);
    // The ingest-all log line names the store path and repeats SQLite's reason word for word.
    EXPECT_NE(err.find("[ingest-all] SQLite open failed for " + store.path() + ": " + std::string(REFUSAL)),
              std::string::npos)
        << err;

    ::testing::internal::CaptureStdout();
    // The single-feed path must fail with the bare refusal as its message, without the path.
    const auto single = run_ingest_single_feed(store.path(), **client, feed);
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().message, REFUSAL);

    // Neither path put an item in the broken store.
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM items"), 0);
}

TEST(FeedTaskPageBudget, APageIsParsedOnlyWithItsShareOfTheRunsBudgetAndGivesItBack)
{
    testing::ScopedEnv env;
    env.clear_proxies();
    testing::TempStore store;
    testing::FeedSite site;
    const std::string feed = site.good_feeds()[0];
    auto client = build_ingest_client(30);
    ASSERT_TRUE(client) << client.error().message;

    // Every page is larger than this budget, so it waits until nothing else is taken.
    const auto budget = ByteBudget::create(1);
    // This lease takes the whole one-byte budget, as another page's share would.
    BudgetLease other_page = budget->take(1);
    const auto tally = std::make_shared<FeedRunTally>();
    ::testing::internal::CaptureStdout();
    // collect_feed runs on its own thread so that this thread can watch the budget and release the
    // lease.
    std::thread task([&] {
        collect_feed(FeedTask{feed, store.path(), Permit(), *client, {}, now_utc(), std::nullopt, tally, budget});
    });
    // Spins until the task is queued on the budget. The write count also ends the spin if the task
    // wrote an item without waiting, so the next check fails instead of the test hanging.
    while (budget->waiting() != 1 && tally->item_writes.load() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(tally->item_writes.load(), 0u);
    // Freeing the other share leaves nothing taken, and only then may the oversized page go ahead.
    other_page.release();
    task.join();
    ::testing::internal::GetCapturedStdout();

    EXPECT_GT(tally->item_writes.load(), 0u);
    EXPECT_EQ(tally->failed_writes.load(), 0u);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM items"), static_cast<std::int64_t>(tally->item_writes.load()));
    // Every lease the task took was given back, and no one is left waiting.
    EXPECT_EQ(budget->taken(), 0u);
    EXPECT_EQ(budget->waiting(), 0u);
}

TEST(FeedTaskPageBudget, AVendorReportsAmpPageIsParsedWithinTheBudgetAndNothingIsHeldWhileItWaits)
{
    testing::ScopedEnv env;
    env.clear_proxies();
    testing::TempStore store;
    testing::FixtureServer server;
    // Requests go through the fixture server as an HTTP proxy, so the research host's URLs are
    // answered locally.
    env.set("http_proxy", server.base_url());
    const std::string host = "unit42.paloaltonetworks.com";
    // The first page holds only an empty app div and a script. It gives no article text, so the
    // AMP variant is fetched.
    const std::string first = "<html><body><div id=\"app\"></div><script>var cfg = {a: 1};</script></body></html>";
    const std::string summary =
        "The loader reached 40 firms. It used signed drivers. It hid in updates. It stole keys.";
    server.serve("/report/", first, "text/html", 200, host);
    server.serve("/report/amp/",
                 "<html amp><body><article><h2>Executive Summary</h2><p>" + summary +
                     "</p><h2>Indicators</h2><ul><li>198.51.100.80</li></ul></article></body></html>",
                 "text/html", 200, host);
    server.serve("/vendor.xml",
                 "<rss version=\"2.0\"><channel><title>Research</title><item><title>Loader</title><link>http://" +
                     host + "/report/</link></item></channel></rss>",
                 "application/rss+xml");
    auto client = build_ingest_client(30);
    ASSERT_TRUE(client) << client.error().message;

    // The first page fits beside another page's share; with its AMP page it does not.
    constexpr std::size_t OTHER_PAGE = 1000;
    // With 1000 of first.size() + 1000 taken, exactly first.size() bytes remain: room for the
    // first page's share and no more.
    const auto budget = ByteBudget::create(first.size() + OTHER_PAGE);
    BudgetLease other_page = budget->take(OTHER_PAGE);
    const auto tally = std::make_shared<FeedRunTally>();
    ::testing::internal::CaptureStdout();
    std::thread task([&] {
        collect_feed(FeedTask{
            server.url("/vendor.xml"), store.path(), Permit(), *client, {}, now_utc(), std::nullopt, tally, budget});
    });
    while (budget->waiting() != 1 && tally->item_writes.load() == 0) {
        std::this_thread::yield();
    }
    const std::size_t written_before_the_share = tally->item_writes.load();
    // Read before the release: if the task still held its first page's share while waiting, taken
    // would be above 1000.
    const std::size_t taken_while_waiting = budget->taken();
    other_page.release();
    task.join();
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(written_before_the_share, 0u);
    EXPECT_EQ(taken_while_waiting, OTHER_PAGE) << "the first page's share is given back while the task waits";
    EXPECT_EQ(tally->failed_writes.load(), 0u);
    // The stored content is the summary paragraph alone, without the Indicators heading or list.
    EXPECT_EQ(store.text("SELECT content FROM items"), summary);
    // The indicator comes from the AMP page's list, the only place it appears.
    EXPECT_EQ(store.texts("SELECT value FROM iocs"), std::vector<std::string>{"198.51.100.80"});
    EXPECT_EQ(budget->taken(), 0u);
}

TEST(DedupeFeeds, ExactCopiesThenHostAndPath)
{
    // Exact copies are removed first, then URLs that share a host and path. Host comparison
    // ignores case, and the scheme and query are not part of the key. Strings that do not parse
    // are deduplicated only as exact copies.
    const auto result = dedupe_feed_urls({"https://news.example/feed", "https://news.example/feed",
                                          "http://NEWS.example/feed?x=1", "not a url", "not a url"});
    // kept holds each first occurrence in input order, and exact_dupes lists the later copies.
    EXPECT_EQ(result.kept, (std::vector<std::string>{"https://news.example/feed", "not a url"}));
    EXPECT_EQ(result.exact_dupes, (std::vector<std::string>{"https://news.example/feed", "not a url"}));
    EXPECT_EQ(result.host_path_dupes, (std::vector<std::string>{"http://NEWS.example/feed?x=1"}));

    struct Case {
        const char* name;
        std::vector<std::string> feeds;
        std::size_t kept;
    };
    // A trailing blank defeats the exact match but still parses to the same host and path. A
    // missing path counts as /, while /f and /f/ stay distinct.
    const Case cases[] = {
        {"a trailing blank is no exact copy but the same host and path", {"https://a.example/f", "https://a.example/f "}, 1},
        {"a trailing slash is another path", {"https://a.example/f/", "https://a.example/f"}, 2},
        {"no path is the single slash", {"https://a.example", "https://a.example/"}, 1},
        {"port, user and fragment are not part of the key", {"https://a.example/f", "https://u@a.example:8443/f#x"}, 1},
        {"an empty list", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dedupe_feed_urls(c.feeds).kept.size(), c.kept);
    }
}

TEST(SiteRootUrl, SchemeHostAndSlash)
{
    // The root keeps a lower-cased scheme and the host, drops the port, path, query and fragment,
    // and ends in a slash.
    EXPECT_EQ(site_root_url(*parse_link("HTTPS://news.example:8443/a/b?q=1#f"), "x"), "https://news.example/");
    EXPECT_EQ(site_root_url(std::nullopt, "x"), std::nullopt);
}

} // namespace
} // namespace vorna::collect
