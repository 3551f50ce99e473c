#include "web/html.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unicode_text.h"

namespace vorna::html {
namespace {

/// The id attributes of the elements, in order ("?" for an element without one).
std::vector<std::string> ids(const std::vector<Element>& elements)
{
    std::vector<std::string> out;
    for (const auto& element : elements) {
        out.emplace_back(element.attr("id").value_or("?"));
    }
    return out;
}

/// The deepest element nesting of the document (the root counts 1), without recursion.
std::size_t max_depth(const Document& document)
{
    std::size_t deepest = 0;
    std::vector<std::pair<Element, std::size_t>> pending{{document.root(), 1}};
    while (!pending.empty()) {
        const auto [element, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& child : element.children()) {
            pending.emplace_back(child, depth + 1);
        }
    }
    return deepest;
}

constexpr const char* PAGE = R"(<!doctype html>
<html><body id="b">
  <div id="d1" class="post-content main">
    <p id="p1">One <b id="b1">bold</b> word.</p>
    <section id="s1" role="main"><p id="p2" class="note">Two</p><div id="d2"><p id="p3">Three</p></div></section>
  </div>
  <article id="a1"><p id="p4" data-kind='teaser'>Four</p><ul id="u1"><li id="l1">x</li><li id="l2"><p id="p5">y</p></li></ul></article>
  <my-widget id="w1" DATA-X="1">custom</my-widget>
  <meta id="m1" property=og:title content="T">
</body></html>)";

TEST(HtmlSelect, MatchesTheSupportedSelectorsInDocumentOrder)
{
    const Document document = Document::parse(PAGE);
    struct Case {
        const char* selector;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"p", {"p1", "p2", "p3", "p4", "p5"}},
        {"P", {"p1", "p2", "p3", "p4", "p5"}},
        {".post-content", {"d1"}},
        {"div.main.post-content", {"d1"}},
        {"div.post-content.absent", {}},
        {"#p3", {"p3"}},
        {"[role=main]", {"s1"}},
        {"[role='main']", {"s1"}},
        {"[data-kind]", {"p4"}},
        {"[data-kind=\"teaser\"]", {"p4"}},
        {"[data-kind=Teaser]", {}},
        {"meta[property=og:title]", {"m1"}},
        {"article p", {"p4", "p5"}},
        {"article > p", {"p4"}},
        {"div p", {"p1", "p2", "p3"}},
        {"div > p", {"p1", "p3"}},
        {"section div p", {"p3"}},
        {"body > div > section > p", {"p2"}},
        {"li, p", {"p1", "p2", "p3", "p4", "l1", "l2", "p5"}},
        {"p , p.note", {"p1", "p2", "p3", "p4", "p5"}},
        {"my-widget", {"w1"}},
        {"[data-x=\"1\"]", {"w1"}},
        {"* > b", {"b1"}},
        {"table", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const auto selector = Selector::parse(c.selector);
        ASSERT_TRUE(selector) << selector.error().message;
        EXPECT_EQ(ids(document.select(*selector)), c.expected);
        const auto first = document.select_first(c.selector);
        if (c.expected.empty()) {
            EXPECT_FALSE(first.has_value());
        } else {
            ASSERT_TRUE(first.has_value());
            EXPECT_EQ(first->attr("id").value_or("?"), c.expected.front());
        }
    }
}

TEST(HtmlSelect, RejectsTextOutsideTheGrammar)
{
    const Document document = Document::parse(PAGE);
    for (const char* bad : {"", " ", "p,", ",p", "p >", "[role", "[=x]", "[role=]", "p:first-child", "p + p", "#",
                            ".", "p..x", "[a='x]"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Selector::parse(bad).has_value());
        EXPECT_TRUE(document.select(std::string_view(bad)).empty());
        EXPECT_FALSE(document.select_first(std::string_view(bad)).has_value());
    }
}

TEST(HtmlSelect, QueriesBelowAnElementLeaveTheElementOutButSeeItsAncestors)
{
    const Document document = Document::parse(PAGE);
    const auto section = document.select_first("#s1");
    ASSERT_TRUE(section);
    EXPECT_EQ(ids(section->select("p")), (std::vector<std::string>{"p2", "p3"}));
    EXPECT_TRUE(section->select("section").empty());
    // The ancestor outside the scope still satisfies the descendant combinator.
    EXPECT_EQ(ids(section->select(".post-content p")), (std::vector<std::string>{"p2", "p3"}));
    EXPECT_EQ(section->select_first("div")->attr("id"), "d2");
    EXPECT_EQ(ids(document.select("html")).size(), 1U);
}

TEST(HtmlElement, GivesNamesAttributesChildrenAndText)
{
    const Document document = Document::parse(PAGE);
    const auto p1 = document.select_first("#p1");
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->tag_name(), "p");
    EXPECT_EQ(p1->text(), "One bold word.");
    EXPECT_EQ(p1->text("|"), "One |bold| word.");
    EXPECT_EQ(p1->text_nodes().size(), 3U);
    EXPECT_EQ(p1->parent()->attr("id"), "d1");
    EXPECT_EQ(ids(document.select_first("#u1")->children()), (std::vector<std::string>{"l1", "l2"}));
    const auto widget = document.select_first("#w1");
    EXPECT_EQ(widget->tag_name(), "my-widget");
    EXPECT_EQ(widget->attr("data-x"), "1");
    EXPECT_EQ(widget->attr("DATA-X"), "1");
    EXPECT_FALSE(widget->attr("data-y").has_value());
    EXPECT_FALSE(document.root().parent().has_value());
    EXPECT_EQ(document.root().tag_name(), "html");
}

TEST(HtmlElement, TextTakesScriptStyleAndDecodedEntities)
{
    const Document document = Document::parse(
        "<div id=x>a&nbsp;b &amp; c<script>var s = '<p>';</script><style>p{}</style>"
        "<br>d<!-- note --></div>");
    const auto div = document.select_first("#x");
    ASSERT_TRUE(div);
    EXPECT_EQ(div->text(), "a\u00A0b & cvar s = '<p>';p{}d");
    EXPECT_TRUE(div->select("p").empty());
}

TEST(HtmlElement, ReadingTextKeepsApartWhatAReaderSeesApart)
{
    struct Case {
        const char* markup; ///< the inside of <div id=x>
        const char* reading;
        const char* code;
    };
    const Case cases[] = {
        // Inline runs meet as written; breaks, blocks, list items and cells stand apart.
        {"Hosts:<br>203.0.113.61<br>203.0.113.<b>62</b>", "Hosts:\n203.0.113.61\n203.0.113.62", ""},
        {"<ul><li>a.example</li><li><a href=/x>b</a>.example</li></ul>", "a.example\nb.example\n", ""},
        {"<table><tr><td>1.2.3.4</td><td><code>ab</code>cd</td></tr></table>", "1.2.3.4\nabcd\n", ""},
        {"<pre>one\ntwo</pre>tail", "one\ntwo\ntail", ""},
        {"<p>a</p><p></p><div><p>b</p></div>", "a\nb\n", ""},
        // Code is left out, wherever it stands, and given on its own.
        {"x<script>var a = 1;</script>y<style>p{}</style><noscript>z</noscript><template><p>t</p></template>", "xy",
         "var a = 1;\np{}\nz\nt\n"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        const Document document = Document::parse(std::string("<div id=x>") + c.markup + "</div>");
        const auto div = document.select_first("#x");
        ASSERT_TRUE(div);
        EXPECT_EQ(div->reading_text(), c.reading);
        EXPECT_EQ(div->code_text(), c.code);
    }
}

TEST(HtmlElement, ReadingTextOfHostileNestingEndsAndKeepsItsText)
{
    std::string page = "<div id=x>";
    for (int i = 0; i < 100000; ++i) {
        page += "<span><p>";
    }
    page += "deep</div>";
    const Document document = Document::parse(page);
    const auto div = document.select_first("#x");
    ASSERT_TRUE(div);
    EXPECT_NE(div->reading_text().find("deep"), std::string::npos);
}

TEST(HtmlDocument, ReferencesInRawTextStayAsWritten)
{
    // A text that looks like it holds other end tags must not change how references read.
    struct Case {
        const char* html;
        const char* selector;
        const char* expected;
    };
    const Case cases[] = {
        {"<style>a &amp; b</div> c &lt; d</style>", "style", "a &amp; b</div> c &lt; d"},
        {"<style>a &amp; b</style>", "style", "a &amp; b"},
        {"<xmp>a &amp;amp; b</b></xmp>", "xmp", "a &amp;amp; b</b>"},
        {"<iframe>a &copy b</p></iframe>", "iframe", "a &copy b</p>"},
        {"<noembed>&#38;</i></noembed>", "noembed", "&#38;</i>"},
        {"<noframes>&amp;</i></noframes>", "noframes", "&amp;</i>"},
        {"<style>a &amp; b</div> unclosed", "style", "a &amp; b</div> unclosed"},
        {"<script>a &amp; b</div></script>", "script", "a &amp; b</div>"},
        {"<textarea>a &amp; b</div></textarea>", "textarea", "a & b</div>"},
        {"<title>a &amp; b</div></title>", "title", "a & b</div>"},
        {"<svg><style>a &amp; b</style></svg>", "style", "a & b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        const Document document = Document::parse(c.html);
        const auto element = document.select_first(c.selector);
        ASSERT_TRUE(element);
        EXPECT_EQ(element->text(), c.expected);
    }
}

TEST(HtmlDocument, RepairsBrokenMarkup)
{
    const Document document = Document::parse("<p>one<p>two<ul><li>a<li>b</ul><b><i>x</b></i><div><td>cell</div>"
                                              "<a href=x title=\"unterminated>y");
    EXPECT_EQ(document.select("p").size(), 2U);
    EXPECT_EQ(document.select("li").size(), 2U);
    EXPECT_EQ(document.select_first("li")->text(), "a");
}

TEST(HtmlDocument, TextThatMeetsTextJoinsIntoOneNode)
{
    // HTML5 appends characters to a text node that stands right before the insertion point,
    // also when a stray tag between them inserts nothing or the text is moved out of a table;
    // a separator-joined text shows every node boundary.
    struct Case {
        const char* html;
        const char* expected;
    };
    const Case cases[] = {
        {"<div id=x>one</span> two</div>", "one two"},
        {"<div id=x>one<table>two<tr><td>cell</td></tr></table></div>", "onetwo|cell"},
        {"<div id=x>one<table>two</td>three<tr><td>cell</table></div>", "onetwothree|cell"},
        {"<div id=x>one<!-- note -->two</div>", "one|two"},
        {"<div id=x>one<b>two</b>three</div>", "one|two|three"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        const Document document = Document::parse(c.html);
        const auto div = document.select_first("#x");
        ASSERT_TRUE(div);
        EXPECT_EQ(div->text("|"), c.expected);
    }
}

TEST(HtmlDocument, ReplacesInvalidUtf8)
{
    const Document document = Document::parse(std::string("<p id=\"a\">ok \xC3\x28 \xFF end</p>"));
    const auto p = document.select_first("p");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text(), "ok \uFFFD( \uFFFD end");
}

TEST(HtmlDocument, ReadsControlCharactersAndNonCharactersAsReplacements)
{
    // Also inside script text and attribute values; tab, line feed, form feed and carriage
    // return (as a line end) stay, and so do characters written as references.
    const Document document = Document::parse(std::string("<p title=\"t\x01\">a\x01" "b\x0B" "c\x7F" "d\xC2\x85" "e\xEF\xB7\x90"
                                                          "f\xEF\xBF\xBE" "g\xF4\x8F\xBF\xBF" "h\t\n\f\r\ni&#x85;j&#xFFFE;k</p>"
                                                          "<script>s\x02</script>"));
    const auto p = document.select_first("p");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text(), "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf\uFFFDg\uFFFDh\t\n\f\ni\u2026j\uFFFEk");
    EXPECT_EQ(p->attr("title"), "t\uFFFD");
    EXPECT_EQ(document.select_first("script")->text(), "s\uFFFD");
}

TEST(HtmlDocument, NulAndCarriageReturnReadAsHtml5ReadsThem)
{
    // NUL: nothing in text, U+FFFD in raw text, SVG and attributes; it still parts what
    // stands around it. Carriage returns become line feeds.
    using namespace std::string_literals;
    struct Case {
        std::string html;
        std::string expected; ///< the text of #x, nodes joined with "|"
    };
    const Case cases[] = {
        {"<p id=x>\0\0a\0b</p>"s, "ab"},
        {"<p id=x>x\r&#x0;\ny\rz\r\n</p>"s, "x\n\uFFFD\ny\nz\n"},
        {"<p id=x>&am\0p; <\0b>c</p>"s, "&amp; <b>c"},
        {"<p id=x><textarea>a\0\0b</textarea></p>"s, "a\uFFFD\uFFFDb"},
        {"<p id=x><svg><text>a\0\0b</text></svg></p>"s, "a\uFFFD\uFFFDb"},
        {"<p id=x>a\0<!--\0-->b</p>"s, "a|b"},
        {"<p id=x>a</\0b>c</p>"s, "a|c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const Document document = Document::parse(c.html);
        const auto p = document.select_first("#x");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->text("|"), c.expected);
    }
    EXPECT_EQ(Document::parse("<p title=\"t\0\">x</p>"s).select_first("p")->attr("title"), "t\uFFFD");
}

TEST(HtmlDocument, HostileNestingIsBoundedAndKeepsItsText)
{
    const std::size_t depth = 100000;
    std::string html;
    html.reserve(depth * 12);
    for (std::size_t i = 0; i < depth; ++i) {
        html += "<div>";
    }
    html += "deep text";
    for (std::size_t i = 0; i < depth; ++i) {
        html += "</div>";
    }
    html += "<p id=after>after</p>";
    const Document document = Document::parse(html);
    EXPECT_LE(max_depth(document), MAX_NESTING_DEPTH + 4);
    EXPECT_EQ(document.select_first("body")->text(), "deep textafter");
    // The end tags of dropped elements are dropped too, so what follows is still a sibling.
    EXPECT_EQ(document.select_first("#after")->parent()->tag_name(), "body");
}

TEST(HtmlDocument, HostileUnclosedNestingOfManyKindsIsBounded)
{
    for (const std::string tag : {"div", "span", "b", "table", "svg", "div/", "a", "ul><li", "li><p", "p><div",
                                  "table><tr><td"}) {
        SCOPED_TRACE(tag);
        std::string html;
        for (int i = 0; i < 50000; ++i) {
            html += "<" + tag + ">";
        }
        html += "x";
        const Document document = Document::parse(html);
        EXPECT_LE(max_depth(document), MAX_NESTING_DEPTH + 4);
        EXPECT_EQ(document.root().text(), "x");
    }
}

TEST(HtmlDocument, HostileAttributeCountsAreCut)
{
    std::string html = "<div id=first";
    for (int i = 0; i < 100000; ++i) {
        html += " a" + std::to_string(i) + "=\"v>\"";
    }
    html += ">text</div>";
    const Document document = Document::parse(html);
    const auto div = document.select_first("#first");
    ASSERT_TRUE(div);
    EXPECT_EQ(div->text(), "text");
    EXPECT_EQ(div->attr("a0"), "v>");
    EXPECT_TRUE(div->attr(std::string("a") + std::to_string(MAX_ATTRIBUTES - 2)).has_value());
    EXPECT_FALSE(div->attr(std::string("a") + std::to_string(MAX_ATTRIBUTES)).has_value());
}

TEST(HtmlDocument, TextBrokenByManyIgnoredTagsKeepsItsText)
{
    // Stray end tags and table parts outside tables insert nothing; a text broken by a great
    // many of them must neither lose text nor cost memory with the square of its length.
    for (const std::string tag : {"</x>", "</span>", "<col>", "</b>"}) {
        SCOPED_TRACE(tag);
        std::string html = "<div id=x>";
        std::string expected;
        for (int i = 0; i < 100000; ++i) {
            html += "w" + tag;
            expected += 'w';
        }
        const Document document = Document::parse(html + "</div>");
        const auto div = document.select_first("#x");
        ASSERT_TRUE(div);
        EXPECT_EQ(div->text(), expected);
    }
    // A few of them leave one text node, as HTML5 joins the text around them.
    EXPECT_EQ(Document::parse("<p id=x>a</x>b</span>c<col>d</p>").select_first("#x")->text("|"), "abcd");
}

TEST(HtmlDocument, OversizedPageParses)
{
    std::string html = "<html><body>";
    const std::string paragraph = "<p>Attackers used a new loader against regional banks this week.</p>\n";
    while (html.size() < (8U << 20U)) {
        html += paragraph;
    }
    const Document document = Document::parse(html);
    EXPECT_GT(document.select("p").size(), 100000U);
}

TEST(HtmlBoundMarkup, LeavesOrdinaryPagesAlone)
{
    struct Case {
        const char* name;
        std::string html;
    };
    std::string sloppy_list = "<ul>";
    std::string sloppy_paragraphs;
    std::string svg_paths = "<svg>";
    std::string script_markup = "<script>";
    std::string sloppy_table = "<table>";
    std::string sloppy_definitions = "<dl>";
    std::string sloppy_options = "<select>";
    for (int i = 0; i < 3000; ++i) {
        sloppy_list += "<li><p>item <b>bold</b><li><div>x";
        sloppy_paragraphs += "<p>para <span>more</span><div>block</div>";
        svg_paths += "<path d='M0'/>";
        script_markup += "<div>";
        sloppy_table += "<tbody><tr><td>a<td><i>b</i><th>c";
        sloppy_definitions += "<dt>term<dd><p>definition";
        sloppy_options += "<optgroup><option>a<option>b";
    }
    svg_paths += "</svg>";
    script_markup += "</script><p>after</p>";
    const Case cases[] = {
        {"unclosed list items", sloppy_list},
        {"unclosed paragraphs", sloppy_paragraphs},
        {"self-closing foreign elements", svg_paths},
        {"markup inside a script", script_markup},
        {"unclosed rows and cells", sloppy_table},
        {"unclosed terms and definitions", sloppy_definitions},
        {"unclosed options", sloppy_options},
        {"void elements", std::string(3000, ' ') + "<br><img src=x><input>"},
        {"comments and doctype", "<!doctype html><!-- <div><div> --><? pi ?><p>x</p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bound_markup(c.html, 16), c.html);
    }
}

TEST(HtmlBoundMarkup, DropsTagsBeyondTheDepthAndTheirEndTags)
{
    EXPECT_EQ(bound_markup("<div><span><b>x</b></span></div><i>y</i>", 2), "<div><span>x</span></div><i>y</i>");
    EXPECT_EQ(bound_markup("<a x=1 y=2 z=3>t</a>", 8, 2), "<a x=1 y=2>t</a>");
    EXPECT_EQ(bound_markup("<br a b c/>", 8, 1), "<br a/>");
    // A dropped raw-text element's content is markup to the parser, so it is bounded too.
    EXPECT_EQ(bound_markup("<div><script><div>x</div></script></div>", 1), "<div>x</div>");
    // A declaration, a processing instruction and a bogus comment each end at the first ">",
    // and what they hold opens nothing.
    const std::string opaque = "<!x <b><? <b></ <b><p>x</p>";
    EXPECT_EQ(bound_markup(opaque, 1), opaque);
}

TEST(HtmlDocument, DoctypeInsideAHeadNoscriptParses)
{
    // The parser leaked the strings of such a doctype; the sanitizer build checks for leaks.
    for (const char* html : {"<noscript><!DOCTYPE", "<html><head><noscript><!DOCTYPE html></noscript></head><p>x</p>"}) {
        SCOPED_TRACE(html);
        const Document document = Document::parse(html);
        EXPECT_EQ(document.root().tag_name(), "html");
    }
}

/// What a walk of a subtree reports: the tags entered and left, and the text, in order.
class TraceVisitor final : public TreeVisitor {
public:
    bool enter(const Element& element) override
    {
        trace += "<" + element.tag_name() + ">";
        return true;
    }
    void leave(const Element& element) override { trace += "</" + element.tag_name() + ">"; }
    void text(std::string_view text) override { trace += text; }

    std::string trace;
};

TEST(HtmlElement, AHandleOnNoNodeHoldsNothing)
{
    const Element none(nullptr);
    EXPECT_EQ(none.tag_name(), "");
    EXPECT_EQ(none.parsed_tag_name(), "");
    EXPECT_FALSE(none.attr("class").has_value());
    const std::string_view names[] = {"role", "class"};
    std::optional<std::string_view> values[] = {"stale", "stale"};
    none.attrs(names, values);
    EXPECT_FALSE(values[0].has_value());
    EXPECT_FALSE(values[1].has_value());
    EXPECT_EQ(none.text(), "");
    EXPECT_EQ(none.text("|"), "");
    EXPECT_TRUE(none.text_nodes().empty());
    EXPECT_EQ(none.reading_text(), "");
    EXPECT_EQ(none.reading_text({nullptr}), "");
    EXPECT_FALSE(none.is_code());
    EXPECT_EQ(none.code_text(), "");
    EXPECT_TRUE(none.children().empty());
    EXPECT_FALSE(none.parent().has_value());
    EXPECT_TRUE(none.select("*").empty());
    EXPECT_FALSE(none.select_first("*").has_value());
    EXPECT_FALSE(none.matches(*Selector::parse("*")));
    TraceVisitor visitor;
    walk_tree(none, visitor);
    EXPECT_EQ(visitor.trace, "");
    EXPECT_TRUE(text_lengths(none).empty());
}

TEST(HtmlDocument, TinyHostilePagesReadWithoutACrash)
{
    // A stray end tag and a "</" at the end leave the parser without a root element.
    struct Case {
        const char* page;
        const char* root; ///< the root's tag name, "" for none
        const char* walk; ///< what a walk below the root reports
    };
    const Case cases[] = {
        {"</l</", "", ""},
        {"</p</", "", ""},
        {"</html</", "", ""},
        {" </l</", "", ""},
        {"<", "html", "<head></head><body><</body>"},
        {"</", "html", "<head></head><body></</body>"},
        {"", "html", "<head></head><body></body>"},
        {"<!--", "html", "<head></head><body></body>"},
        {"<html></html>", "html", "<head></head><body></body>"},
        {"</body>", "html", "<head></head><body></body>"},
        {"</l", "html", "<head></head><body></body>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const Document document = Document::parse(c.page);
        const Element root = document.root();
        EXPECT_EQ(root.tag_name(), c.root);
        EXPECT_EQ(root.parsed_tag_name(), c.root);
        const std::string_view names[] = {"role", "class", "id", "href"};
        std::optional<std::string_view> values[4];
        root.attrs(names, values);
        EXPECT_FALSE(values[1].has_value());
        EXPECT_FALSE(root.is_code());
        EXPECT_FALSE(root.parent().has_value());
        TraceVisitor visitor;
        walk_tree(root, visitor);
        EXPECT_EQ(visitor.trace, c.walk);
        const std::string all_text = root.text();
        EXPECT_EQ(text::trim(root.reading_text({})), all_text);
        EXPECT_EQ(root.code_text(), "");
        const auto lengths = text_lengths(root);
        EXPECT_EQ(lengths.contains(root.node()) ? lengths.at(root.node()) : 0, all_text.size());
        EXPECT_EQ(document.select_first("body").has_value(), *c.root != '\0');
        EXPECT_EQ(document.select("*").size(), *c.root != '\0' ? 3U : 0U);
    }
}

} // namespace
} // namespace vorna::html
