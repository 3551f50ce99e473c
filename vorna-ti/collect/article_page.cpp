#include "collect/article_page.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "platform/unicode_text.h"
#include "store/article_iocs.h"
#include "summarizer/main_text.h"

namespace vorna::collect {

namespace {

/// Elements that are never an article's own, whatever they are named: outside the article's
/// element all four, inside it only navigation, menus and dialogs.
constexpr std::array<std::string_view, 4> SITE_PART_TAGS = {"nav", "aside", "menu", "dialog"};
constexpr std::array<std::string_view, 3> STRUCTURAL_TAGS = {"nav", "menu", "dialog"};

/// The site's banner and its footer, unless they stand inside a section of the page.
constexpr std::array<std::string_view, 2> BANNER_TAGS = {"header", "footer"};

/// Elements whose header or footer is their own (and the roles that make an element one).
constexpr std::array<std::string_view, 5> SECTION_TAGS = {"article", "main", "section", "aside", "nav"};
constexpr std::array<std::string_view, 5> SECTION_ROLES = {"article", "main", "region", "complementary", "navigation"};

/// The roles of the parts around an article: navigation, the site's banner and footer,
/// complementary content, menus and dialogs (cookie notices among them). Inside the article's
/// element only navigation, menus and dialogs are left out.
constexpr std::array<std::string_view, 8> SITE_PART_ROLES = {
    "navigation", "banner", "contentinfo", "complementary", "menu", "menubar", "dialog", "alertdialog",
};
constexpr std::array<std::string_view, 5> STRUCTURAL_ROLES = {"navigation", "menu", "menubar", "dialog", "alertdialog"};

/// The elements whose class and id names are read: the blocks that sites build their layout
/// from. Inline elements are left alone, as every element inside a code block is.
constexpr std::array<std::string_view, 14> NAMED_TAGS = {
    "div", "section", "aside", "nav", "header", "footer", "article", "ul", "ol", "li", "dl", "form", "menu", "dialog",
};
constexpr std::array<std::string_view, 4> CODE_BLOCK_TAGS = {"pre", "code", "kbd", "samp"};

/// Blocks that may be a list of links to other posts.
constexpr std::array<std::string_view, 6> LINK_LIST_TAGS = {"ul", "ol", "div", "section", "dl", "aside"};

/// Headings: a card of a list of other posts is titled by one that links to the post.
constexpr std::array<std::string_view, 6> HEADING_TAGS = {"h1", "h2", "h3", "h4", "h5", "h6"};

/// Words of class and id names that mark a part around an article.
constexpr std::array<std::string_view, 36> SITE_PART_WORDS = {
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
    "responses",
    "webmention",
    "webmentions",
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

/// Words of the names of reader comments and their threads.
constexpr std::array<std::string_view, 7> COMMENT_WORDS = {
    "comment", "comments", "commentlist", "disqus", "responses", "webmention", "webmentions",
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

/// No word of the tables above is longer; a longer word matches none of them.
constexpr std::size_t MAX_WORD = 16;

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

/// Calls `visit` with each word of a class or id name, lower-cased, in a buffer of its own:
/// runs of ASCII letters and digits, split where a small letter meets a capital ("sideBar").
/// A word too long for any table comes as an empty one.
template <typename Visit>
void for_each_name_word(std::string_view name, const Visit& visit)
{
    std::array<char, MAX_WORD> buffer{};
    std::size_t length = 0;
    bool long_word = false;
    bool in_word = false;
    const auto flush = [&] {
        if (in_word) {
            visit(long_word ? std::string_view() : std::string_view(buffer.data(), length));
        }
        length = 0;
        long_word = false;
        in_word = false;
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!is_ascii_alnum(c)) {
            flush();
            continue;
        }
        if (is_ascii_upper(c) && i > 0 && is_ascii_lower(name[i - 1])) {
            flush();
        }
        in_word = true;
        if (length == MAX_WORD) {
            long_word = true;
        } else {
            buffer[length++] = static_cast<char>(is_ascii_upper(c) ? c - 'A' + 'a' : c);
        }
    }
    flush();
}

/// Calls `visit` with each blank-separated name of an attribute value.
template <typename Visit>
void for_each_name(std::optional<std::string_view> value, const Visit& visit)
{
    if (!value) {
        return;
    }
    std::size_t i = 0;
    while (i < value->size()) {
        while (i < value->size() && is_blank((*value)[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < value->size() && !is_blank((*value)[i])) {
            ++i;
        }
        if (i > start) {
            visit(value->substr(start, i - start));
        }
    }
}

/// What an element is, as its tag, role and names say; a set of bits.
enum Trait : std::uint32_t {
    SITE_PART_TAG = 1U << 0,   ///< nav, aside, menu, dialog
    STRUCTURAL_TAG = 1U << 1,  ///< nav, menu, dialog
    SITE_PART_ROLE = 1U << 2,  ///< a role of a part around an article
    STRUCTURAL_ROLE = 1U << 3, ///< navigation, a menu or a dialog
    BANNER_TAG = 1U << 4,      ///< header, footer
    SECTION = 1U << 5,         ///< a section of the page, by tag or role
    CODE_BLOCK = 1U << 6,      ///< pre, code, kbd, samp
    NAMED_TAG = 1U << 7,       ///< a block whose names are read
    SITE_PART_NAME = 1U << 8,  ///< a name marks a part around an article
    COMMENT_NAME = 1U << 9,    ///< a name is that of comments
    POST_NAME = 1U << 10,      ///< a name is that of the post or its content ("entry-content")
    ARTICLE = 1U << 11,        ///< an article element or role
    MAIN = 1U << 12,           ///< a main element or role
    LIST = 1U << 13,           ///< ul, ol
    REPLY_FORM = 1U << 14,     ///< form, textarea
    LINK_LIST_TAG = 1U << 15,  ///< a block that may be a list of links
    HEADING = 1U << 16,        ///< h1 to h6
    SITE_LINK = 1U << 17,      ///< a link to another page of the same site, not one named for a value
    COMMENT_ENTRY = 1U << 18,  ///< li, article or div named for a comment
    ROOT_OR_BODY = 1U << 19,   ///< html, body
    TEXT_SCOPE = 1U << 20,     ///< the element the text steps chose, a section of its own
    LINK = 1U << 21,           ///< a
    MAY_BE_COMMENT = 1U << 22, ///< li, article, div: a comment when named for one
};

/// What a word of a class or id name may say.
enum WordKind : std::uint8_t {
    TOPIC_WORD = 1U << 0,
    WIDGET_WORD = 1U << 1,
    SITE_WORD = 1U << 2,
    COMMENT_WORD = 1U << 3,
    BANNER_WORD = 1U << 4,
    POST_WORD = 1U << 5,
    PIECE_WORD = 1U << 6,
};

/// What each word of a table says, as bits: one lookup tells all of a word's tables.
using KindTable = std::unordered_map<std::string_view, std::uint32_t>;

template <std::size_t N>
void add_words(KindTable& table, const std::array<std::string_view, N>& words, std::uint32_t kind)
{
    for (const auto word : words) {
        table[word] |= kind;
    }
}

/// Every word of the tables above with what it says, looked up once per word of a name.
const KindTable& word_kinds()
{
    static const KindTable kinds = [] {
        KindTable out;
        add_words(out, TOPIC_WORDS, TOPIC_WORD);
        add_words(out, WIDGET_WORDS, WIDGET_WORD);
        add_words(out, SITE_PART_WORDS, SITE_WORD);
        add_words(out, COMMENT_WORDS, COMMENT_WORD);
        add_words(out, BANNER_WORDS, BANNER_WORD);
        add_words(out, POST_WORDS, POST_WORD);
        add_words(out, PIECE_WORDS, PIECE_WORD);
        return out;
    }();
    return kinds;
}

bool has(std::uint32_t traits, std::uint32_t wanted) { return (traits & wanted) != 0; }

/// The traits that one class or id name gives.
std::uint32_t name_traits(std::string_view name)
{
    const auto& kinds = word_kinds();
    bool first = true;
    std::uint32_t first_kind = 0;
    std::uint32_t all = 0;
    for_each_name_word(name, [&](std::string_view word) {
        const auto found = kinds.find(word);
        const std::uint32_t kind = found == kinds.end() ? 0 : found->second;
        if (first) {
            first_kind = kind;
            first = false;
        }
        all |= kind;
    });
    if (first || (first_kind & TOPIC_WORD) != 0) {
        return 0;
    }
    const bool site = (all & SITE_WORD) != 0;
    const bool widget = (first_kind & WIDGET_WORD) != 0;
    const bool post = (all & POST_WORD) != 0;
    std::uint32_t traits = 0;
    if (widget || site || ((all & BANNER_WORD) != 0 && !post && (all & PIECE_WORD) == 0)) {
        traits |= SITE_PART_NAME;
    }
    if ((all & COMMENT_WORD) != 0) {
        traits |= COMMENT_NAME;
    }
    if (post && !site && !widget) {
        traits |= POST_NAME;
    }
    return traits;
}

template <std::size_t N>
bool has_role(std::optional<std::string_view> roles, const std::array<std::string_view, N>& wanted)
{
    bool found = false;
    for_each_name(roles, [&](std::string_view role) {
        std::array<char, MAX_WORD> lower{};
        if (found || role.size() > MAX_WORD) {
            return;
        }
        for (std::size_t i = 0; i < role.size(); ++i) {
            lower[i] = static_cast<char>(is_ascii_upper(role[i]) ? role[i] - 'A' + 'a' : role[i]);
        }
        found = is_one_of(std::string_view(lower.data(), role.size()), wanted);
    });
    return found;
}

/// The host of an absolute URL ("https://host:port/..."), or nothing.
std::string_view url_host_part(std::string_view url)
{
    const auto slashes = url.find("//");
    if (slashes == std::string_view::npos) {
        return {};
    }
    auto host = url.substr(slashes + 2);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    return host.substr(0, host.find(':'));
}

std::string_view without_www(std::string_view host)
{
    if (host.size() > 4 && text::equals_ignore_ascii_case(host.substr(0, 4), "www.")) {
        host.remove_prefix(4);
    }
    return host;
}

/// Whether `href` leads to another page of the site on `site_host` (a relative link, not one
/// to a place on the same page, or an absolute one to that host) whose path names no value:
/// an indicator's own page of the site ("/ioc/198.51.100.4") is not another post.
bool is_site_link(std::string_view href, std::string_view site_host)
{
    href = text::trim(href);
    if (href.empty() || href.front() == '#') {
        return false;
    }
    const auto colon = href.find(':');
    const auto first_slash = href.find_first_of("/?#");
    const bool has_scheme = colon != std::string_view::npos && colon < first_slash;
    if (has_scheme || href.starts_with("//")) {
        const auto host = without_www(url_host_part(href));
        if (site_host.empty() || !text::equals_ignore_ascii_case(host, site_host)) {
            return false;
        }
        href.remove_prefix(static_cast<std::size_t>(host.data() + host.size() - href.data()));
    }
    return !ioc_scan::may_hold_article_ioc(href);
}

/// Whether a link's text reads as a title rather than a bare value: it holds a letter that
/// no hexadecimal digit is, or a character past ASCII.
bool reads_as_title(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || ((byte >= 'g' && byte <= 'z') || (byte >= 'G' && byte <= 'Z'));
    });
}

/// What each tag of the tables above says, looked up once per element.
const KindTable& tag_traits()
{
    static const KindTable traits = [] {
        KindTable out;
        add_words(out, SITE_PART_TAGS, SITE_PART_TAG);
        add_words(out, STRUCTURAL_TAGS, STRUCTURAL_TAG);
        add_words(out, BANNER_TAGS, BANNER_TAG);
        add_words(out, CODE_BLOCK_TAGS, CODE_BLOCK);
        add_words(out, LINK_LIST_TAGS, LINK_LIST_TAG);
        add_words(out, HEADING_TAGS, HEADING);
        add_words(out, SECTION_TAGS, SECTION);
        add_words(out, NAMED_TAGS, NAMED_TAG);
        add_words(out, std::array<std::string_view, 2>{"ul", "ol"}, LIST);
        add_words(out, std::array<std::string_view, 2>{"form", "textarea"}, REPLY_FORM);
        add_words(out, std::array<std::string_view, 2>{"html", "body"}, ROOT_OR_BODY);
        add_words(out, std::array<std::string_view, 1>{"article"}, ARTICLE);
        add_words(out, std::array<std::string_view, 1>{"main"}, MAIN);
        add_words(out, std::array<std::string_view, 1>{"a"}, LINK);
        add_words(out, std::array<std::string_view, 3>{"li", "article", "div"}, MAY_BE_COMMENT);
        return out;
    }();
    return traits;
}

/// The attributes an element is judged by, read in one pass.
constexpr std::array<std::string_view, 4> JUDGED_ATTRIBUTES = {"role", "class", "id", "href"};

std::uint32_t element_traits(const html::Element& element, std::string_view site_host)
{
    const auto& tags = tag_traits();
    const auto found = tags.find(element.parsed_tag_name());
    std::uint32_t traits = found == tags.end() ? 0 : found->second;
    std::array<std::optional<std::string_view>, JUDGED_ATTRIBUTES.size()> values;
    element.attrs(JUDGED_ATTRIBUTES, values);
    const auto& [roles, classes, ids, href] = values;
    if (has(traits, LINK) && href && is_site_link(*href, site_host)) {
        traits |= SITE_LINK;
    }
    if (roles) {
        if (has_role(roles, SITE_PART_ROLES)) {
            traits |= SITE_PART_ROLE;
        }
        if (has_role(roles, STRUCTURAL_ROLES)) {
            traits |= STRUCTURAL_ROLE;
        }
        if (has_role(roles, SECTION_ROLES)) {
            traits |= SECTION;
        }
        if (has_role(roles, std::array<std::string_view, 1>{"article"})) {
            traits |= ARTICLE;
        }
        if (has_role(roles, std::array<std::string_view, 1>{"main"})) {
            traits |= MAIN;
        }
    }
    if (has(traits, NAMED_TAG) && (classes || ids)) {
        std::uint32_t names = 0;
        for_each_name(classes, [&](std::string_view name) { names |= name_traits(name); });
        for_each_name(ids, [&](std::string_view name) { names |= name_traits(name); });
        traits |= names;
        if (has(names, COMMENT_NAME) && has(traits, MAY_BE_COMMENT)) {
            traits |= COMMENT_ENTRY;
        }
    }
    return traits;
}

/// An element that holds a post: an article that is not a reader's comment, the page's main
/// content, or a block named for the post or its content.
bool is_post_element(std::uint32_t traits)
{
    return (has(traits, ARTICLE) && !has(traits, COMMENT_NAME)) || has(traits, MAIN) || has(traits, POST_NAME);
}

/// Distinct values first seen in `hits`, in their order; `seen` gets views of their strings.
std::vector<ioc_scan::ArticleHit> distinct_hits(const std::vector<ioc_scan::ArticleHit>& hits,
                                                std::unordered_set<std::string_view>& seen)
{
    std::vector<ioc_scan::ArticleHit> out;
    // No reallocation: the views stay valid.
    out.reserve(hits.size());
    seen.reserve(hits.size());
    for (const auto& hit : hits) {
        if (!seen.contains(hit.value)) {
            out.push_back(hit);
            seen.insert(out.back().value);
        }
    }
    return out;
}

ValueSet hit_values(std::vector<ioc_scan::ArticleHit> hits)
{
    ValueSet values;
    for (auto& hit : hits) {
        values.insert(std::move(hit.value));
    }
    return values;
}

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

/// One element of the page as the walk saw it, in document order.
struct Record {
    const html::Node* node;
    std::uint32_t parent;            ///< index of the parent element, or NONE for the root
    std::uint32_t end;               ///< one past the last element inside it
    std::uint32_t traits;            ///< `Trait` bits
    std::uint32_t own_letters;       ///< letters of the text nodes right inside it
    std::uint32_t letters;           ///< letters of all its text
    std::uint32_t post_link_letters; ///< letters inside links to other posts of the site
    std::uint32_t post_links;        ///< such links inside it
    std::uint32_t heading_links;     ///< of a heading: its letters inside links to other posts
    bool in_code_block;
    bool in_section;
    bool titled;         ///< of a link to the site: its text reads as a title
    bool may_hold_value; ///< its own text outside such links may hold a value
};

/// One walk of the whole page records every element (code elements and what they hold
/// aside) with what its tag, role and names say and how many letters it holds.
class PageWalk final : public html::TreeVisitor {
public:
    PageWalk(const html::Element& root, const std::optional<html::Element>& scope, std::string_view site_host)
        : m_scope(scope ? scope->node() : nullptr), m_site_host(site_host)
    {
        m_records.push_back(
            Record{root.node(), NONE, 0, element_traits(root, site_host), 0, 0, 0, 0, 0, false, false, false, false});
        m_open.push_back(0);
        // A page the parser built no root for has a root of no node, which no choice is.
        if (m_scope != nullptr && root.node() == m_scope) {
            m_scope_index = 0;
        }
    }

    bool enter(const html::Element& element) override
    {
        if (element.is_code()) {
            return false;
        }
        const std::uint32_t parent = m_open.back();
        const Record& up = m_records[parent];
        std::uint32_t traits = element_traits(element, m_site_host);
        if (element.node() == m_scope) {
            m_scope_index = static_cast<std::uint32_t>(m_records.size());
            if (!has(traits, ROOT_OR_BODY)) {
                traits |= TEXT_SCOPE;
            }
        }
        Record record{element.node(),
                      parent,
                      0,
                      traits,
                      0,
                      0,
                      0,
                      0,
                      0,
                      up.in_code_block || has(up.traits, CODE_BLOCK),
                      up.in_section || has(up.traits, SECTION | TEXT_SCOPE),
                      false,
                      false};
        if (has(traits, SITE_LINK) && m_link == NONE) {
            m_link = static_cast<std::uint32_t>(m_records.size());
        }
        if (has(traits, HEADING) && m_heading == NONE) {
            m_heading = static_cast<std::uint32_t>(m_records.size());
        }
        m_records.push_back(record);
        m_open.push_back(static_cast<std::uint32_t>(m_records.size() - 1));
        return true;
    }

    void leave(const html::Element&) override
    {
        const std::uint32_t index = m_open.back();
        m_open.pop_back();
        m_records[index].end = static_cast<std::uint32_t>(m_records.size());
        if (index == m_link) {
            m_link = NONE;
        }
        if (index == m_heading) {
            m_heading = NONE;
        }
    }

    void text(std::string_view text) override
    {
        // Letters, not words: Chinese, Japanese and Thai prose sets no blanks between words.
        const auto letters = static_cast<std::uint32_t>(text::count_letters(text));
        Record& own = m_records[m_open.back()];
        own.own_letters += letters;
        if (m_link == NONE) {
            own.may_hold_value = own.may_hold_value || ioc_scan::may_hold_article_ioc(text);
            return;
        }
        Record& link = m_records[m_link];
        link.post_link_letters += letters;
        link.titled = link.titled || reads_as_title(text);
        if (m_heading != NONE) {
            m_records[m_heading].heading_links += letters;
        }
    }

    /// The index of the element the text steps chose, or NONE.
    [[nodiscard]] std::uint32_t scope_index() const { return m_scope_index; }

    /// The records, the root's first; the walk is over.
    std::vector<Record> finish()
    {
        m_records.front().end = static_cast<std::uint32_t>(m_records.size());
        return std::move(m_records);
    }

private:
    const html::Node* m_scope;
    std::string_view m_site_host;
    std::vector<Record> m_records;
    std::vector<std::uint32_t> m_open;
    std::uint32_t m_link = NONE;    ///< the link to a page of the site being walked, if any
    std::uint32_t m_heading = NONE; ///< the heading being walked, if any
    std::uint32_t m_scope_index = NONE;
};

/// Whether an element is one of the parts a site puts around its articles, as its tag, its
/// ARIA role or the words of its class and id names say. A header or footer inside a section
/// of the page is that section's own; an article is one only when named for comments; names
/// inside a code block mark syntax ("token comment"), not layout.
bool is_site_part(const Record& record)
{
    const auto traits = record.traits;
    if (has(traits, SITE_PART_TAG | SITE_PART_ROLE)) {
        return true;
    }
    if (has(traits, BANNER_TAG) && !record.in_section && !has(traits, POST_NAME)) {
        return true;
    }
    if (record.in_code_block || !has(traits, NAMED_TAG)) {
        return false;
    }
    if (has(traits, ARTICLE)) {
        return has(traits, COMMENT_NAME);
    }
    return has(traits, SITE_PART_NAME);
}

/// The page's records and what is decided from them: which element is the article's and
/// which parts are left out of it and around it.
class PageParts {
public:
    /// `scope`: the index of the element the text steps chose, or NONE.
    PageParts(std::vector<Record> records, std::uint32_t scope) : m_records(std::move(records)), m_scope(scope)
    {
        sum_up();
        judge_site_parts();
        m_in_structural_part.assign(m_records.size(), false);
        for (std::uint32_t index = 0; index < m_records.size(); ++index) {
            const auto parent = m_records[index].parent;
            m_in_structural_part[index] = is_structural_part(index) || (parent != NONE && m_in_structural_part[parent]);
        }
        m_article = choose_article();
    }

    /// The element whose part of the page is the article's.
    [[nodiscard]] std::optional<html::Element> article() const
    {
        return m_article == NONE ? std::nullopt
                                 : std::optional<html::Element>(html::Element(m_records[m_article].node));
    }

    /// The outermost parts left out: inside the article's element, those that show by their
    /// structure that they are not the article; around it, those and the site's parts.
    [[nodiscard]] std::unordered_set<const html::Node*> left_out() const
    {
        std::unordered_set<const html::Node*> out;
        const bool article_mode = m_article != NONE && is_post_element(m_records[m_article].traits);
        const std::uint32_t article_end = m_article == NONE ? 0 : m_records[m_article].end;
        for (std::uint32_t index = 0; index < m_records.size();) {
            const Record& record = m_records[index];
            const bool inside = m_article != NONE && index > m_article && index < article_end;
            const bool holds_article = m_article != NONE && holds(index, m_article);
            const bool part =
                !holds_article && (is_structural_part(index) || (!(inside && article_mode) && m_site_part[index]));
            if (part) {
                out.insert(record.node);
                index = record.end;
            } else {
                ++index;
            }
        }
        return out;
    }

private:
    /// What each element's whole subtree holds: letters, links to other posts and their
    /// letters, headings titled by such a link, text that may hold a value outside them, and
    /// comments; and how many of its children hold such a heading and how many letters the
    /// others hold.
    void sum_up()
    {
        const auto count = m_records.size();
        for (auto& record : m_records) {
            record.letters = record.own_letters;
            if (has(record.traits, SITE_LINK) && record.titled) {
                record.post_links = 1;
            } else {
                record.post_link_letters = 0;
            }
        }
        m_holds_comment.assign(count, false);
        m_holds_value.assign(count, false);
        m_linked_headings.assign(count, 0);
        m_card_children.assign(count, 0);
        m_other_letters.assign(count, 0);
        for (std::size_t index = count; index-- > 0;) {
            const Record& record = m_records[index];
            // A card's title is one link to the post, whole: a heading that mixes a link with
            // other words (a method of a reference page) titles no card.
            if (has(record.traits, HEADING) && record.letters > 0 && record.heading_links == record.letters &&
                record.post_links <= 1) {
                ++m_linked_headings[index];
            }
            m_holds_value[index] = m_holds_value[index] || record.may_hold_value;
            if (record.parent == NONE) {
                continue;
            }
            const auto up = record.parent;
            Record& parent = m_records[up];
            parent.letters += record.letters;
            parent.post_link_letters += record.post_link_letters;
            parent.post_links += record.post_links;
            m_linked_headings[up] += m_linked_headings[index];
            m_holds_value[up] = m_holds_value[up] || m_holds_value[index];
            if (m_holds_comment[index] || has(record.traits, COMMENT_ENTRY | REPLY_FORM)) {
                m_holds_comment[up] = true;
            }
            if (m_linked_headings[index] > 0) {
                ++m_card_children[up];
            } else {
                m_other_letters[up] += record.letters;
            }
        }
    }

    bool holds(std::uint32_t outer, std::uint32_t inner) const
    {
        return inner >= outer && inner < m_records[outer].end;
    }

    /// The site's parts as the whole page is judged. The element the text steps chose and its
    /// ancestors are none; nor is a part named for the site's layout that holds, outside the
    /// parts inside it, a post beside another part ("content-sidebar-wrap").
    void judge_site_parts()
    {
        const auto count = m_records.size();
        m_site_part.assign(count, false);
        std::vector<bool> holds_post(count, false);
        std::vector<bool> holds_part(count, false);
        for (std::size_t index = count; index-- > 0;) {
            const Record& record = m_records[index];
            bool part = is_site_part(record) && !(m_scope != NONE && holds(static_cast<std::uint32_t>(index), m_scope));
            if (part && !has(record.traits, SITE_PART_TAG | SITE_PART_ROLE | BANNER_TAG) && holds_post[index] &&
                holds_part[index]) {
                part = false;
            }
            m_site_part[index] = part;
            if (record.parent == NONE) {
                continue;
            }
            if (part) {
                holds_part[record.parent] = true;
            } else {
                holds_post[record.parent] =
                    holds_post[record.parent] || holds_post[index] || is_post_element(record.traits);
                holds_part[record.parent] = holds_part[record.parent] || holds_part[index];
            }
        }
        m_in_site_part.assign(count, false);
        for (std::size_t index = 1; index < count; ++index) {
            m_in_site_part[index] = m_site_part[index] || m_in_site_part[m_records[index].parent];
        }
    }

    /// The article's element: the chosen element when it is an article or named for the post;
    /// else the article below it, outside the site's parts and not a reader's comment, that
    /// holds the post's largest block of prose, or the one with the most letters; else, of the
    /// elements that hold that block, the outermost named for the post, else the outermost main
    /// content, which themes fill with widgets below the post too; else the chosen element.
    std::uint32_t choose_article() const
    {
        if (m_scope == NONE) {
            return NONE;
        }
        // The text steps may have taken a card of a list of other posts for the article: the
        // article is then looked for in the whole body.
        const std::uint32_t scope = m_in_structural_part[m_scope] ? body() : m_scope;
        return choose_article_in(scope);
    }

    std::uint32_t body() const
    {
        for (std::uint32_t index = 1; index < m_records.size(); ++index) {
            if (has(m_records[index].traits, ROOT_OR_BODY)) {
                return index;
            }
        }
        return 0;
    }

    bool off_the_post(std::uint32_t index) const { return m_in_site_part[index] || m_in_structural_part[index]; }

    std::uint32_t choose_article_in(std::uint32_t scope) const
    {
        const auto scope_traits = m_records[scope].traits;
        if (!has(scope_traits, ROOT_OR_BODY) &&
            ((has(scope_traits, ARTICLE) && !has(scope_traits, COMMENT_NAME)) || has(scope_traits, POST_NAME))) {
            return scope;
        }
        const std::uint32_t scope_end = m_records[scope].end;
        // The block of prose: the most letters right inside one element, outside the site's parts.
        std::uint32_t prose = NONE;
        std::uint32_t most = 0;
        for (std::uint32_t index = scope; index < scope_end; ++index) {
            if (!off_the_post(index) && m_records[index].own_letters > most) {
                most = m_records[index].own_letters;
                prose = index;
            }
        }
        std::uint32_t article = NONE;
        for (std::uint32_t index = scope + 1; index < scope_end;) {
            const Record& record = m_records[index];
            if (off_the_post(index) || !has(record.traits, ARTICLE) || has(record.traits, COMMENT_NAME)) {
                ++index;
                continue;
            }
            if (prose != NONE && holds(index, prose)) {
                return index;
            }
            if (article == NONE || record.letters > m_records[article].letters) {
                article = index;
            }
            index = record.end;
        }
        if (article != NONE) {
            return article;
        }
        std::uint32_t named = NONE;
        std::uint32_t main = NONE;
        for (auto index = prose; index != NONE && index != scope; index = m_records[index].parent) {
            const auto traits = m_records[index].traits;
            if (has(traits, POST_NAME)) {
                named = index;
            } else if (has(traits, MAIN)) {
                main = index;
            }
        }
        if (named != NONE) {
            return named;
        }
        return main != NONE ? main : scope;
    }

    /// What shows by its structure that it is no article's: navigation, menus, dialogs, a
    /// thread of reader comments, and a list of links to other posts of the site, either a
    /// block mostly of such links with nothing that may be a value beside them, or a block of
    /// cards each titled by a heading that links to another post, with little text beside them.
    bool is_structural_part(std::uint32_t index) const
    {
        const Record& record = m_records[index];
        const auto traits = record.traits;
        if (has(traits, STRUCTURAL_TAG | STRUCTURAL_ROLE)) {
            return true;
        }
        if (has(traits, COMMENT_NAME) && !record.in_code_block && holds_thread(record)) {
            return true;
        }
        if (!has(traits, LINK_LIST_TAG) || has(traits, ARTICLE | POST_NAME | MAIN | ROOT_OR_BODY)) {
            return false;
        }
        if (record.post_links >= 2 && record.letters > 0 && record.post_link_letters * 2 >= record.letters &&
            !m_holds_value[index]) {
            return true;
        }
        // A title over the cards is theirs; a post beside them is not.
        constexpr std::uint32_t CARDS_TO_OTHER_TEXT = 4;
        return m_card_children[index] >= 2 &&
               m_other_letters[index] * CARDS_TO_OTHER_TEXT <= record.letters - m_other_letters[index];
    }

    /// A list of comments, or a block that holds comments or the form to write one.
    bool holds_thread(const Record& record) const
    {
        return has(record.traits, LIST) || m_holds_comment[static_cast<std::size_t>(&record - m_records.data())];
    }

    std::vector<Record> m_records;
    std::uint32_t m_scope;
    std::uint32_t m_article = NONE;
    std::vector<bool> m_site_part;
    std::vector<bool> m_in_site_part;
    /// Whether an element holds a comment or the form to write one.
    std::vector<bool> m_holds_comment;
    /// Whether an element is or stands inside a part that shows by its structure that it is
    /// no article's.
    std::vector<bool> m_in_structural_part;
    /// Whether an element holds text outside links to other posts that may hold a value.
    std::vector<bool> m_holds_value;
    /// Headings inside an element that links to other posts title.
    std::vector<std::uint32_t> m_linked_headings;
    /// Children of an element that hold such a heading, and the letters of its other children.
    std::vector<std::uint32_t> m_card_children;
    std::vector<std::uint32_t> m_other_letters;
};

} // namespace

std::optional<html::Element> article_scope(const std::optional<html::Element>& container,
                                           const html::Document& document)
{
    return container ? container : summarizer::main_text_root(document);
}

ArticlePage::ArticlePage(html::Document document, std::optional<html::Element> scope, std::string_view site_host,
                         std::string_view text)
{
    const auto root = document.root();
    std::unordered_set<const html::Node*> site_parts;
    ioc_scan::ScannedText shown;
    {
        // The walk's records go once the parts are told.
        PageWalk walk(root, scope, without_www(site_host));
        html::walk_tree(root, walk);
        const auto scope_index = walk.scope_index();
        const PageParts parts(walk.finish(), scope_index);
        site_parts = parts.left_out();
        const auto article = parts.article();
        shown = ioc_scan::ScannedText(article ? article->reading_text(site_parts) : std::string());
    }
    m_hits = distinct_hits(shown.hits(), m_shown_values);
    std::vector<ioc_scan::ArticleHit> text_hits;
    if (!text::is_blank(text)) {
        // The stored text's lines are mostly the article part's own: those are looked up, not
        // scanned again.
        text_hits = shown.scan(text);
        const bool all_shown = std::all_of(text_hits.begin(), text_hits.end(), [this](const ioc_scan::ArticleHit& hit) {
            return m_shown_values.contains(hit.value);
        });
        if (!all_shown) {
            std::string elsewhere = root.code_text();
            for (const auto* part : site_parts) {
                elsewhere += html::Element(part).reading_text();
                elsewhere += '\n';
            }
            m_off_values = hit_values(shown.scan(elsewhere));
            if (!m_off_values.empty()) {
                for (const auto& value : shown.scan(root.reading_text(site_parts))) {
                    m_off_values.erase(value.value);
                }
            }
        }
    }
    // The parsed tree and the scan's index of lines are no longer needed: they go before the
    // item's rows are built.
    site_parts = {};
    {
        const html::Document freed = std::move(document);
    }
    m_shown = shown.release_text();
    if (!text::is_blank(text)) {
        m_text_rows = store::article_ioc_rows(
            std::move(text_hits), [this](std::string_view value) { return off_article(value); }, m_hits);
    }
}

bool ArticlePage::off_article(std::string_view value) const
{
    return !m_shown_values.contains(value) && m_off_values.contains(value);
}

store::PageIndicators ArticlePage::indicators() const
{
    return {m_hits, [this](std::string_view value) { return off_article(value); }, &m_text_rows};
}

} // namespace vorna::collect
