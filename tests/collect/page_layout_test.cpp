#include "collect/page_parts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect/article_page.h"
#include "collect/article_text.h"
#include "collect/page_words.h"
#include "support/text_builders.h"
#include "web/url.h"

namespace vorna::collect {
namespace {

using testing::numbered_words;

TEST(PageWords, ANameSaysWhichPartOfThePageItMarks)
{
    struct Case {
        const char* name;
        std::uint32_t traits; ///< of SITE_PART_NAME, COMMENT_NAME, POST_NAME, SIDE_NAME, TOPICAL_NAME, RAIL_NAME
    };
    constexpr std::uint32_t SITE = SITE_PART_NAME;
    const Case cases[] = {
        {"entry-content", POST_NAME},
        {"post-footer", POST_NAME},
        {"site-footer", SITE},
        {"card-header", 0},
        {"sidebar", SITE | SIDE_NAME | RAIL_NAME},
        {"has-sidebar", SITE | SIDE_NAME | RAIL_NAME},
        {"content-with-rail", SITE | SIDE_NAME | RAIL_NAME},
        {"widget-area", SITE | SIDE_NAME},
        {"elementor-widget", 0},
        {"aside", SITE | SIDE_NAME},
        {"recent-campaigns", SITE | TOPICAL_NAME},
        {"social-engineering-lures", SITE | TOPICAL_NAME},
        {"two-col-nav", SITE | TOPICAL_NAME},
        {"cookie-notice", SITE},
        {"comments-area", SITE | COMMENT_NAME},
        {"category-social-media", 0},
    };
    constexpr std::uint32_t JUDGED = SITE_PART_NAME | COMMENT_NAME | POST_NAME | SIDE_NAME | TOPICAL_NAME | RAIL_NAME;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_traits(c.name) & JUDGED, c.traits);
    }
}

/// The article's part of `body` as the feed runs read it: the text the article's element shows
/// with the parts left out stepped over.
std::string article_part(const std::string& body)
{
    const auto document =
        html::Document::parse("<html><head><title>Lab</title></head><body>" + body + "</body></html>");
    const auto link = parse_link("https://lab.example/2026/05/report/");
    const auto scope = article_scope(choose_article_text(*link, document).container, document);
    const auto layout = read_layout(document.root(), scope, "lab.example", "/2026/05/report/");
    return layout.article ? layout.article->reading_text(layout.left_out) : std::string();
}

TEST(PageLayout, TheArticlesPartIsFoundFromThePagesStructure)
{
    const std::string sentences = testing::report_paragraph();
    const std::string prose = "<p>" + sentences + "</p><p>" + sentences + "</p>";
    const std::string report = "<h1>Loader campaign</h1>" + prose + "<ul><li>ART-1</li><li>ART-2</li></ul>";
    const std::string short_post = "<h1>Advisory</h1><p>Printer firmware is exploited; block ART-1 and ART-2.</p>";
    const std::string widgets =
        "<section class=\"widget\"><h2 class=\"widget-title\"><a href=\"/category/research/\">Research</a></h2><ul><li>"
        "<a href=\"/2025/05/a/\">Post A</a></li></ul></section><section class=\"widget widget_text\"><p>" +
        numbered_words(45, "s") + " SITE-1</p></section>";
    struct Case {
        const char* name;
        std::string body;
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
    };
    const std::vector<Case> cases = {
        // Chrome around the post whose banner title and widget titles are links: no list of posts.
        {"a theme's page wrapper",
         "<div id=\"page\" class=\"site\"><header id=\"masthead\" class=\"site-header\"><h1 class=\"site-title\"><a "
         "href=\"/\">Kestrel Labs</a></h1><nav><a href=\"/about/\">About</a> SITE-2</nav></header><div "
         "id=\"content\"><main id=\"main\"><article class=\"post\">" +
             report + "</article></main><aside id=\"secondary\" class=\"widget-area\">" + widgets +
             "</aside></div><footer id=\"colophon\">(c) SITE-3</footer></div>",
         {"ART-1", "ART-2"},
         {"SITE-1", "SITE-2", "SITE-3"}},
        {"a short post in the same wrapper",
         "<div id=\"page\" class=\"site\"><header class=\"site-header\"><h1 class=\"site-title\"><a "
         "href=\"/\">Kestrel Labs</a></h1></header><div id=\"content\"><main><article class=\"post\"><h1 "
         "class=\"entry-title\"><a href=\"/2026/05/report/\">Advisory</a></h1><p>Block ART-1 and ART-2.</p></article>"
         "</main><aside class=\"widget-area\">" +
             widgets + "</aside></div></div>",
         {"ART-1", "ART-2"},
         {"SITE-1"}},
        {"a news page with a card rail",
         "<div id=\"maincontainer\"><div role=\"main\"><div id=\"singleArticle\"><article>" + report +
             "</article></div><aside class=\"right-column\"><div class=\"card\"><a href=\"/news/1\"><h4>Other "
             "story</h4></a> SITE-1</div></aside></div><footer><nav><a href=\"/world/\">World</a> SITE-2</nav>"
             "</footer></div>",
         {"ART-1", "ART-2"},
         {"SITE-1", "SITE-2"}},
        // The page's main region is no post: its sidebars stay out.
        {"a sidebar inside main",
         "<main><div class=\"content\">" + short_post + "</div><aside class=\"sidebar\"><p>" + numbered_words(30, "s") +
             " SITE-1</p></aside></main>",
         {"ART-1", "ART-2"},
         {"SITE-1"}},
        {"a complementary column of a grid inside main",
         "<main><div class=\"row\"><div class=\"col-8\">" + report +
             "</div><div class=\"col-4\" role=\"complementary\"><p>SITE-1</p></div></div></main>",
         {"ART-1", "ART-2"},
         {"SITE-1"}},
        // Wrappers named for the sidebar they hold beside the post's column.
        {"has-sidebar",
         "<div class=\"has-sidebar\"><div class=\"col\">" + report + "</div><div class=\"widget-area\">" + widgets +
             "</div></div>",
         {"ART-1", "ART-2"},
         {"SITE-1"}},
        {"content-with-rail",
         "<div class=\"content-with-rail\"><div>" + report + "</div><div class=\"rail\">" + widgets + "</div></div>",
         {"ART-1", "ART-2"},
         {"SITE-1"}},
        {"two-col-nav",
         "<div class=\"two-col-nav\"><div class=\"main-col\">" + report + "</div><div class=\"sidebar\">" + widgets +
             "</div></div>",
         {"ART-1", "ART-2"},
         {"SITE-1"}},
        {"a sidebar's own long paragraph stays the site's",
         "<div id=\"wrap\"><div class=\"post\">" + short_post + "</div><div class=\"sidebar\"><p>" +
             numbered_words(45, "s") + " SITE-1</p></div></div>",
         {"ART-1", "ART-2"},
         {"SITE-1"}},
        {"report sections on a page without a post element",
         "<div class=\"wrapper\"><div class=\"report\"><h1>Quarterly</h1><section id=\"recent-campaigns\"><p>" +
             sentences + " ART-1</p></section><section id=\"social-engineering-lures\"><p>" + sentences +
             " ART-2</p></section></div><div class=\"sidebar\">" + widgets + "</div></div>",
         {"ART-1", "ART-2"},
         {"SITE-1"}},
        // Links to the site's pages that show values are the article's; titles of other posts
        // that mention one are not.
        {"indicator links with descriptions",
         "<article>" + prose +
             "<ul><li><a href=\"/ioc/42\">203.0.113.121 — team server ART-1</a></li><li><a href=\"/ioc/43\">"
             "203.0.113.122 — stager ART-2</a></li></ul><div class=\"related\"><ul><li><a href=\"/2025/08/c/\">"
             "关于192.0.2.34的扫描 SITE-1</a></li><li><a href=\"/2025/09/d/\">新的加载器</a></li></ul></div></article>",
         {"ART-1", "ART-2"},
         {"SITE-1"}},
        {"indicator cards titled by links",
         "<article>" + prose +
             "<div class=\"grid\"><div class=\"ioc-card\"><h3><a href=\"/ioc/7\">198.51.100.7</a></h3><p>Panel "
             "ART-1</p></div><div class=\"ioc-card\"><h3><a href=\"/ioc/8\">198.51.100.8</a></h3><p>Stager "
             "ART-2</p></div></div></article>",
         {"ART-1", "ART-2"},
         {}},
        // A theme that wraps the post in navigation; a menu of post cards stays out.
        {"an article inside navigation",
         "<div role=\"navigation\" class=\"nav-wrapper\"><main><article>" + report +
             "</article></main></div><nav class=\"mega\"><article><h3><a href=\"/2025/01/x/\">Older post</a></h3>"
             "</article><a href=\"/world/\">World news</a> SITE-1</nav>",
         {"ART-1", "ART-2"},
         {"SITE-1"}},
        {"an article inside a menu element", "<menu><article>" + report + "</article></menu>", {"ART-1", "ART-2"}, {}},
        // Inside the article: a sidebar column beside the text's own column stays out; a box in
        // the flow of the text, whatever its name, is the text's.
        {"a rail inside the article beside its column",
         "<article class=\"story\"><div class=\"story-body\">" + report +
             "</div><div class=\"rail\"><p>Trending "
             "SITE-1</p></div></article>",
         {"ART-1", "ART-2"},
         {"SITE-1"}},
        {"a sidebar-named box in the flow of the text",
         "<article>" + prose + "<div class=\"sidebar-note\"><p>Also seen ART-1</p></div><p>" + numbered_words(20, "c") +
             " ART-2</p></article>",
         {"ART-1", "ART-2"},
         {}},
        // Bars of links to share the page or follow the site, inside the article too; a list
        // of references to other sites, each beside a value, is the article's.
        {"share and follow bars",
         "<article>" + report +
             "<ul class=\"social\"><li><a href=\"https://lab.example/2026/05/report/?share=twitter\">Twitter</a> "
             "SITE-1</li><li><a href=\"?share=mail\">Email</a></li><li><a href=\"/2026/05/report/#print\">Print</a>"
             "</li></ul><ul><li><a href=\"https://social.example/lab\">Follow us</a></li><li><a "
             "href=\"https://video.example/lab\">Watch us</a> SITE-2</li></ul></article>",
         {"ART-1", "ART-2"},
         {"SITE-1", "SITE-2"}},
        {"references to other sites",
         "<article>" + report +
             "<ul><li><a href=\"https://otx.example/pulse/5f2a\">OTX</a> ART-3</li><li><a "
             "href=\"https://otx.example/pulse/6b1c\">OTX</a> ART-4</li><li><a "
             "href=\"https://otx.example/pulse/7c2d\">OTX</a> ART-5</li></ul></article>",
         {"ART-3", "ART-4", "ART-5"},
         {}},
        {"a column of widgets inside a page builder's post",
         "<div class=\"entry-content-page\"><div class=\"row\"><div class=\"col\">" + report +
             "</div><div class=\"col\"><div class=\"widget-area\">" + widgets + "</div></div></div></div>",
         {"ART-1", "ART-2"},
         {"SITE-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = article_part(c.body);
        for (const auto* value : c.shown) {
            EXPECT_NE(shown.find(value), std::string::npos) << value << " missing from:\n" << shown;
        }
        for (const auto* value : c.hidden) {
            EXPECT_EQ(shown.find(value), std::string::npos) << value << " taken in:\n" << shown;
        }
    }
}

TEST(PageLayout, ThePagesCanonicalAddressIsItsOwn)
{
    // A copy of a page (a cache's, a mirror's) names the address it stands for: links to that
    // host are the site's, and links back to that page share it.
    const std::string sentences = testing::report_paragraph();
    const auto page =
        "<html><head><link rel=\"canonical\" href=\"https://www.news.example/2026/05/story/\">"
        "</head><body><article><h1>Loader</h1><p>" +
        sentences + "</p><p>" + sentences +
        " ART-1</p><ul class=\"share\"><li><a "
        "href=\"https://news.example/2026/05/story/?share=twitter\">Twitter</a> SITE-1</li><li><a "
        "href=\"https://news.example/2026/05/story/?share=facebook\">Facebook</a></li></ul><div "
        "class=\"more\"><div><h4><a href=\"https://news.example/2026/04/a/\">An older story</a></h4> "
        "SITE-2</div><div><h4><a href=\"https://news.example/2026/03/b/\">Another one</a></h4></div></div>"
        "</article></body></html>";
    const auto document = html::Document::parse(page);
    const auto link = parse_link("https://cache.example/c/news.example/2026/05/story/");
    const auto scope = article_scope(choose_article_text(*link, document).container, document);
    const auto layout = read_layout(document.root(), scope, link->host, link->path);
    ASSERT_TRUE(layout.article);
    const auto shown = layout.article->reading_text(layout.left_out);
    EXPECT_NE(shown.find("ART-1"), std::string::npos);
    EXPECT_EQ(shown.find("SITE-1"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("SITE-2"), std::string::npos) << shown;
}

TEST(PageLayout, TinyAndBrokenPagesAreReadWhole)
{
    for (const std::string page :
         {"", "</l</", " </p</", "<", "<html></html>", "<body></body>", "<!--", "<nav><nav>"}) {
        SCOPED_TRACE(page);
        const auto document = html::Document::parse(page);
        const auto scope = article_scope(std::nullopt, document);
        const auto layout = read_layout(document.root(), scope, "lab.example", "/");
        if (layout.article) {
            EXPECT_LE(layout.article->reading_text(layout.left_out).size(), page.size() + 1);
        }
    }
}

} // namespace
} // namespace vorna::collect
