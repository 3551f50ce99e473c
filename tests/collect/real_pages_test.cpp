// The stored text of real-size pages (tests/fixtures/collect/pages, made by make_pages.py
// there) is pinned: a change of parser or of the tree walks must leave it byte for byte.

#include <string>

#include <gtest/gtest.h>

#include "collect/feed_task.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "summarizer/main_text.h"

namespace vorna::collect {
namespace {

// Each call made through the returned function gets status 404 with an empty body and no headers,
// without touching the network.
GetFunction not_found()
{
    return [](const std::string&) -> Result<http::Response> {
        http::Response response;
        response.status = 404;
        return response;
    };
}

TEST(RealPages, StoredAndMainTextsStayAsPinned)
{
    struct Case {
        const char* name;
        const char* link;
        const char* path; ///< which extraction path the page takes
    };
    const Case cases[] = {
        {"wordpress", "https://news.example/2025/03/loader-campaign/", "article > .entry-content"},
        {"app_shell", "https://www.news.example/security/loader-campaign", "whole-document text of a script-built page"},
        {"sloppy_table", "http://wire.example/stories/2025/0304.html", "#content in a table layout with unclosed tags"},
        {"site_rule", "https://cybersecuritynews.com/loader-campaign/", "the site rule with its TAGS stop"},
        {"research", "https://unit42.paloaltonetworks.com/loader-campaign/", "the vendor's summary section"},
        {"teaser", "https://portal.example/story/loader", "whole-document text after short teasers"},
    };
    const auto folder = testing::fixtures_dir() / "collect" / "pages";
    for (const auto& c : cases) {
        // The trace names the case and its extraction path, so a failing comparison shows which
        // page and which path broke.
        SCOPED_TRACE(std::string(c.name) + ": " + c.path);
        const std::string page = testing::read_file(folder / (std::string(c.name) + ".html"));
        // Each fixture page must be over 102400 bytes (100 KiB), keeping these cases at real size
        // rather than small snippets.
        ASSERT_GT(page.size(), 100U * 1024U);
        const std::string stored = testing::read_file(folder / (std::string(c.name) + ".stored.txt"));
        const std::string main = testing::read_file(folder / (std::string(c.name) + ".main.txt"));
        // An empty expected file stops the case, so a blank fixture cannot pin empty output as
        // correct.
        ASSERT_FALSE(stored.empty());
        ASSERT_FALSE(main.empty());
        // pick_article_text_with is checked against the .stored.txt file and extract_main_text
        // against the .main.txt file, both with exact string equality.
        EXPECT_EQ(pick_article_text_with(c.link, page, not_found(), true), stored);
        EXPECT_EQ(summarizer::extract_main_text(page), main);
    }
}

} // namespace
} // namespace vorna::collect
