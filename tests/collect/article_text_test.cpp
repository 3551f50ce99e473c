/*
 * Checks extract_article_text, which takes a parsed link and a page's HTML and returns the
 * article's text. The cases show three ways to a result. A per-host site rule reads a named
 * container and may stop at a TAGS paragraph. Generic article and content containers join their
 * text pieces with line feeds. A whole-document fallback joins its pieces with spaces. The cases
 * also fix which article elements are passed over as comments, and a saved page checks the site
 * rule on real markup.
 */
#include "collect/article_text.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/unicode_text.h"
#include "support/fixture_server.h"
#include "support/links.h"
#include "support/temp_dir.h"
#include "support/text_builders.h"

namespace vorna::collect {
namespace {

using testing::numbered_words;

using testing::link;

TEST(ArticleText, ChoosesSiteRuleContainersOrTheWholeDocument)
{
    const std::string site = "https://cybersecuritynews.com/post/";
    const std::string other = "https://news.example/post/";
    // 30 + 30 words come before the TAGS paragraph, 60 in all, and the cases show that is enough
    // to cut there. With 59 the walk falls back and keeps TAGS and what follows it.
    const std::string tagged_container = "<div class=\"td-post-content\"><p>" + numbered_words(30, "a") + "</p><h2>" + numbered_words(30, "b") +
                                         "</h2><p>TAGS cyber news</p><p>" + numbered_words(5, "c") + "</p></div>";
    struct Case {
        const char* name;
        std::string url;
        std::string html;
        std::string expected;
    };
    // In the nested case the paragraph inside the list item gives its text once for the li and
    // once for the p, so its 30 words appear twice. In the first-article case the first article
    // has only 10 words. The 80-word second article is never read, and the post-content div
    // supplies 40 + 25 = 65 words.
    const Case cases[] = {
        {"empty body", other, "", ""},
        {"site rule stops at TAGS", site, tagged_container, numbered_words(30, "a") + "\n" + numbered_words(30, "b")},
        {"mixed-case Tags does not stop the walk", site,
         "<div class=\"td-post-content\"><p>" + numbered_words(60, "a") + "</p><p>Tags here</p></div>",
         numbered_words(60, "a") + "\nTags here"},
        {"59 words before TAGS fall back to the containers, TAGS included", site,
         "<div class=\"td-post-content\"><p>" + numbered_words(59, "a") + "</p><p>TAGS x</p></div>",
         numbered_words(59, "a") + "\nTAGS x"},
        {"one more leading label takes no site rule", "https://www.cybersecuritynews.com/post/", tagged_container,
         numbered_words(30, "a") + "\n" + numbered_words(30, "b") + "\nTAGS cyber news\n" + numbered_words(5, "c")},
        {"an address takes no site rule", "http://203.0.113.7/post/", tagged_container,
         numbered_words(30, "a") + "\n" + numbered_words(30, "b") + "\nTAGS cyber news\n" + numbered_words(5, "c")},
        {"only the first article counts; later containers are tried", other,
         "<article><p>" + numbered_words(10, "t") + "</p></article><article><p>" + numbered_words(80, "x") +
             "</p></article>" + "<div class=\"post-content\"><p>" + numbered_words(40, "p") + "</p><ul><li>" +
             numbered_words(25, "l") + "</li></ul></div>",
         numbered_words(40, "p") + "\n" + numbered_words(25, "l")},
        // A reader's comment is never the article, however long.
        {"the articles of a comment thread are passed over", other,
         "<div class=\"elementor-widget-container\"><p>" + numbered_words(20, "p") +
             "</p></div><ol class=\"comment-list\"><li class=\"comment\"><article><p>" + numbered_words(80, "c") +
             "</p></article></li></ol><div class=\"entry-content\"><p>" + numbered_words(60, "e") + "</p></div>",
         numbered_words(60, "e")},
        {"an article named as a comment is passed over", other,
         "<article class=\"comment-body\"><p>" + numbered_words(80, "c") + "</p></article><article><p>" +
             numbered_words(70, "a") + "</p></article>",
         numbered_words(70, "a")},
        // A word of the post's comments on the post's own article is no comment's name.
        {"a post whose article tells of its comments is the article", other,
         "<article class=\"post comments-open has-comments comment-status-open post-has-comments\"><p>" +
             numbered_words(70, "a") +
             "</p></article><ol class=\"comment-list\"><li class=\"comment\"><article "
             "class=\"comment-body\"><p>" +
             numbered_words(80, "c") + "</p></article></li></ol>",
         numbered_words(70, "a")},
        {"blank pieces add nothing", other,
         "<div class=\"entry-content\"><p>  </p><p>" + numbered_words(60, "e") + "</p><li>\u00a0</li><h3>" +
             numbered_words(1, "h") + "</h3></div>",
         numbered_words(60, "e") + "\n" + numbered_words(1, "h")},
        {"nested pieces repeat their text", other,
         "<div id=\"content\"><ul><li><p>" + numbered_words(30, "n") + "</p></li></ul></div>",
         numbered_words(30, "n") + "\n" + numbered_words(30, "n")},
    };
    for (const auto& c : cases) {
        // Labels each expectation with its case name, since one loop runs every row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_article_text(link(c.url), c.html), c.expected);
    }
}

// The fallback keeps the title and the visible body text but drops style, script, noscript and
// template contents. Joining the pieces with single spaces gives T Short tail.
TEST(ArticleText, WholeDocumentFallbackLeavesOutCode)
{
    const std::string html = "<html><head><title>T</title><style>p { color: red }</style>"
                             "<script>var tracker = window.dataLayer || [];</script></head>"
                             "<body><p>Short</p><noscript>Enable JavaScript</noscript>"
                             "<template><p>hidden</p></template><div>tail</div></body></html>";
    const auto text = extract_article_text(link("https://news.example/a"), html);
    EXPECT_EQ(text, "T Short tail");
}

TEST(ArticleText, SiteRulePageFixture)
{
    const auto html = testing::read_file(testing::fixtures_dir() / "collect" / "site_rule_article.html");
    // Stops here if the fixture was not read, because on an empty text the find checks below would
    // pass for nothing.
    ASSERT_FALSE(html.empty());
    const auto text = extract_article_text(link("https://cybersecuritynews.com/lazarus-loader/"), html);
    // Neither the tag list nor the related-posts block may reach the text.
    EXPECT_EQ(text.find("TAGS"), std::string::npos);
    EXPECT_EQ(text.find("Related posts"), std::string::npos);
    EXPECT_TRUE(text.starts_with("Researchers have tracked a new loader"));
    // The text must still reach ARTICLE_MIN_WORDS after the site rule's cut.
    EXPECT_GE(text::word_count(text), ARTICLE_MIN_WORDS);
}

} // namespace
} // namespace vorna::collect
