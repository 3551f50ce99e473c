#include "collect/article_page.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "platform/unicode_text.h"
#include "summarizer/main_text.h"

namespace vorna::collect {

namespace {

/// Elements that are never an article's own, whatever they are named.
constexpr std::array<std::string_view, 4> SITE_PART_TAGS = {"nav", "aside", "menu", "dialog"};

/// The site's banner and its footer, unless they stand inside a section of the page.
constexpr std::array<std::string_view, 2> BANNER_TAGS = {"header", "footer"};

/// Elements whose header or footer is their own (and the roles that make an element one).
constexpr std::array<std::string_view, 5> SECTION_TAGS = {"article", "main", "section", "aside", "nav"};
constexpr std::array<std::string_view, 5> SECTION_ROLES = {"article", "main", "region", "complementary", "navigation"};

/// The roles of the parts around an article: navigation, the site's banner and footer,
/// complementary content, menus and dialogs (cookie notices among them).
constexpr std::array<std::string_view, 8> SITE_PART_ROLES = {
    "navigation", "banner", "contentinfo", "complementary", "menu", "menubar", "dialog", "alertdialog",
};

/// The elements whose class and id names are read: the blocks that sites build their layout
/// from. Inline elements are left alone, as every element inside a code block is.
constexpr std::array<std::string_view, 14> NAMED_TAGS = {
    "div", "section", "aside", "nav", "header", "footer", "article", "ul", "ol", "li", "dl", "form", "menu", "dialog",
};
constexpr std::array<std::string_view, 4> CODE_BLOCK_TAGS = {"pre", "code", "kbd", "samp"};

/// Words of class and id names that mark a part around an article.
constexpr std::array<std::string_view, 33> SITE_PART_WORDS = {
    // navigation and menus
    "nav",
    "navbar",
    "navigation",
    "navi",
    "menu",
    "menus",
    "menubar",
    "submenu",
    "breadcrumb",
    "breadcrumbs",
    "topbar",
    // sidebars and asides
    "sidebar",
    "sidebars",
    "aside",
    "rail",
    // comment threads
    "comment",
    "comments",
    "commentlist",
    "disqus",
    // lists of other posts
    "related",
    "recommended",
    "recent",
    "trending",
    "popular",
    // share bars
    "share",
    "shares",
    "sharing",
    "social",
    // cookie notices
    "cookie",
    "cookies",
    "consent",
    "gdpr",
    // the site's banner
    "masthead",
};

/// A widget of the site's own is named for it first ("widget", "widget-area", "widget_text");
/// page builders name every block of an article "builder-widget-...".
constexpr std::array<std::string_view, 2> WIDGET_WORDS = {"widget", "widgets"};

/// Words that mark the site's banner or footer, unless the name is that of the post itself
/// ("entry-header", "post-footer") or of a piece inside it ("card-header", "table-footer").
constexpr std::array<std::string_view, 3> BANNER_WORDS = {"header", "footer", "colophon"};
constexpr std::array<std::string_view, 4> POST_WORDS = {"entry", "post", "article", "story"};
constexpr std::array<std::string_view, 7> PIECE_WORDS = {"card", "modal", "panel", "table", "box", "block", "section"};

/// First words of the names that list what a post is filed under ("tag-cookies",
/// "category-social-media"): the words after them are a topic, not a layout.
constexpr std::array<std::string_view, 6> TOPIC_WORDS = {"tag", "tags", "category", "categories", "topic", "format"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

/// The words of a class or id name, lower-cased: runs of ASCII letters and digits, split
/// where a small letter meets a capital ("sideBar").
std::vector<std::string> name_words(std::string_view name)
{
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!is_ascii_alnum(c)) {
            if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
            continue;
        }
        if (is_ascii_upper(c) && i > 0 && is_ascii_lower(name[i - 1]) && !word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
        word += static_cast<char>(is_ascii_upper(c) ? c - 'A' + 'a' : c);
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}

/// Whether one class or id name marks a part around an article.
bool is_site_part_name(std::string_view name)
{
    const auto words = name_words(name);
    if (words.empty() || is_one_of(words.front(), TOPIC_WORDS)) {
        return false;
    }
    if (is_one_of(words.front(), WIDGET_WORDS)) {
        return true;
    }
    bool banner = false;
    bool own = false;
    for (const auto& word : words) {
        if (is_one_of(word, SITE_PART_WORDS)) {
            return true;
        }
        banner = banner || is_one_of(word, BANNER_WORDS);
        own = own || is_one_of(word, POST_WORDS) || is_one_of(word, PIECE_WORDS);
    }
    return banner && !own;
}

/// Whether one of the names of a blank-separated attribute value passes `test`.
template <typename Test>
bool any_name(std::optional<std::string_view> value, const Test& test)
{
    if (!value) {
        return false;
    }
    for (const auto name : text::split_words(*value)) {
        if (test(name)) {
            return true;
        }
    }
    return false;
}

bool has_role(const html::Element& element, const auto& roles)
{
    return any_name(element.attr("role"),
                    [&roles](std::string_view role) { return is_one_of(text::ascii_lower(role), roles); });
}

bool is_section(const html::Element& element, std::string_view tag)
{
    return is_one_of(tag, SECTION_TAGS) || has_role(element, SECTION_ROLES);
}

bool is_post_named(const html::Element& element)
{
    const auto post_word = [](std::string_view name) {
        const auto words = name_words(name);
        return std::any_of(words.begin(), words.end(),
                           [](const std::string& word) { return is_one_of(word, POST_WORDS); });
    };
    return any_name(element.attr("class"), post_word) || any_name(element.attr("id"), post_word);
}

/// Whether an element is one of the parts a site puts around its articles rather than an
/// article's own: navigation and menus, the site's banner and footer, sidebars and asides,
/// widgets, comment threads, related-post lists, share bars and cookie notices, as its tag,
/// its ARIA role or the words of its class and id names say. A header or footer inside a
/// section of the page (or the article's element) is the article's own. `in_section` says
/// whether such an element encloses this one; `in_code_block` whether a `pre` or `code` does,
/// where class names mark syntax ("token comment"), not layout.
bool is_site_part(const html::Element& element, std::string_view tag, bool in_section, bool in_code_block)
{
    if (is_one_of(tag, SITE_PART_TAGS) || has_role(element, SITE_PART_ROLES)) {
        return true;
    }
    if (is_one_of(tag, BANNER_TAGS) && !in_section && !is_post_named(element)) {
        return true;
    }
    if (in_code_block || !is_one_of(tag, NAMED_TAGS)) {
        return false;
    }
    return any_name(element.attr("class"), is_site_part_name) || any_name(element.attr("id"), is_site_part_name);
}

/// Distinct values first seen in `hits`, in their order; `seen` gets views of their strings.
std::vector<ioc_scan::ArticleHit> distinct_hits(std::vector<ioc_scan::ArticleHit> hits,
                                                std::unordered_set<std::string_view>& seen)
{
    std::vector<ioc_scan::ArticleHit> out;
    // No reallocation: the views stay valid.
    out.reserve(hits.size());
    seen.reserve(hits.size());
    for (auto& hit : hits) {
        if (!seen.contains(hit.value)) {
            out.push_back(std::move(hit));
            seen.insert(out.back().value);
        }
    }
    return out;
}

ValueSet hit_values(std::string_view text)
{
    ValueSet values;
    for (auto& hit : ioc_scan::scan_article_iocs(text)) {
        values.insert(std::move(hit.value));
    }
    return values;
}

constexpr std::size_t NO_PART = std::numeric_limits<std::size_t>::max();

/// One walk of the whole page: the site parts it holds, each with the nearest site part
/// around it, and the letters of the article's part by the element that holds them.
class SitePartWalk final : public html::TreeVisitor {
public:
    struct Part {
        const html::Node* node;
        std::size_t enclosing; ///< the nearest part around it, or NO_PART
    };

    SitePartWalk(const html::Element& root, const std::optional<html::Element>& scope) : m_scope(scope)
    {
        for (auto element = scope; element; element = element->parent()) {
            m_holds_article.insert(element->node());
        }
        const bool root_in_scope = scope && *scope == root;
        m_stack.push_back(Frame{root.node(), false, false, root_in_scope, NO_PART, 0});
    }

    bool enter(const html::Element& element) override
    {
        if (element.is_code()) {
            return false;
        }
        const Frame& parent = m_stack.back();
        const std::string tag = element.tag_name();
        const bool is_scope = m_scope && element == *m_scope;
        Frame frame{element.node(),
                    parent.in_section || is_section(element, tag) || (is_scope && tag != "body"),
                    parent.in_code_block || is_one_of(tag, CODE_BLOCK_TAGS),
                    parent.in_scope || is_scope,
                    parent.part,
                    0};
        if (!m_holds_article.contains(element.node()) &&
            is_site_part(element, tag, parent.in_section, parent.in_code_block)) {
            m_parts.push_back(Part{element.node(), parent.part});
            frame.part = m_parts.size() - 1;
        }
        m_stack.push_back(frame);
        return true;
    }

    void leave(const html::Element&) override
    {
        const Frame frame = m_stack.back();
        m_stack.pop_back();
        if (frame.in_scope && frame.own_letters > m_largest_letters) {
            m_largest_letters = frame.own_letters;
            m_largest_part = frame.part;
        }
    }

    void text(std::string_view text) override
    {
        Frame& frame = m_stack.back();
        if (!frame.in_scope) {
            return;
        }
        // Letters, not words: Chinese, Japanese and Thai prose sets no blanks between words.
        const std::size_t letters = text::count_letters(text);
        frame.own_letters += letters;
        if (frame.part == NO_PART) {
            m_letters_outside_parts += letters;
        }
    }

    /// The outermost site parts that hold no part of the article. When the article's part
    /// shows fewer letters outside site parts than its largest block holds, and that block
    /// stands inside site parts, those parts hold the article ("content-sidebar-wrap").
    std::unordered_set<const html::Node*> left_out()
    {
        // The root is left last; it may be the scope itself.
        leave(html::Element(m_stack.front().node));
        std::vector<bool> holds_article(m_parts.size(), false);
        if (m_largest_part != NO_PART && m_letters_outside_parts < m_largest_letters) {
            for (auto part = m_largest_part; part != NO_PART; part = m_parts[part].enclosing) {
                holds_article[part] = true;
            }
        }
        std::unordered_set<const html::Node*> out;
        for (std::size_t index = 0; index < m_parts.size(); ++index) {
            const auto enclosing = m_parts[index].enclosing;
            if (!holds_article[index] && (enclosing == NO_PART || holds_article[enclosing])) {
                out.insert(m_parts[index].node);
            }
        }
        return out;
    }

private:
    struct Frame {
        const html::Node* node;
        bool in_section;
        bool in_code_block;
        bool in_scope;
        std::size_t part; ///< the nearest part around the element, itself included
        std::size_t own_letters;
    };

    std::optional<html::Element> m_scope;
    std::unordered_set<const html::Node*> m_holds_article;
    std::vector<Frame> m_stack;
    std::vector<Part> m_parts;
    std::size_t m_letters_outside_parts = 0;
    std::size_t m_largest_letters = 0;
    std::size_t m_largest_part = NO_PART;
};

} // namespace

std::optional<html::Element> article_scope(const std::optional<html::Element>& container,
                                           const html::Document& document)
{
    return container ? container : summarizer::main_text_root(document);
}

ArticlePage::ArticlePage(html::Document document, std::optional<html::Element> scope) : m_document(std::move(document))
{
    const auto root = m_document.root();
    SitePartWalk walk(root, scope);
    html::walk_tree(root, walk);
    m_site_parts = walk.left_out();
    if (scope) {
        m_shown = scope->reading_text(m_site_parts);
    }
    m_hits = distinct_hits(ioc_scan::scan_article_iocs(m_shown), m_shown_values);
}

bool ArticlePage::off_article(std::string_view value) const
{
    if (m_shown_values.contains(value)) {
        return false;
    }
    if (!m_off_values) {
        const auto root = m_document.root();
        std::string elsewhere = root.code_text();
        for (const auto* part : m_site_parts) {
            elsewhere += html::Element(part).reading_text();
            elsewhere += '\n';
        }
        auto off = hit_values(elsewhere);
        if (!off.empty()) {
            for (const auto& shown : hit_values(root.reading_text(m_site_parts))) {
                off.erase(shown);
            }
        }
        m_off_values = std::move(off);
    }
    return m_off_values->contains(value);
}

store::PageIndicators ArticlePage::indicators() const
{
    return {m_hits, [this](std::string_view value) { return off_article(value); }};
}

} // namespace vorna::collect
