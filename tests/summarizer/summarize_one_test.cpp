/*
 * Tests how the summarizer routes a page to a publisher cleaner by URL host, and how
 * summarize_item and run_summarize_one apply that choice. publisher_of runs the host predicates in
 * the same order as the run, so the first one that matches decides. The summarize_item tests pin
 * down what each publisher path returns for given raw text. The fixture class inserts rows into a
 * temporary store so run_summarize_one can be checked for the summary it stores, the line it
 * prints, and its failures.
 */
#include "summarizer/summarize_one.h"

#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "support/summary_options.h"
#include "support/temp_store.h"

namespace vorna::summarizer {
namespace {

using testing::SUMMARY_OPTIONS;

/// The cleaner a URL gets, tested in the run's order.
std::string publisher_of(const std::string& url)
{
    const auto host = web_host(url);
    // A host matching two predicates would get the one tested first, so this order must stay the
    // same as the run's.
    if (is_takeaway_blog_host(host)) {
        return "takeaway";
    }
    if (is_threat_report_host(host)) {
        return "threat";
    }
    if (is_vulnerability_blog_host(host)) {
        return "vulnerability";
    }
    if (is_detection_vendor_host(host)) {
        return "detection";
    }
    if (is_agency_host(host)) {
        return "agency";
    }
    if (is_vendor_blog_host(host)) {
        return "vendor";
    }
    if (is_news_site_host(host)) {
        return "news";
    }
    if (is_lab_blog_host(host)) {
        return "lab";
    }
    return "general";
}

TEST(SummarizeOneHosts, PicksThePublisherByHost)
{
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"https://therecord.media/ransomware-story", "news"},
        {"https://THERECORD.MEDIA/story", "news"},
        {"https://www.therecord.media/story", "general"},
        {"https://securelist.com/apt-report/1234/", "lab"},
        {"https://unit42.paloaltonetworks.com/loader/", "takeaway"},
        {"https://Unit42.PaloAltoNetworks.com/loader/", "takeaway"},
        {"https://blog.unit42.paloaltonetworks.com/loader/", "general"},
        {"https://fortinet.com/blog", "threat"},
        {"https://www.fortinet.com/blog/threat-research/botnet", "threat"},
        {"https://FortiGuard.Fortinet.com/threat-signal-report/1", "threat"},
        {"https://notfortinet.com/blog", "general"},
        {"https://googleprojectzero.blogspot.com/2024/01/post.html", "vulnerability"},
        {"https://socprime.com/blog/loader/", "detection"},
        {"https://www.socprime.com/blog/loader/", "general"},
        {"https://cisa.gov/news-events/news/x", "agency"},
        {"https://www.cisa.gov/news-events/news/x", "agency"},
        {"https://WWW.CISA.GOV/x", "agency"},
        {"https://sub.cisa.gov/x", "general"},
        {"https://akamai.com/blog/security-research/x", "vendor"},
        {"https://www.akamai.com/blog/security-research/x", "vendor"},
        {"https://user@therecord.media:8443/x?y#z", "news"},
        {"http://192.0.2.10/story", "general"},
        {"http://[2001:db8::1]/story", "general"},
        {"not a url", "general"},
        {"", "general"},
        {"/relative/path", "general"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(publisher_of(c.url), c.expected);
    }
}

TEST(SummarizeItem, TakesVendorResearchTextWholeUpTo2000Bytes)
{
    const std::string url = "https://unit42.paloaltonetworks.com/loader/";
    // 1 + 1998 + 1 = 2000 bytes, so without a takeaway heading the text comes back whole,
    // untrimmed and still within the limit.
    const std::string whole = " " + std::string(1998, 'a') + "\n";
    EXPECT_EQ(summarize_item("T", url, whole, SUMMARY_OPTIONS), whole);
    const std::string takeaway =
        "The Takeaway\n\nAttackers used a loader against banks.\n\nOverview\n\n" + std::string(2000, 'b');
    // With a takeaway heading, only the block after it is returned and the long later paragraph is
    // ignored.
    EXPECT_EQ(summarize_item("T", url, takeaway, SUMMARY_OPTIONS), "Attackers used a loader against banks.");
    // Whitespace-only text gives an empty summary.
    EXPECT_EQ(summarize_item("T", url, " \n\n \n", SUMMARY_OPTIONS), "");
}

TEST(SummarizeItem, StoresTheAdvisoryAsItComes)
{
    // Empty advisory text stays empty; otherwise the body after the title line is stored with its
    // sentences in page order.
    EXPECT_EQ(summarize_item("T", "https://www.cisa.gov/x", "", SUMMARY_OPTIONS), "");
    EXPECT_EQ(summarize_item("T", "https://www.cisa.gov/x", "Title\nOne. Two. Three.", SUMMARY_OPTIONS),
              "One. Two. Three.");
}

TEST(SummarizeItem, NarrowsThreatReportsToTheArticle)
{
    const std::string url = "https://www.fortinet.com/blog/threat-research/x";
    // The sidebar is dense with threat words, so it would surface if the text were not first
    // narrowed to the article.
    const std::string before = "<p>Sidebar: other malware campaign attack by threat actors seen in the wild lately.</p>"
                               "<p>More sidebar malware campaign attack by threat actors seen in the wild.</p>";
    const std::string article = "<p>Attackers observed in the campaign used malware against many device owners.</p>"
                                "<p>They kept access through a startup entry and a service.</p>"
                                "<p>The operators changed servers every week.</p>";
    // The sidebar never shows: the summary is made of the article's three paragraphs alone.
    const std::string expected = "They kept access through a startup entry and a service. The operators changed servers "
                                 "every week. Attackers observed in the campaign used malware against many device owners.";
    // An h2 whose text equals the item title marks where the article begins; the expected order
    // differs from page order because the summary ranks sentences.
    EXPECT_EQ(summarize_item("Botnet Title", url, before + "<h2>Botnet Title</h2>" + article, SUMMARY_OPTIONS),
              expected);
    // Without the title, the text starts at the main element even when its tag is in capitals.
    EXPECT_EQ(summarize_item("Absent", url, before + "<MAIN>" + article + "</MAIN>", SUMMARY_OPTIONS), expected);
}

TEST(SummarizeItem, CleansNewsTextBeforeSummarising)
{
    // The byline, the social link and the Top Stories marker are what the news cleaner removes
    // here.
    const std::string text = "By\nJane Doe\nThe gang stole records from the chain.\nFacebook\n"
                             "Officials restored systems on Friday.\nTop Stories\nOther story text here.";
    EXPECT_EQ(summarize_item("", "https://therecord.media/x", text, SUMMARY_OPTIONS),
              "The gang stole records from the chain. Officials restored systems on Friday.");
    // Another host keeps the byline and the trailing links.
    EXPECT_EQ(summarize_item("", "https://www.therecord.media/x", text, SUMMARY_OPTIONS),
              "Jane Doe\nThe gang stole records from the chain. Officials restored systems on Friday. Top Stories\n"
              "Other story text here.");
}

// Gives each test a fresh temporary store. Every inserted item starts with summary old, so a test
// can tell whether run_summarize_one overwrote it.
class RunSummarizeOneTest : public ::testing::Test {
protected:
    std::int64_t insert(const std::string& url, const std::optional<std::string>& content,
                        const std::optional<std::string>& title = std::nullopt)
    {
        // ?1 to ?3 bind the item URL, the title and the content; source, source URL and summary
        // are fixed values.
        SQLite::Statement insert(m_store.connection().db(),
                                 "INSERT INTO items(source, source_url, item_url, title, content, summary) "
                                 "VALUES ('s', 'https://feed.example/', ?1, ?2, ?3, 'old')");
        insert.bind(1, url);
        // Calling bind with no value stores SQL NULL, which is how a missing title or content
        // reaches the row.
        title ? insert.bind(2, *title) : insert.bind(2);
        content ? insert.bind(3, *content) : insert.bind(3);
        insert.exec();
        // The new row's id, which the tests pass to run_summarize_one.
        return m_store.connection().last_insert_rowid();
    }

    // Owns the temporary database; its path is what run_summarize_one opens.
    testing::TempStore m_store;
};

TEST_F(RunSummarizeOneTest, StoresTheSummaryAndReportsTheId)
{
    const auto id = insert("https://news.example/a", "Opening sentence here.\n\nSecond one follows here.");
    ::testing::internal::CaptureStdout();
    const auto status = run_summarize_one(m_store.path(), id);
    const std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status) << status.error().message;
    // On success the run prints exactly one line naming the item id.
    EXPECT_EQ(output, "[summaries] item " + std::to_string(id) + " summarized.\n");
    // The two paragraphs come back in reverse order, so stored summaries are ranked, not copied.
    EXPECT_EQ(m_store.text("SELECT summary FROM items WHERE id = " + std::to_string(id)),
              "Second one follows here. Opening sentence here.");
}

TEST_F(RunSummarizeOneTest, StoresAnEmptySummaryToo)
{
    // A non-URL with NULL content still succeeds and replaces old with an empty summary.
    const auto id = insert("not a url", std::nullopt);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(run_summarize_one(m_store.path(), id));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_store.text("SELECT summary FROM items WHERE id = " + std::to_string(id)), "");
}

TEST_F(RunSummarizeOneTest, UnknownIdFailsAndWritesNothing)
{
    insert("https://news.example/a", "Some text. More text.");
    ::testing::internal::CaptureStdout();
    // An unknown id prints nothing, returns an error naming the id, and leaves the existing row's
    // old summary untouched.
    const auto status = run_summarize_one(m_store.path(), 999);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "no item with id 999");
    EXPECT_EQ(m_store.scalar("SELECT COUNT(*) FROM items WHERE summary = 'old'"), 1);
}

TEST_F(RunSummarizeOneTest, UnopenableStoreFails)
{
    // A path inside a directory that does not exist makes the store impossible to open, so the
    // call fails.
    const auto status = run_summarize_one((m_store.dir().path() / "missing" / "ti.db").string(), 1);
    EXPECT_FALSE(status);
}

} // namespace
} // namespace vorna::summarizer
