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

// Expects one set of trait bits for each class string. A name built around a site part gets
// SITE_PART_NAME even with a prefix, as "has-sidebar" shows. Names of comment areas, such as
// "comments-area" and "responses", add COMMENT_NAME on top of it. POST_NAME marks the post's own
// blocks, including "post-has-comments". Names where a comment word only states a condition or
// sits beside another word, such as "comments-open" or "comment-free-list", must give none of the
// three bits. So must "card-header" and "elementor-widget".
TEST(PageWords, ANameSaysWhichPartOfThePageItMarks)
{
    // One row of the table. name is the string handed to name_traits as it would appear in a class
    // attribute, and it may hold several space-separated names, as in "markdown-body
    // comment-body". traits is the set of bits expected back.
    struct Case {
        const char* name;
        std::uint32_t traits; ///< of SITE_PART_NAME, COMMENT_NAME, POST_NAME
    };
    // A short alias, so that rows combining SITE_PART_NAME with COMMENT_NAME stay on one line.
    constexpr std::uint32_t SITE = SITE_PART_NAME;
    // A plain array is enough because the rows are fixed literals. The range-for below walks it in
    // order and checks every row even after one fails.
    const Case cases[] = {
        {"entry-content", POST_NAME},
        {"post-footer", POST_NAME},
        {"site-footer", SITE},
        {"card-header", 0},
        {"sidebar", SITE},
        {"has-sidebar", SITE},
        {"widget-area", SITE},
        {"elementor-widget", 0},
        {"recent-campaigns", SITE},
        {"cookie-notice", SITE},
        {"comments-area", SITE | COMMENT_NAME},
        {"markdown-body comment-body", SITE | COMMENT_NAME},
        {"category-social-media", 0},
        // A name of the state of a post's comments, or a word of comments beside another word.
        {"comments-open", 0},
        {"has-comments", 0},
        {"comment-status-open", 0},
        {"post-has-comments", POST_NAME},
        {"comment-free-list", 0},
        {"incident-responses", 0},
        {"responses", SITE | COMMENT_NAME},
    };
    // Only these three bits are compared; name_traits may return further bits, and the mask keeps
    // them out of the test. For "responses", a result of SITE_PART_NAME | COMMENT_NAME plus any
    // other bit still equals the expected SITE | COMMENT_NAME once masked.
    constexpr std::uint32_t JUDGED = SITE_PART_NAME | COMMENT_NAME | POST_NAME;
    for (const auto& c : cases) {
        // Tags any failure with the class string. EXPECT_EQ does not stop the loop, so one run
        // reports every wrong row.
        SCOPED_TRACE(c.name);
        // A row expecting 0 passes only if name_traits sets none of the three judged bits for that
        // string.
        EXPECT_EQ(name_traits(c.name) & JUDGED, c.traits);
    }
}

/// The article's part of `body` as the feed runs read it: the text the article's element shows
/// with the parts left out stepped over.
std::string article_part(const std::string& body)
{
    // Wraps the case's body in a whole page with the fixed title "Lab", which repeats none of the
    // cases' headings. The article must therefore be found from the body's markup.
    const auto document =
        html::Document::parse("<html><head><title>Lab</title></head><body>" + body + "</body></html>");
    // The page's own address. Its host and path are the same literals passed to read_layout below,
    // so a link in a case to "/2026/05/report/#print" points back at this page. The result is
    // dereferenced without a check, so this literal must parse.
    const auto link = parse_link("https://lab.example/2026/05/report/");
    // choose_article_text must run on the parsed document first, because article_scope takes the
    // container it chose. read_layout then needs that scope.
    const auto scope = article_scope(choose_article_text(*link, document).container, document);
    // read_layout starts from the document root and takes the host and path as separate strings
    // rather than the parsed link.
    const auto layout = read_layout(document.root(), scope, "lab.example", "/2026/05/report/");
    // With no article, the empty string comes back. Every shown value then fails its check, while
    // every hidden value passes.
    return layout.article ? layout.article->reading_text(layout.left_out) : std::string();
}

// For each page, the text read from the chosen article must contain every shown marker and none of
// the hidden ones. Markers are found as substrings, so "ART-1" or "SITE-1" can sit inside longer
// prose, list items or link text.
TEST(PageLayout, TheArticlesPartIsFoundFromThePagesStructure)
{
    // Prose length comes from repeating one shared paragraph. Two copies make the report clearly
    // longer than any widget text in these cases.
    const std::string sentences = testing::report_paragraph();
    // Two paragraphs with no heading. The indicator cases use this prose alone, so their article
    // holds no title.
    const std::string prose = "<p>" + sentences + "</p><p>" + sentences + "</p>";
    // The report: a heading, two paragraphs and a list holding the two markers the article must
    // keep.
    const std::string report = "<h1>Loader campaign</h1>" + prose + "<ul><li>ART-1</li><li>ART-2</li></ul>";
    // A post whose only paragraph is one sentence, so that in the sidebar cases the site's
    // paragraph carries more words than the post does.
    const std::string short_post = "<h1>Advisory</h1><p>Printer firmware is exploited; block ART-1 and ART-2.</p>";
    // Two widgets. One has a linked title over a one-item list of another post. The other is a
    // text widget whose paragraph is padded by numbered_words(45, "s") before SITE-1, so it is
    // long enough to outweigh short_post.
    const std::string widgets =
        "<section class=\"widget\"><h2 class=\"widget-title\"><a href=\"/category/research/\">Research</a></h2><ul><li>"
        "<a href=\"/2025/05/a/\">Post A</a></li></ul></section><section class=\"widget widget_text\"><p>" +
        numbered_words(45, "s") + " SITE-1</p></section>";
    // shown lists markers the text must contain, and hidden lists those it must not. An empty
    // hidden list, as in the indicator cards and menu element cases, makes the case check only
    // that the article's markers stay.
    struct Case {
        const char* name;
        std::string body;
        // Pointers to string literals, which live for the whole run, so the vectors can hold them
        // without copies.
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
    };
    // Cases run from site chrome around the post, through sidebars inside main or inside the
    // article, to link bars and reference lists inside the article. The widgets string recurs so
    // that SITE-1 sits in the site's side column wherever widgets is used.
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
    // Each case is parsed and read on its own, and no state passes from one iteration to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // article_part runs the whole parse, choose, scope and layout chain for one body.
        const auto shown = article_part(c.body);
        // Every shown marker is checked, so a case that loses one of two values reports exactly
        // which one.
        for (const auto* value : c.shown) {
            // find returns npos when the marker is absent. Printing the whole read text shows what
            // the layout took instead.
            EXPECT_NE(shown.find(value), std::string::npos) << value << " missing from:\n" << shown;
        }
        // The reverse check: a hidden marker found anywhere in the read text fails the case.
        for (const auto* value : c.hidden) {
            // The message prints the text, so it shows which part of the site was taken in.
            EXPECT_EQ(shown.find(value), std::string::npos) << value << " taken in:\n" << shown;
        }
    }
}

/// Short posts in six scripts: a title, one sentence and the post's two values.
std::vector<std::pair<const char*, std::string>> short_posts()
{
    // Both addresses go into every language's post and are the two values the test below requires.
    // They are the post's only list items.
    const std::string values = "<ul><li>203.0.113.1</li><li>203.0.113.2</li></ul>";
    // Each pair is a language label and a body of one heading, one sentence and the values list.
    // The Thai, Chinese and Japanese sentences have no spaces between words, so the test below
    // expects the post to be chosen even where its prose cannot be counted by spaces.
    return {
        {"English", "<h1>Printer firmware exploited</h1><p>Printer firmware is being exploited; block these "
                    "addresses.</p>" +
                        values},
        {"Chinese",
         "<h1>文件传输服务器遭扫描</h1><p>自周一以来，我们观察到针对文件传输服务器的大规模扫描。</p>" + values},
        {"Japanese",
         "<h1>ファイル転送サーバーへの攻撃</h1><p>月曜日から大規模なスキャンを観測しています。</p>" + values},
        {"Thai", "<h1>การสแกนเซิร์ฟเวอร์</h1><p>ตั้งแต่วันจันทร์เราพบการสแกนเซิร์ฟเวอร์ถ่ายโอนไฟล์จำนวนมาก</p>" + values},
        {"Hindi", "<h1>फ़ाइल सर्वरों पर हमला</h1><p>सोमवार से हम फ़ाइल सर्वरों की बड़े पैमाने पर स्कैनिंग देख रहे हैं।</p>" + values},
        {"Arabic", "<h1>مسح خوادم الملفات</h1><p>منذ يوم الاثنين نرصد مسحا واسعا لخوادم نقل الملفات.</p>" + values},
    };
}

TEST(PageLayout, TheArticlesBlockIsTheOneThatHoldsItsProse)
{
    const std::string sentences = testing::report_paragraph();
    // A longer post than short_posts gives. It is used where the case turns on the wrapper's names
    // rather than on the post's size.
    const std::string long_post = "<h1>Loader campaign</h1><p>" + sentences + "</p><p>" + sentences +
                                  "</p><ul><li>203.0.113.1</li><li>203.0.113.2</li></ul>";
    // A column of the site: a categories menu, a search form and a box whose paragraph is
    // longer than a short post's.
    const auto column = [](const std::string& open) {
        return open +
               "<nav class=\"categories\"><a href=\"/c/malware/\">Malware</a> <a "
               "href=\"/c/phishing/\">Phishing</a></nav>"
               "<form class=\"search\"><input name=\"q\"></form><div><p>Corvane Research runs a public sinkhole at "
               "192.0.2.1 for researchers, and publishes weekly notes on the botnets it tracks, with every address "
               "it sees.</p></div></div>";
    };
    // name is a std::string here because it is built at run time by concatenation, unlike the
    // const char* names of the other tests.
    struct Case {
        std::string name;
        std::string body;
    };
    // Built in loops. Each of the six languages adds 8 side-column openings, 6 wrapper names, 6
    // themes and 3 single cases, 23 in all. That gives 138 cases from the loops, and the 7 fixed
    // ones after them make 145.
    std::vector<Case> cases;
    // Structured bindings unpack each pair: language is the const char* label and post is the
    // body.
    for (const auto& [language, post] : short_posts()) {
        // A std::string copy lets the case names be built with +, which two const char* operands
        // could not do.
        const std::string lang(language);
        // The openings range from names that say sidebar or rail to ones that say nothing, such as
        // "<div class=\"well\">" and a bare "<div>". In those, the post must be told from the
        // column by what each holds.
        for (const char* open :
             {"<div class=\"sidebar\">", "<div class=\"widget-area\">", "<div class=\"blog-sidebar\">",
              "<div class=\"right-rail\">", "<div id=\"side\" class=\"right_area\">",
              "<div class=\"col-md-3 colonne-droite\">", "<div class=\"well\">", "<div>"}) {
            // The opening tag goes into the case name, so a failure under SCOPED_TRACE shows which
            // column it was. The post sits in a col-md-9 sibling of the column.
            cases.push_back({lang + " short post beside " + open, "<div class=\"container\"><div class=\"col-md-9\">" +
                                                                      post + "</div>" + column(open) + "</div>"});
        }
        // Wrapper names that mention a sidebar or rail. Each wrapper holds both the post's column
        // and a side column with id "secondary".
        for (const char* wrapper :
             {"has-sidebar", "l-sidebar", "page-with-rail", "sidebar-right", "layout-with-sidebar", "two-col-nav"}) {
            // A std::string first makes the rest of the chain string concatenation instead of
            // arithmetic on a pointer.
            cases.push_back({lang + " short post in a " + wrapper + " wrapper",
                             std::string("<div class=\"") + wrapper + "\"><div class=\"col-8\">" + post + "</div>" +
                                 column("<div id=\"secondary\">") + "</div>"});
        }
        // Themes of blogging platforms, a content system, a static site, a national CERT and a
        // portal whose blocks carry no names at all.
        const std::vector<std::pair<const char*, std::string>> themes = {
            {"a hosted blog", "<div class=\"main-wrapper\"><div class=\"post hentry\"><div class=\"post-body "
                              "entry-content\">" +
                                  post + "</div></div></div>" + column("<div id=\"sidebar-wrapper\">")},
            {"a publishing platform",
             "<main class=\"gh-main\"><article class=\"gh-article\"><section class=\"gh-content "
             "gh-canvas\">" +
                 post +
                 "</section></article><section class=\"gh-read-next\">"
                 "<article><h3><a href=\"/older/\">An older post</a></h3></article><article><h3><a "
                 "href=\"/other/\">Another post</a></h3></article></section></main>"},
            {"a content system", "<div class=\"layout-container\"><main role=\"main\"><div class=\"region "
                                 "region-content\"><article class=\"node node--type-article\"><div "
                                 "class=\"node__content\"><div class=\"field field--name-body\">" +
                                     post + "</div></div></article></div>" +
                                     column("<aside class=\"layout-sidebar-first\" "
                                            "role=\"complementary\">") +
                                     "</main></div>"},
            {"a static site", "<main><article class=\"post-single\"><div class=\"post-content\">" + post +
                                  "</div></article></main>" + column("<aside>")},
            {"a national CERT's advisory", "<div id=\"content\"><div class=\"advisory\">" + post +
                                               "<table><tr><th>Severity</th><td>High</td></tr></table></div></div>" +
                                               column("<div class=\"menu-right\">")},
            {"a portal with no names", "<div><div><div><a href=\"/\">Home</a> <a href=\"/news/\">News</a> <a "
                                       "href=\"/alerts/\">Alerts</a></div><div>" +
                                           post + "</div>" + column("<div>") + "</div></div>"},
        };
        // Each theme body already holds its own side parts or read-next list, so the case name is
        // the only thing added here.
        for (const auto& [theme, body] : themes) {
            cases.push_back({lang + " short post in " + theme, body});
        }
        // The same wrapper with no column, so there is nothing to leave out. No excluded address
        // is present, and only the two values decide the case.
        cases.push_back({lang + " short post with no column beside it",
                         "<div class=\"has-sidebar\"><div class=\"col-8\">" + post + "</div></div>"});
        cases.push_back({lang + " page-builder panels",
                         "<div class=\"panel-layout\"><div class=\"panel-grid\"><div class=\"panel-grid-cell\"><div "
                         "class=\"so-panel widget widget_sow-editor\"><div class=\"textwidget\">" +
                             post +
                             "</div></div></div><div class=\"panel-grid-cell\"><div class=\"so-panel widget "
                             "widget_categories\"><h3>Categories</h3><ul><li><a href=\"/c/a/\">Malware 192.0.2.2</a>"
                             "</li><li><a href=\"/c/b/\">Phishing</a></li></ul></div></div></div></div>"});
        // Page builders put no article element around the post, but comment markup around
        // each reader's comment, which may be longer than the post.
        cases.push_back(
            {lang + " page-builder post above a comment thread",
             "<div class=\"elementor elementor-location-single\"><div class=\"elementor-widget "
             "elementor-widget-theme-post-content\"><div class=\"elementor-widget-container\">" +
                 post +
                 "</div></div></div><div id=\"comments\" class=\"comments-area\"><ol "
                 "class=\"comment-list\"><li class=\"comment\"><article class=\"comment-body\"><footer "
                 "class=\"comment-meta\"><b class=\"fn\">Reader</b></footer><div class=\"comment-content\"><p>"
                 "We saw the same scans from 192.0.2.3 last week, and they kept going for days on every "
                 "server we run, which is a lot more than this post tells.</p></div></article></li></ol>"
                 "<div id=\"respond\"><form><textarea name=\"comment\"></textarea></form></div></div>"});
    }
    // A post element named with a comment's word holds the post.
    cases.push_back({"a code-hosting advisory",
                     "<div class=\"Box\"><div class=\"Box-body\"><div class=\"markdown-body comment-body\">" +
                         long_post +
                         "</div></div></div><div class=\"sidebar\"><h3>Package</h3><p>npm 192.0.2.4</p></div>"});
    // A title above its own row: a column beside the post that holds a body of prose of its own
    // is no box of the site, and the first paragraph after the title does not take its place.
    cases.push_back({"a left column of prose beside the post, both below a title of their own",
                     "<div class=\"hero\"><h1>Loader campaign</h1></div><section><div class=\"cols\"><div>"
                     "<p>Corvane Research runs a public sinkhole at 192.0.2.1 for researchers, and publishes weekly "
                     "notes on the botnets it tracks.</p></div><div><p>" +
                         sentences + "</p><p>" + sentences + "</p><p>" + sentences +
                         "</p><ul><li>203.0.113.1</li><li>203.0.113.2</li></ul></div></div></section>"});
    // The wrapper and the block inside it both carry comment words, yet the block holds the whole
    // post and must be kept.
    cases.push_back({"an advisory whose one comment block is named for comments too",
                     "<div class=\"timeline-comment\"><div class=\"markdown-body comment-body\">" + long_post +
                         "</div></div><div class=\"sidebar\"><h3>Package</h3><p>npm 192.0.2.4</p></div>"});
    // Report sections named with words sites also use, inside a main region not named for the post.
    cases.push_back({"report sections with site words",
                     "<main><div class=\"content\"><h1>Quarterly</h1><p>" + sentences +
                         "</p><section id=\"related-infrastructure\"><h2>Related infrastructure</h2><ul><li>203.0.113.1"
                         "</li></ul></section><section class=\"social-engineering-lures\"><p>The lure pointed at "
                         "203.0.113.2.</p></section><section id=\"recent-activity\"><ul><li>203.0.113.3</li></ul>"
                         "</section><div class=\"cookie-theft\"><p>Stolen cookies went to 203.0.113.4.</p></div><div "
                         "class=\"consent-phishing\"><ul><li>203.0.113.5</li></ul></div><div "
                         "class=\"incident-responses\"><p>" +
                         sentences + " 203.0.113.6</p></div></div>" + column("<aside class=\"sidebar\">") + "</main>"});
    // Values that link to lookups or to the site's own pages are the post's; links of the site
    // beside a value are not.
    cases.push_back({"indicator cards titled by links to the site's pages",
                     "<article>" + long_post +
                         "<div class=\"ioc-card\"><h3><a href=\"/actors/x/\">C2 node</a></h3><p>203.0.113.3</p></div>"
                         "<div class=\"ioc-card\"><h3><a href=\"/actors/y/\">Stager</a></h3><p>203.0.113.4</p></div>"
                         "</article>"});
    cases.push_back({"values that link to lookup sites",
                     "<article>" + long_post +
                         "<ul><li>203.0.113.3 (<a href=\"https://www.abuseipdb.com/check/203.0.113.3\">AbuseIPDB</a>)"
                         "</li><li>203.0.113.4 (<a href=\"https://www.virustotal.com/gui/ip-address/203.0.113.4\">"
                         "VirusTotal</a>)</li><li>203.0.113.5 (<a href=\"https://www.shodan.io/host/203.0.113.5\">"
                         "Shodan</a>)</li></ul></article>"});
    cases.push_back({"lists of links and a newsletter box inside the article, an author box after it",
                     "<article>" + long_post +
                         "<div class=\"tags\"><a href=\"/tag/loader/\">Loader</a> <a href=\"/tag/apt/\">APT</a> "
                         "192.0.2.5</div><ul class=\"related\"><li><a href=\"/2025/01/a/\">Scans of file servers grow "
                         "again</a> 192.0.2.6</li><li><a href=\"/2025/02/b/\">A new loader wave hits banks</a> "
                         "192.0.2.7</li></ul><div class=\"share\"><ul><li><a href=\"https://x.example/share\">X</a> "
                         "192.0.2.8</li><li><a href=\"https://fb.example/share\">Facebook</a></li></ul></div><div "
                         "class=\"signup\"><p>Get our weekly notes on every campaign we see. 192.0.2.10</p><form>"
                         "<input name=\"email\"></form></div></article><div class=\"author-box\"><h4>Dana Reyes</h4>"
                         "<p>Dana writes about malware 192.0.2.9</p></div>"});
    // Each case goes through article_part with the fixed "Lab" title.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = article_part(c.body);
        // The two values that every case's post holds.
        for (const auto* value : {"203.0.113.1", "203.0.113.2"}) {
            EXPECT_NE(shown.find(value), std::string::npos) << value << " missing from:\n" << shown;
        }
        for (const auto* value : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5", "192.0.2.6",
                                  "192.0.2.7", "192.0.2.8", "192.0.2.9", "192.0.2.10"}) {
            EXPECT_EQ(shown.find(value), std::string::npos) << value << " taken in:\n" << shown;
        }
        if (c.body.find("203.0.113.3") != std::string::npos) {
            EXPECT_NE(shown.find("203.0.113.3"), std::string::npos) << shown;
        }
    }
}

TEST(PageLayout, ThePostKeepsItsValuesWhateverItsLayoutAndItsSideHold)
{
    const std::string sentences = testing::report_paragraph();
    // A widget column of the site whose paragraph is longer than a short post's, with the
    // site's status address in it, and a list of its latest posts.
    const std::string about =
        "<p>Kestrel Threat Labs is an independent team of twelve analysts who publish weekly notes on loaders, "
        "ransomware crews and phishing kits for defenders everywhere; when the main portal is down for maintenance "
        "our public status mirror at 192.0.2.1 keeps serving the archive and every feed for subscribers.</p>";
    const std::string widgets = "<aside id=\"secondary\" class=\"widget-area\"><section class=\"widget widget_text\">"
                                "<h2 class=\"widget-title\">About the lab</h2><div class=\"textwidget\">" +
                                about +
                                "</div></section><section class=\"widget\"><h2>Latest</h2><ul><li><a href=\"/p/1\">"
                                "Loader wave from 192.0.2.2</a></li></ul></section></aside>";
    // A site header and menu with no values, placed before the post so that the page opens with
    // chrome rather than with the article.
    const std::string menu = "<header class=\"site-header\"><a href=\"/\">Kestrel</a><nav><ul><li><a "
                             "href=\"/research/\">Research</a></li><li><a href=\"/about/\">About</a></li></ul></nav>"
                             "</header>";
    // The whole prose of several posts: one sentence carrying both required values, far shorter
    // than about.
    const std::string one_sentence = "<p>Patch your file transfer servers now and block 203.0.113.1 and "
                                     "203.0.113.2 at the edge.</p>";
    // Wraps inner in three nested divs, so the text of each module sits three elements below the
    // module's outer element.
    const auto module = [](const std::string& inner) {
        return "<div class=\"fl-module fl-module-rich-text\"><div class=\"fl-module-content\"><div "
               "class=\"fl-rich-text\">" +
               inner + "</div></div></div>";
    };
    // A ticker's headlines, with no mark, the last with a value of the site's.
    const auto headlines = [](const std::string& value) {
        // Builds 3 rounds of 5 headlines, 15 items with no value, then one item of "Mirror " plus
        // the given value. The result is 16 items with many words between them, and only the last
        // holds an excluded address.
        std::string out;
        for (int round = 0; round < 3; ++round) {
            for (const char* line :
                 {"Banks warn of new scans on their portals", "Markets close higher after a long week",
                  "Storm hits the northern coast again tonight", "Court rules on the big data privacy case",
                  "Rail strike ends after two weeks of talks"}) {
                out += std::string("<li>") + line + "</li>";
            }
        }
        // The value ends the list, so it stays out of the text only if the whole ticker does.
        return out + "<li>Mirror " + value + "</li>";
    };
    // Only a name and a body; the values to check are the same for every case of this test.
    struct Case {
        const char* name;
        std::string body;
    };
    const std::vector<Case> cases = {
        // A block of a heading and values is content, not a heading alone.
        {"a page builder's module of indicators after its prose module",
         menu + "<main><div class=\"post hentry\"><div class=\"entry-content\"><div class=\"fl-builder-content\">" +
             module("<p>" + sentences + "</p>") +
             module("<h2>Indicators</h2><ul><li>203.0.113.1</li><li>203.0.113.2</li></ul>") + "</div></div></div>" +
             "</main>" + widgets},
        {"an appendix in the post's own footer and a dek under its title",
         menu +
             "<main><article class=\"post\"><header class=\"entry-header\"><h1>Report</h1><p class=\"dek\">"
             "CVE-2025-1111 exploited from 203.0.113.3</p></header><div class=\"entry-content\"><p>" +
             sentences +
             "</p></div><footer class=\"entry-footer\"><h2>Appendix</h2><ul><li>203.0.113.1</li><li>"
             "203.0.113.2</li></ul></footer></article></main>" +
             widgets},
        // A short post under its title is the article though a side column holds a longer paragraph.
        {"a one-sentence post beside a longer About widget",
         menu +
             "<div id=\"content\"><main><article class=\"post\"><header class=\"entry-header\"><h1 "
             "class=\"entry-title\">Advisory</h1></header><div class=\"entry-content\">" +
             one_sentence + "</div></article></main>" + widgets + "</div>"},
        {"a one-sentence post in grid columns with no names",
         menu + "<div class=\"container\"><div class=\"row\"><div class=\"col-lg-8\"><h1>Advisory</h1>" + one_sentence +
             "</div><div class=\"col-lg-4\"><div class=\"card\"><div class=\"card-body\"><h5>About"
             "</h5>" +
             about + "</div></div></div></div></div>"},
        {"a Japanese one-sentence post beside a Japanese side paragraph",
         menu +
             "<div id=\"content\"><main><div class=\"inner\"><h1>緊急のお知らせ</h1><p>ファイル転送サーバーを更新し、"
             "203.0.113.1 と 203.0.113.2 を遮断してください。</p></div></main><aside class=\"widget-area\"><section "
             "class=\"widget\"><div class=\"textwidget\"><p>当研究所は、ローダー、ランサムウェア、"
             "フィッシングキットについて毎週報告を公開している独立したチームです。メンテナンス中は、状態ミラー "
             "192.0.2.1 がアーカイブとすべてのフィードを提供し続けます。</p></div></section></aside></div>"},
        {"a title above its own row of columns with no names",
         menu +
             "<div class=\"ct-section\"><div class=\"ct-inner\"><h1>Advisory</h1></div></div><section "
             "class=\"ct-section\"><div class=\"ct-columns\"><div class=\"ct-div-block\">" +
             one_sentence + "</div><div class=\"ct-div-block\">" + about + "</div></div></section>"},
        {"a side column whose name carries the post's word",
         menu + "<div class=\"Layout_columns__9xQ2a\"><div class=\"Article_body__3kd9s\"><h1>Advisory</h1>" +
             one_sentence + "</div><div class=\"Post_meta__Lr4pQ\">" + about + "</div></div>"},
        // Without a title, the post is the element named for it that holds the most prose,
        // however deep in a builder's modules; a side column weighs as a side part throughout.
        {"a builder's short modules in the post beside a longer About widget",
         menu +
             "<main><div class=\"post hentry\"><div class=\"entry-content\"><div class=\"fl-builder-content\">"
             "<div class=\"fl-row\"><div class=\"fl-col\">" +
             module("<p>The loader came back this week with a new stage.</p>") +
             module("<p>Its first stage calls home to 203.0.113.1 over HTTPS.</p>") +
             module("<p>The second stage pulls a plugin from 203.0.113.2 each hour.</p>") +
             "</div></div></div></div></div>"
             "</main>" +
             widgets},
        // A side part's name tips a close case only: a list of values beside the post is the post's.
        {"a list of the post's values in a block named like a sidebar",
         "<div class=\"wrap\"><div class=\"content-col\"><h1>Report</h1><p>" + sentences +
             "</p></div><div class=\"ioc-sidebar\"><h3>Indicators</h3><ul><li>203.0.113.1</li><li>203.0.113.2</li>"
             "</ul></div></div>" +
             widgets},
        // Values after a link to another page of the site are the entry's.
        {"updates and families whose values follow a link",
         "<article class=\"post\"><h1>Loader report</h1><p>" + sentences +
             "</p><h2>Updates</h2><ul><li><a href=\"/blog/follow-up-1/\">Follow-up of 3 June</a>: new C2 "
             "203.0.113.1</li><li><a href=\"/blog/follow-up-2/\">Second note</a>: sample "
             "e8b01c3ebd266ec53d794796f6d9b549</li></ul><h2>Families</h2><ul><li><a href=\"/family/x/\">Family</a> "
             "203.0.113.2</li><li><a href=\"/family/y/\">Other</a> 203.0.113.3</li></ul></article>" +
             widgets},
        {"hashes followed by links to two sandboxes",
         "<article><h1>Samples</h1><p>" + sentences +
             "</p><ul><li>55f73920c51c5214fd9f76114f8660071e9df532cc8bf0549ecc3c9216f97412 <a "
             "href=\"https://sandbox-one.example/x\">Sandbox</a> <a href=\"https://sandbox-two.example/y\">Run</a> "
             "203.0.113.1</li><li>203.0.113.2 <a href=\"https://sandbox-one.example/z\">Sandbox</a> <a "
             "href=\"https://sandbox-two.example/z\">Run</a></li></ul><ul><li>"
             "e8b01c3ebd266ec53d794796f6d9b549 <a href=\"https://sandbox-one.example/e\">Sandbox</a> <a "
             "href=\"https://sandbox-two.example/e\">Run</a> 203.0.113.3</li></ul></article>" +
             widgets},
        {"a weekly roundup whose prose is mostly links, each followed by a value",
         menu +
             "<main><article><h1>Weekly roundup</h1><p><a href=\"https://vendor-a.example/blog/loader\">A vendor "
             "reports a new loader wave against logistics firms</a>, with its C2 at 203.0.113.1.</p><p><a "
             "href=\"https://vendor-b.example/blog/stealer\">Another team tracks a stealer sold on forums "
             "again</a>, staged from 203.0.113.2.</p><p><a href=\"https://vendor-c.example/blog/kit\">A phishing "
             "kit now targets payroll portals of hospitals</a>, hosted at 203.0.113.3.</p></article></main>" +
             widgets},
        // What continues the post joins it however deep its text sits.
        {"a callout beside the post's prose and later builder modules",
         menu + "<main><article class=\"post\"><h1>Report</h1><div class=\"entry-content\">" +
             module("<p>" + sentences + "</p>") + module("<p>The second stage calls home to 203.0.113.1.</p>") +
             "<div class=\"callout\"><p>C2 203.0.113.2</p></div></div></article></main>" + widgets},
        // Lists weigh by what their entries hold: headlines and names are no prose.
        {"two tickers of headlines around the post",
         "<div class=\"page\"><div class=\"ticker\"><ul>" + headlines("192.0.2.1") +
             "</ul></div><div class=\"story\"><h1>Report</h1><p>Scans of file servers grew again this week, and the "
             "loader now signs its drivers. Block 203.0.113.1 and 203.0.113.2 at the edge.</p></div><div "
             "class=\"ticker\"><ul>" +
             headlines("192.0.2.2") + "</ul></div></div>"},
        // A comment's word on the post's own list is no thread.
        {"lists in the post named for responses and for comments' state",
         "<article class=\"post comments-open\"><h1>Incident</h1><p>" + sentences +
             "</p><ul class=\"incident-responses\"><li>203.0.113.1</li></ul><ul class=\"comment-free-list\"><li>"
             "203.0.113.2</li></ul></article>" +
             widgets},
    };
    // Each case goes through article_part, so the head's title is the fixed "Lab" here too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = article_part(c.body);
        for (const auto* value : {"203.0.113.1", "203.0.113.2"}) {
            EXPECT_NE(shown.find(value), std::string::npos) << value << " missing from:\n" << shown;
        }
        // Required only where the body holds it: the dek, updates, hashes and roundup cases.
        if (c.body.find("203.0.113.3") != std::string::npos) {
            EXPECT_NE(shown.find("203.0.113.3"), std::string::npos) << "203.0.113.3 missing from:\n" << shown;
        }
        // The site's values in these cases. In the ticker case they are the last headline of each
        // ticker.
        for (const auto* value : {"192.0.2.1", "192.0.2.2"}) {
            EXPECT_EQ(shown.find(value), std::string::npos) << value << " taken in:\n" << shown;
        }
    }
}

/// The article's part of a page whose title element names the post, as `article_part`.
std::string titled_article_part(const std::string& title, const std::string& body)
{
    // The same chain as article_part, but the caller gives the head's title. The cases pass titles
    // whose first words repeat the post's heading, such as "Loader report" over <h1>Loader
    // report</h1>, followed by a dash and the site's name.
    const auto document =
        html::Document::parse("<html><head><title>" + title + "</title></head><body>" + body + "</body></html>");
    // The same address as article_part, so the host "lab.example" and path "/2026/05/report/"
    // passed below match it.
    const auto link = parse_link("https://lab.example/2026/05/report/");
    const auto scope = article_scope(choose_article_text(*link, document).container, document);
    const auto layout = read_layout(document.root(), scope, "lab.example", "/2026/05/report/");
    return layout.article ? layout.article->reading_text(layout.left_out) : std::string();
}

TEST(PageLayout, ThePostsPartIsFoundFromWhereItsTitleAndBodyStand)
{
    // A site banner with the blog's name in a paragraph and a menu, with no values.
    const std::string banner = "<header class=\"site-header\"><p class=\"site-title\"><a href=\"/\">Kestrel Labs</a>"
                               "</p><nav><ul><li><a href=\"/research/\">Research</a></li><li><a href=\"/about/\">"
                               "About</a></li></ul></nav></header>";
    // A meta line under a title, holding an author link, a time and a reading time. It has no
    // values and adds words between the title and the post.
    const std::string byline = "<div class=\"entry-meta\"><span class=\"byline\">By <a href=\"/author/anna/\">Anna "
                               "Sokolova</a></span> · <time>12 March 2026</time> · <span>6 min read</span></div>";
    // A side column of widgets with no name of its own: an About box longer than a short post,
    // and a list of the site's values of the week.
    const std::string side_column =
        "<div class=\"col-md-4\"><section class=\"widget widget_text\"><h3 class=\"widget-title\">About us</h3><div "
        "class=\"textwidget\"><p>Kestrel Labs is the research arm of a managed detection company that watches more "
        "than four hundred networks around the clock. Our analysts write up what they see, publish indicators when a "
        "customer agrees, and run a sinkhole for retired botnet domains at 192.0.2.1 for everyone.</p></div></section>"
        "<section class=\"widget widget_block\"><h3 class=\"widget-title\">IOCs of the week</h3><ul class=\"ioc-list\">"
        "<li><code>192.0.2.2</code></li><li><code>198.51.100.3</code></li></ul></section></div>";
    // main holds the post in an 8-wide column and side follows in the same row. The post and the
    // column are siblings under one row div.
    const auto row = [](const std::string& main, const std::string& side) {
        return "<div class=\"container\"><div class=\"row\"><main class=\"site-main col-md-8\">" + main + "</main>" +
               side + "</div></div>";
    };
    // Builds "<li><a href=...>title</a>: value</li>", so the value follows the link inside the
    // same item.
    const auto roundup_entry = [](const std::string& href, const char* title, const char* value) {
        return "<li><a href=\"" + href + "\">" + title + "</a>: " + value + "</li>";
    };
    // One report paragraph, wrapped as a p, for cases that need more prose than a sentence.
    const std::string paragraph = "<p>" + testing::report_paragraph() + "</p>";
    // want lists only the values to keep. The values to drop are the same three for every case.
    struct Case {
        const char* name;
        std::string title;
        std::string body;
        std::vector<const char*> want;
    };
    // Each title starts with the post's heading. In the case whose first h1 is the blog's name,
    // the title matches the post's h3 instead.
    const std::vector<Case> cases = {
        {"a roundup whose entries each link to a story of the site, then show its value",
         "Week 11 – Kestrel Labs",
         banner +
             "<article class=\"post\"><h1>Week 11</h1><div class=\"entry-content\"><p>What crossed our desk this "
             "week.</p><ul>" +
             roundup_entry("/2026/03/10/story/", "Fake browser updates push a stealer", "203.0.113.1") +
             roundup_entry("/2026/03/11/other/", "Phishing kit abuses a file-sharing service", "203.0.113.2") +
             roundup_entry("/2026/03/12/third/", "A second wave against logistics VPNs",
                           "55f73920c51c5214fd9f76114f8660071e9df532cc8bf0549ecc3c9216f97412") +
             "</ul></div></article>",
         {"203.0.113.1", "203.0.113.2", "55f73920c51c5214fd9f76114f8660071e9df532cc8bf0549ecc3c9216f97412"}},
        {"a roundup whose entries link to stories of other sites",
         "Week 12 – Kestrel Labs",
         "<article class=\"post\"><h1>Week 12</h1><div class=\"entry-content\"><p>What crossed our desk this "
         "week.</p><ul>" +
             roundup_entry("https://news.example/a/", "Fake browser updates push a stealer", "203.0.113.1") +
             roundup_entry("https://lab-b.example/b/", "Phishing kit abuses a file-sharing service", "203.0.113.2") +
             "</ul><p><a href=\"https://other.example/p/1\">Analysis of the dropper</a>: sample "
             "e8b01c3ebd266ec53d794796f6d9b549</p></div></article>",
         {"203.0.113.1", "203.0.113.2", "e8b01c3ebd266ec53d794796f6d9b549"}},
        {"a one-line post beside a column of widgets",
         "Scanner wave – Kestrel Labs",
         banner + row("<article class=\"post\"><header class=\"entry-header\"><h1>Scanner wave</h1>" + byline +
                          "</header><div class=\"entry-content\"><p>IOC: 203.0.113.1</p></div></article>",
                      side_column),
         {"203.0.113.1"}},
        {"a one-line post below a title in a page header",
         "Scanner wave – Kestrel Labs",
         banner + "<div class=\"page-header\"><div class=\"container\"><h1>Scanner wave</h1>" + byline +
             "</div></div>" + row("<div class=\"post\"><p>IOC: 203.0.113.1</p></div>", side_column),
         {"203.0.113.1"}},
        {"blocks two elements deep in the sections of a page builder",
         "Loader report – Kestrel Labs",
         "<main><section><div><div><h1>Loader report</h1></div></div></section><section><div><div>" + paragraph +
             "</div></div><div><div><p>Its first stage calls home to 203.0.113.1 over HTTPS.</p></div></div>"
             "</section><section><div><div>" +
             paragraph +
             "</div></div></section><section><div><div><h2>Indicators</h2><table><tr><td>203.0.113.2"
             "</td><td>C2</td></tr><tr><td>203.0.113.3</td><td>staging</td></tr></table></div></div>"
             "</section></main>",
         {"203.0.113.1", "203.0.113.2", "203.0.113.3"}},
        {"a dek under the title in the post's header",
         "Loader report – Kestrel Labs",
         "<article class=\"post\"><header class=\"article-header\"><h1>Loader report</h1><p class=\"excerpt\">The "
         "operators moved their C2 to 203.0.113.1 overnight.</p></header><section class=\"gh-content\"><p>Its second "
         "stage calls home to 203.0.113.2 every hour, and older blocklists miss it.</p><div class=\"callout\"><p>Block "
         "203.0.113.3 at the edge and quarantine any file that talks to it.</p></div></section></article>",
         {"203.0.113.1", "203.0.113.2", "203.0.113.3"}},
        {"the blog's name as the first h1 and the post's title an h3",
         "Loader report – Kestrel Labs",
         "<div class=\"header\"><h1 class=\"title\"><a href=\"/\">Kestrel Labs</a></h1><p class=\"description\">Notes "
         "of a small team on loaders, crews and kits, written for the defenders who meet them.</p></div><div "
         "class=\"main\"><div class=\"post hentry\"><h3 class=\"post-title\">Loader report</h3><div "
         "class=\"post-body\">"
         "<p>Its second stage calls home to 203.0.113.1 every hour.</p></div></div></div>",
         {"203.0.113.1"}},
        {"the post's own notes named for comments, and an update named for recent posts",
         "Loader report – Kestrel Labs",
         row("<article class=\"post\"><h1>Loader report</h1><div class=\"entry-content\"><p>The loader came back "
             "this week.</p></div><section class=\"analyst-comments\"><h3>Analyst notes</h3><p>A customer reported "
             "a third C2 at 203.0.113.1.</p></section><div class=\"recent-update\"><p>Update: the loader now also "
             "calls 203.0.113.2.</p></div></article>",
             side_column),
         {"203.0.113.1", "203.0.113.2"}},
        {"a callout one element deep",
         "Loader report – Kestrel Labs",
         row("<article class=\"post\"><h1>Loader report</h1><div class=\"entry-content\"><div><p>The loader "
             "came back this week with a signed driver.</p></div><div class=\"callout\" role=\"note\"><p><strong>"
             "Action required</strong></p><p>Block 203.0.113.1 and 203.0.113.2 at the edge, and quarantine any file "
             "that matches e8b01c3ebd266ec53d794796f6d9b549.</p></div><div><p>We have shared the samples with our "
             "partners.</p></div></div></article>",
             side_column),
         {"203.0.113.1", "203.0.113.2", "e8b01c3ebd266ec53d794796f6d9b549"}},
        {"the indicators in a row of their own below the row of the post's column and a side column",
         "Loader report – Kestrel Labs",
         "<div class=\"entry-content\"><div class=\"vc_row\"><div class=\"vc_col-sm-8\"><div><h1>Loader "
         "report</h1></div><div>" +
             paragraph +
             "</div><div><p>Its first stage came from 203.0.113.1.</p></div></div><div class=\"vc_col-sm-4\"><div>"
             "<h2>About</h2><p>Kestrel Labs is an independent team of twelve analysts who publish weekly notes on "
             "loaders and kits; when the portal is down our status mirror at 192.0.2.1 keeps serving the archive.</p>"
             "</div></div></div><div class=\"vc_row\"><div class=\"vc_col-sm-12\"><h3>Indicators</h3><ul><li>"
             "203.0.113.2</li><li>203.0.113.3</li></ul></div></div></div>",
         {"203.0.113.1", "203.0.113.2", "203.0.113.3"}},
        {"links to the posts before and after in the post, and the site's values of the week below the page",
         "Loader report – Kestrel Labs",
         "<main><article class=\"post\"><header><h1>Loader report</h1></header><div class=\"entry-content\"><p>"
         "The vendor has confirmed that its firmware is exploited. Block these until the update is in:</p><ul><li>"
         "203.0.113.1</li><li>203.0.113.2</li></ul></div><nav class=\"pagination-single\"><a href=\"/2026/03/a/\">"
         "Printer firmware flaw</a></nav></article></main><div class=\"footer-widgets\"><div><h2>IOCs of the "
         "week</h2><ul><li>192.0.2.1</li><li>192.0.2.2</li><li>198.51.100.3</li></ul></div></div>",
         {"203.0.113.1", "203.0.113.2"}},
        {"a thread of one reader's comment at the end of the post",
         "Loader report – Kestrel Labs",
         "<article class=\"post\"><h1>Loader report</h1><div class=\"post-content\">" + paragraph +
             "<p>Its first stage came from 203.0.113.1.</p></div><footer class=\"post-footer\"><nav class=\"paginav\">"
             "<a href=\"/posts/a/\">Credential kit reuses old panel</a></nav></footer><div class=\"comments\"><div "
             "class=\"utterances\"><div class=\"comment-body\"><p>Thanks for the write-up. One of our hosts called "
             "192.0.2.1 last week before we blocked it.</p></div></div></div></article>",
         {"203.0.113.1"}},
        {"a column of boxes with no name beside the post's column: about the team, the latest, the values of the week",
         "Loader report – Kestrel Labs",
         "<div class=\"grid\"><div class=\"col-span-8\"><h1>Loader report</h1><div class=\"meta\"><span>Anna "
         "Sokolova</span><span>·</span><time>May 6, 2025</time></div><div class=\"prose\"><p>The vendor "
         "has confirmed that its firmware is exploited. Block these until the update is in:</p><ul><li>203.0.113.1"
         "</li><li>203.0.113.2</li></ul></div></div><div class=\"col-span-4\"><div class=\"box\"><h3>About the "
         "team</h3><p>Kestrel Labs studies criminal infrastructure; our public sinkhole 192.0.2.1 is open to "
         "researchers.</p></div><div class=\"box\"><h3>Latest</h3><ul><li><a href=\"/research/kit\">Credential kit "
         "reuses old panel</a></li></ul></div><div class=\"box\"><h3>Top IOCs this week</h3><ul><li>192.0.2.2</li>"
         "<li>198.51.100.3</li></ul></div></div></div>",
         {"203.0.113.1", "203.0.113.2"}},
        {"a column of widgets wrapped deep beside the post's text inside its own article",
         "Loader report – Kestrel Labs",
         "<article class=\"post\"><header><h1>Loader report</h1></header><div class=\"entry-content\"><div "
         "class=\"vc_row\"><div class=\"vc_col-sm-8\"><div><div><p>The vendor has confirmed that its firmware is "
         "exploited. Block these until the update is in:</p><ul><li>203.0.113.1</li><li>203.0.113.2</li></ul></div>"
         "</div></div><div class=\"vc_col-sm-4\"><div><div><div class=\"widget\"><h3>About</h3><p>Kestrel Labs "
         "studies criminal infrastructure; our public sinkhole 192.0.2.1 is open to researchers.</p></div><div "
         "class=\"widget\"><h3>Top IOCs this week</h3><ul><li><code>192.0.2.2</code> – C2</li><li><code>198.51.100.3"
         "</code> – dropper</li></ul></div></div></div></div></div></div></article>",
         {"203.0.113.1", "203.0.113.2"}},
        {"the site's footer inside the main region, after a post with no element of its own",
         "Loader report – Kestrel Labs",
         "<header class=\"page-header\" role=\"banner\"><h1 class=\"project-name\">Kestrel advisories</h1></header>"
         "<main class=\"main-content\" role=\"main\"><h1>Loader report</h1><p>The vendor has confirmed that its "
         "firmware is exploited. Block these until the update is in:</p><ul><li>203.0.113.1</li><li>203.0.113.2</li>"
         "</ul><footer class=\"site-footer\"><span>printd is maintained by kestrel. Service status: 192.0.2.1</span>"
         "</footer></main>",
         {"203.0.113.1", "203.0.113.2"}},
        {"the post's indicators grouped by kind, each under a heading, after its body",
         "Loader report – Kestrel Labs",
         "<article class=\"post\"><h1>Loader report</h1><div class=\"prose\">" + paragraph +
             "</div><div class=\"iocs\"><div><h3>Addresses</h3><ul><li>203.0.113.1</li><li>203.0.113.2</li></ul>"
             "</div><div><h3>Hashes</h3><ul><li>e8b01c3ebd266ec53d794796f6d9b549</li></ul></div></div></article>",
         {"203.0.113.1", "203.0.113.2", "e8b01c3ebd266ec53d794796f6d9b549"}},
        {"a newsletter's box with the lines of each state of its form, after the post's body",
         "Loader report – Kestrel Labs",
         "<article class=\"story\"><h1>Loader report</h1><div class=\"body\">" + paragraph +
             "<p>Its first stage came from 203.0.113.1.</p></div><section class=\"nl\"><h3>The weekly brief</h3>"
             "<h4>Get the week's big stories, our analysis and the indicators that matter, every Friday.</h4><form "
             "action=\"/subscribe\"><input type=\"email\" name=\"email\"><input type=\"submit\" value=\"Sign up\">"
             "</form><p>I agree that Kestrel Labs may send me the weekly brief. Mirror: 192.0.2.1</p><div>Thanks for "
             "signing up! Please check your inbox to confirm. Status page: 198.51.100.3</div><div>Sorry, something "
             "went wrong. Please try again later.</div></section></article>",
         {"203.0.113.1"}},
        {"an author's name and biography at the end of the post, named for it deep inside, with no link",
         "Loader report – Kestrel Labs",
         row("<article class=\"post\"><h1>Loader report</h1><div class=\"entry-content\">" + paragraph +
                 "<p>Its first stage came from 203.0.113.1.</p></div><div class=\"section\"><div><div "
                 "class=\"field--name-field-author-bio\"><h4>Anna Sokolova</h4><p>Anna is a senior analyst who tracks "
                 "loaders; she runs "
                 "the honeypot at 192.0.2.1 in her spare time.</p></div></div></div></article>",
             side_column),
         {"203.0.113.1"}},
    };
    // Each case gets the title it names, so the head agrees with the post's heading.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // titled_article_part runs the same chain as article_part, with this case's title in the
        // head.
        const auto shown = titled_article_part(c.title, c.body);
        for (const auto* value : c.want) {
            EXPECT_NE(shown.find(value), std::string::npos) << value << " missing from:\n" << shown;
        }
        for (const auto* value : {"192.0.2.1", "192.0.2.2", "198.51.100.3"}) {
            EXPECT_EQ(shown.find(value), std::string::npos) << value << " taken in:\n" << shown;
        }
    }
}

TEST(PageLayout, ThePagesCanonicalAddressIsItsOwn)
{
    // A copy of a page (a cache's, a mirror's) names the address it stands for: links to that
    // host are the site's, and links back to that page share it.
    const std::string sentences = testing::report_paragraph();
    // A whole document rather than a body, so that the head can carry the canonical link. The page
    // has no title.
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
    // This host and path, not the canonical ones, go to read_layout below. Only the head's
    // canonical link ties the page to news.example.
    const auto link = parse_link("https://cache.example/c/news.example/2026/05/story/");
    const auto scope = article_scope(choose_article_text(*link, document).container, document);
    // Unlike the helpers, the host and path come from the parsed link itself.
    const auto layout = read_layout(document.root(), scope, link->host, link->path);
    // ASSERT stops the test here when no article is found, since the next line dereferences it.
    ASSERT_TRUE(layout.article);
    // The parts read_layout left out are stepped over here; SITE-1 and SITE-2 must be among them.
    const auto shown = layout.article->reading_text(layout.left_out);
    // ART-1 closes the second paragraph, so the prose must be read whole.
    EXPECT_NE(shown.find("ART-1"), std::string::npos);
    EXPECT_EQ(shown.find("SITE-1"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("SITE-2"), std::string::npos) << shown;
}

// Broken and near-empty markup must parse and lay out without failing. The test checks only a
// bound on the text that is read.
TEST(PageLayout, TinyAndBrokenPagesAreReadWhole)
{
    // Each literal becomes a std::string, so size() below is its byte length, and "" gives 0.
    for (const std::string page :
         {"", "</l</", " </p</", "<", "<html></html>", "<body></body>", "<!--", "<nav><nav>"}) {
        // A failure names the markup that caused it, including the empty string.
        SCOPED_TRACE(page);
        const auto document = html::Document::parse(page);
        // nullopt stands in place of a chosen container, so the scope is built with no candidate
        // and no link needs parsing.
        const auto scope = article_scope(std::nullopt, document);
        const auto layout = read_layout(document.root(), scope, "lab.example", "/");
        // Finding no article is accepted; only a text that is read gets checked.
        if (layout.article) {
            // The text read may be at most one character longer than the markup. The empty page
            // allows one character, and "<!--" allows five.
            EXPECT_LE(layout.article->reading_text(layout.left_out).size(), page.size() + 1);
        }
    }
}

} // namespace
} // namespace vorna::collect
