// End-to-end runs of the built program on input that tries to mislead it: dates beyond what
// a time stamp holds and text that would drive the terminal.

#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "support/cli_runner.h"
#include "support/feed_site.h"

namespace vorna::testing {

namespace {

class HostileInputE2e : public ::testing::Test {
protected:
    void SetUp() override { sandbox.write_default_config(); }

    std::string db_path() const { return (sandbox.work_dir() / "ti.db").string(); }

    /// One text column of every item, in item URL order; NULL shows as "<null>".
    std::vector<std::string> column(const std::string& expression) const
    {
        SQLite::Database db(db_path());
        SQLite::Statement query(db, "SELECT IFNULL(" + expression + ", '<null>') FROM items ORDER BY item_url");
        std::vector<std::string> values;
        while (query.executeStep()) {
            values.push_back(query.getColumn(0).getString());
        }
        return values;
    }

    CliSandbox sandbox;
};

TEST_F(HostileInputE2e, FarDatesCountAsAbsentAndRetentionKeepsTheItems)
{
    FeedSite site;
    const std::vector<std::string> dates = {"Mon, 01 Jan 0001 00:00:00 GMT", "Sat, 01 Jan 1600 00:00:00 GMT",
                                            "Mon, 01 Jan 2300 00:00:00 GMT", "Fri, 31 Dec 9999 23:59:59 -0500"};
    std::string items;
    for (std::size_t i = 0; i < dates.size(); ++i) {
        const std::string path = "/far/" + std::to_string(i) + ".html";
        site.server().serve(path, FeedSite::article_page("Far " + std::to_string(i), 60), "text/html");
        items += "<item><title>Far " + std::to_string(i) + "</title><link>" + site.url(path) + "</link><pubDate>" +
                 dates[i] + "</pubDate></item>";
    }
    site.server().serve("/far.xml",
                        "<rss version=\"2.0\"><channel><title>Far Dates</title>" + items + "</channel></rss>",
                        "application/rss+xml");
    site.server().serve("/far/page.html",
                        "<html><head><meta property=\"article:published_time\" content=\"4048-06-01T00:00:00Z\">"
                        "</head><body><article><p>A page from the far future tells of a breach at a port operator "
                        "and of the loader that was used there.</p></article></body></html>",
                        "text/html");

    const auto feed = sandbox.run({"ingest-single-feed", site.url("/far.xml")});
    ASSERT_EQ(feed.status, 0) << feed.err;
    const auto page = sandbox.run({"ingest-single", site.url("/far/page.html")});
    ASSERT_EQ(page.status, 0) << page.err;

    // Without a readable date a feed item takes the run time; the page keeps none, so its
    // first sight counts.
    const std::vector<std::string> first_seen = column("first_seen_at");
    ASSERT_EQ(first_seen.size(), 5U);
    EXPECT_EQ(column("published_at"),
              (std::vector<std::string>{first_seen[0], first_seen[1], first_seen[2], first_seen[3], "<null>"}));

    const auto retained = sandbox.run({"retain"});
    ASSERT_EQ(retained.status, 0) << retained.err;
    EXPECT_EQ(column("is_junk"), (std::vector<std::string>(5, "0")));
}

/// True when the text holds a byte that a terminal takes as a control (all but tab and line feed).
bool has_raw_control(const std::string& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f) {
            return true;
        }
    }
    // C1 controls in UTF-8.
    return text.find("\xC2\x9B") != std::string::npos || text.find("\xC2\x85") != std::string::npos;
}

TEST_F(HostileInputE2e, TextFromTheNetworkNeverReachesTheTerminalRaw)
{
    FeedSite site;
    const std::string raw_title = "\x1b]0;PWNED\x07\x1b[2J";
    const std::string shown_title = "\\x1b]0;PWNED\\x07\\x1b[2J";
    site.server().serve("/evil/1.html", FeedSite::article_page("Evil one", 60), "text/html");
    site.server().serve(
        "/evil.json",
        R"({"version":"https://jsonfeed.org/version/1.1","title":"\u001b]0;PWNED\u0007\u001b[2J",)"
        R"("items":[{"id":"1","url":")" +
            site.url("/evil/1.html") +
            R"(","title":"\u001b[31mRed\r\nForged line\u009b2J","authors":[{"name":"Mal\u0007lory"}]}]})",
        "application/feed+json");
    site.server().serve(
        "/evil/page.html",
        "<html><head><meta property=\"og:title\" content=\"Page \x1b[1A\x1b[2K\"></head><body><article><p>"
        "A page whose title would move the cursor up and wipe the line before it, if printed raw to a "
        "terminal.</p></article></body></html>",
        "text/html");
    sandbox.write_work_file("evil-feeds.yaml", "feeds:\n  - \"" + site.url("/evil.json") + "\"\n");

    const auto all = sandbox.run({"ingest", "--feeds", "evil-feeds.yaml"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("[ingest-all] " + shown_title + "\n"), std::string::npos) << all.out;
    const auto single = sandbox.run({"ingest-single-feed", site.url("/evil.json")});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(single.out, "[+] Ingested: " + shown_title + "\n");
    const auto page = sandbox.run({"ingest-single", site.url("/evil/page.html")});
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.out.substr(0, page.out.find('\n')),
              "[ingest:url] source='127.0.0.1' url=" + site.url("/evil/page.html") + " title='Page \\x1b[1A\\x1b[2K'");

    const auto listed = sandbox.run({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\\x1b[31mRed\\r\\nForged line\\u009b2J"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Mal\\x07lory"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(shown_title), std::string::npos) << listed.out;

    for (const auto* run : {&all, &single, &page, &listed}) {
        EXPECT_FALSE(has_raw_control(run->out)) << run->out;
        EXPECT_FALSE(has_raw_control(run->err)) << run->err;
    }
    // What is stored stays as the feed gave it.
    EXPECT_EQ(column("source"), (std::vector<std::string>{raw_title, "127.0.0.1"}));
    EXPECT_EQ(column("title"), (std::vector<std::string>{"\x1b[31mRed\r\nForged line\xC2\x9B"
                                                         "2J",
                                                         "Page \x1b[1A\x1b[2K"}));
}

TEST_F(HostileInputE2e, FilesReadWholeStopAtTheLimitAndNameTheFile)
{
    const std::string over_limit = " is larger than 64 MiB, the limit for a file read whole";
    std::filesystem::resize_file(sandbox.write_work_file("huge.yaml", ""), MAX_WHOLE_FILE_BYTES + 1);
    struct Case {
        std::string path;
        std::string reason; ///< as the sources line gives it
        std::string error;  ///< as the run's error gives it, naming the file
    };
    // An endless device is not read at all: only regular files are read whole.
    const Case cases[] = {
        {"huge.yaml", "huge.yaml" + over_limit, "huge.yaml" + over_limit},
        {"/dev/zero", "not a regular file", "cannot read /dev/zero: not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The source metadata is optional: such a file is reported and the run goes on.
        const auto sources = sandbox.run({"--sources", c.path, "list"});
        EXPECT_EQ(sources.status, 0) << sources.err;
        EXPECT_NE(sources.err.find("[sources] parse error in " + c.path + ": " + c.reason + "\n"), std::string::npos)
            << sources.err;

        const auto feeds = sandbox.run({"ingest", "--feeds", c.path});
        EXPECT_EQ(feeds.status, 1);
        EXPECT_EQ(feeds.err, "Error: " + c.error + "\n");
    }

    // A rule file over the limit is skipped like any unreadable one; no disk holds its zeros.
    std::filesystem::resize_file(sandbox.write_work_file("rules/huge.yar", ""), MAX_WHOLE_FILE_BYTES + 1);
    const auto yara = sandbox.run({"ingest-yara", "--dir", "rules"});
    EXPECT_EQ(yara.status, 0) << yara.err;
    EXPECT_NE(yara.err.find("[!] Skipped rule file rules/huge.yar: rules/huge.yar" + over_limit), std::string::npos)
        << yara.err;
}

TEST_F(HostileInputE2e, AliasesThatWouldMultiplyAConfigurationFileAreRefused)
{
    // About 3 MB: one 60 000-character scalar anchored once and aliased a million times,
    // some 60 GB once every alias is copied.
    std::string bomb = "x: &a " + std::string(60000, 'x') + "\nfeeds: [*a";
    bomb.reserve(bomb.size() + 3000000);
    for (int i = 1; i < 1000000; ++i) {
        bomb += ",*a";
    }
    bomb += "]\n";
    // What aliases may add: sixteen times the file's size.
    const std::string refused =
        " expand it beyond " + std::to_string(16 * bomb.size()) + " bytes; refused at line 2 column ";

    const auto feeds = sandbox.write_config("feeds.yaml", bomb).string();
    auto run = sandbox.run_with_memory_limit(1024, {"list"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: failed to parse " + feeds + "\n")) << run.err.substr(0, 500);
    EXPECT_NE(run.err.find("aliases in " + feeds + refused), std::string::npos) << run.err.substr(0, 500);

    // The source metadata is optional: its file is reported and the run goes on.
    sandbox.write_default_config();
    const auto sources = sandbox.write_work_file("bomb-sources.yaml", bomb).string();
    run = sandbox.run_with_memory_limit(1024, {"--sources", sources, "list"});
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 500);
    EXPECT_NE(run.err.find("[sources] parse error in " + sources + ": aliases in " + sources + refused),
              std::string::npos)
        << run.err.substr(0, 500);
}

} // namespace
} // namespace vorna::testing
