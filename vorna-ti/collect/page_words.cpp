#include "collect/page_words.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <unordered_map>

#include "ioc_scan/article_scan.h"
#include "platform/unicode_text.h"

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

/// The elements of a line of text: their text is that of the block that holds them.
constexpr std::array<std::string_view, 34> INLINE_TAGS = {
    "a",    "abbr",   "b",      "bdi", "bdo", "big",  "br",    "cite", "code", "data", "del",  "dfn",
    "em",   "font",   "i",      "img", "ins", "kbd",  "label", "mark", "q",    "s",    "samp", "small",
    "span", "strike", "strong", "sub", "sup", "time", "tt",    "u",    "var",  "wbr",
};

/// Blocks an article keeps whole beside its prose: tables, code blocks, figures and quotes.
constexpr std::array<std::string_view, 7> WHOLE_BLOCK_TAGS = {"table",   "pre",   "figure", "blockquote",
                                                              "picture", "video", "img"};

/// Headings: a card of a list of other posts is titled by one that links to the post.
constexpr std::array<std::string_view, 6> HEADING_TAGS = {"h1", "h2", "h3", "h4", "h5", "h6"};

/// Words of class and id names that mark a part around an article.
constexpr std::array<std::string_view, 35> SITE_PART_WORDS = {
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
constexpr std::array<std::string_view, 6> COMMENT_WORDS = {
    "comment", "comments", "commentlist", "disqus", "webmention", "webmentions",
};

/// A word that names comments only in a name of nothing else ("responses", but not
/// "incident-responses").
constexpr std::array<std::string_view, 1> ALONE_COMMENT_WORDS = {"responses"};

/// Words that tell of the state of a post's comments ("comments-open", "has-comments",
/// "comment-free-list"): such a name is a post's or a list's, not that of comments.
constexpr std::array<std::string_view, 13> COMMENT_STATE_WORDS = {
    "open", "opened", "closed", "has", "status", "count", "enabled", "disabled", "allowed", "free", "off", "on", "none",
};

/// A widget of the site's own is named for it first ("widget", "widget-area", "widget_text");
/// page builders name every block of an article "builder-widget-...".
constexpr std::array<std::string_view, 2> WIDGET_WORDS = {"widget", "widgets"};

/// Words of the names of a box about a person: an author's biography, a contact.
constexpr std::array<std::string_view, 6> PROFILE_WORDS = {"author", "bio", "bios", "biography", "profile", "contact"};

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

/// Where a link's path ends (at its query or fragment) or, with `slash`, where its host does.
std::size_t end_of_part(std::string_view link, bool slash)
{
    for (std::size_t at = 0; at < link.size(); ++at) {
        const char c = link[at];
        if (c == '?' || c == '#' || (slash && c == '/')) {
            return at;
        }
    }
    return std::string_view::npos;
}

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

/// What a word of a class or id name may say.
enum WordKind : std::uint16_t {
    TOPIC_WORD = 1U << 0,
    WIDGET_WORD = 1U << 1,
    SITE_WORD = 1U << 2,
    COMMENT_WORD = 1U << 3,
    BANNER_WORD = 1U << 4,
    POST_WORD = 1U << 5,
    PIECE_WORD = 1U << 6,
    ALONE_COMMENT_WORD = 1U << 7,
    COMMENT_STATE_WORD = 1U << 8,
    PROFILE_WORD = 1U << 9,
};

/// What each word of a table says, as bits: one lookup tells all of a word's tables. The
/// words are few and short, so a small open table with a hash of a word's length and ends
/// finds one without reading it whole more than once.
class KindTable {
public:
    /// The bits of `word`, or 0 for a word of no table.
    [[nodiscard]] std::uint32_t find(std::string_view word) const
    {
        if (word.empty()) {
            return 0;
        }
        for (std::size_t slot = hash(word);; slot = (slot + 1) % SLOTS) {
            const auto& entry = m_entries[slot];
            if (entry.word.empty()) {
                return 0;
            }
            if (entry.word == word) {
                return entry.kind;
            }
        }
    }

    void add(std::string_view word, std::uint32_t kind)
    {
        for (std::size_t slot = hash(word);; slot = (slot + 1) % SLOTS) {
            auto& entry = m_entries[slot];
            if (entry.word.empty() || entry.word == word) {
                entry.word = word;
                entry.kind |= kind;
                return;
            }
        }
    }

private:
    /// Room for every word of the tables with most slots free.
    static constexpr std::size_t SLOTS = 256;

    static std::size_t hash(std::string_view word)
    {
        const auto first = static_cast<unsigned char>(word.front());
        const auto last = static_cast<unsigned char>(word.back());
        const auto middle = static_cast<unsigned char>(word[word.size() / 2]);
        return (word.size() * 97 + first * 31 + middle * 7 + last) % SLOTS;
    }

    struct Entry {
        std::string_view word;
        std::uint32_t kind = 0;
    };
    std::array<Entry, SLOTS> m_entries{};
};

template <std::size_t N>
void add_words(KindTable& table, const std::array<std::string_view, N>& words, std::uint32_t kind)
{
    for (const auto word : words) {
        table.add(word, kind);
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
        add_words(out, ALONE_COMMENT_WORDS, ALONE_COMMENT_WORD);
        add_words(out, COMMENT_STATE_WORDS, COMMENT_STATE_WORD);
        add_words(out, BANNER_WORDS, BANNER_WORD);
        add_words(out, POST_WORDS, POST_WORD);
        add_words(out, PIECE_WORDS, PIECE_WORD);
        add_words(out, PROFILE_WORDS, PROFILE_WORD);
        return out;
    }();
    return kinds;
}

} // namespace

std::uint32_t name_traits(std::string_view name)
{
    const auto& kinds = word_kinds();
    bool first = true;
    std::uint32_t first_kind = 0;
    std::uint32_t all = 0;
    // Of the words that are no comment's: whether one marks a part around an article, and
    // whether there is one at all.
    bool other_site = false;
    bool other = false;
    for_each_name_word(name, [&](std::string_view word) {
        const std::uint32_t kind = kinds.find(word);
        if (first) {
            first_kind = kind;
            first = false;
        }
        all |= kind;
        if ((kind & (COMMENT_WORD | ALONE_COMMENT_WORD)) == 0) {
            other_site = other_site || (kind & SITE_WORD) != 0;
            other = other || (kind & COMMENT_STATE_WORD) == 0;
        }
    });
    if (first || (first_kind & TOPIC_WORD) != 0) {
        return 0;
    }
    // A name of comments, not of the state of a post's comments.
    const bool comments =
        ((all & COMMENT_WORD) != 0 || ((all & ALONE_COMMENT_WORD) != 0 && !other)) && (all & COMMENT_STATE_WORD) == 0;
    const bool site = other_site || comments;
    const bool widget = (first_kind & WIDGET_WORD) != 0;
    const bool post = (all & POST_WORD) != 0;
    std::uint32_t traits = 0;
    if (widget || site || ((all & BANNER_WORD) != 0 && !post && (all & PIECE_WORD) == 0)) {
        traits |= SITE_PART_NAME;
    }
    if (comments) {
        traits |= COMMENT_NAME;
    }
    if ((all & PROFILE_WORD) != 0 && !comments) {
        traits |= PROFILE_NAME;
    }
    if (post && !site && !widget) {
        traits |= POST_NAME;
    }
    return traits;
}

namespace {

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

/// An absolute URL ("https://user@host:port/path?query") cut after its authority: the host,
/// and what follows the authority (its path, query and fragment); both empty without "//".
struct UrlParts {
    std::string_view host;
    std::string_view rest;
};

UrlParts url_parts(std::string_view url)
{
    const auto slashes = url.find("//");
    if (slashes == std::string_view::npos) {
        return {};
    }
    const auto after = url.substr(slashes + 2);
    const auto end = end_of_part(after, true);
    auto host = after.substr(0, end);
    if (const auto at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    return {host.substr(0, host.find(':')), end == std::string_view::npos ? std::string_view() : after.substr(end)};
}

} // namespace

std::string_view without_www(std::string_view host)
{
    if (host.size() > 4 && text::equals_ignore_ascii_case(host.substr(0, 4), "www.")) {
        host.remove_prefix(4);
    }
    return host;
}

namespace {

/// A path without the slash that may end it.
std::string_view without_final_slash(std::string_view path)
{
    return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

bool same_path(std::string_view a, std::string_view b)
{
    return !b.empty() && without_final_slash(a) == without_final_slash(b);
}

/// Where a link to the site's own host leads, as its path (and query) says: back to the page
/// itself, to a page that names a value, or to another page of the site.
LinkTarget site_page(std::string_view path, const PageAddress& page)
{
    const auto own = path.substr(0, end_of_part(path, false));
    if (own.empty() || same_path(own, page.path) || same_path(own, page.canonical_path)) {
        return {LinkTarget::OFFSITE, {}};
    }
    return {ioc_scan::may_hold_article_ioc(path) ? LinkTarget::NAMES_VALUE : LinkTarget::SITE, {}, own == "/"};
}

} // namespace

PageAddress absolute_address(std::string_view href)
{
    const auto [host, rest] = url_parts(text::trim(href));
    return {without_www(host), rest.substr(0, end_of_part(rest, false)), {}, {}};
}

namespace {

bool is_canonical_host(std::string_view host, const PageAddress& page)
{
    return !page.canonical_host.empty() && text::equals_ignore_ascii_case(host, page.canonical_host);
}

} // namespace

LinkTarget link_target(std::optional<std::string_view> href, const PageAddress& page)
{
    const auto site_host = page.host;
    if (!href) {
        return {LinkTarget::OFFSITE, {}};
    }
    const auto target = text::trim(*href);
    if (target.empty() || target.front() == '#') {
        return {LinkTarget::OFFSITE, {}};
    }
    const auto colon = target.find(':');
    const bool has_scheme = colon != std::string_view::npos && colon < end_of_part(target, true);
    if (!has_scheme && !target.starts_with("//")) {
        return site_page(target, page);
    }
    // The site's host is the one the page came from, or the one it names as its own.
    const auto parts = url_parts(target);
    const auto host = without_www(parts.host);
    if ((!site_host.empty() && text::equals_ignore_ascii_case(host, site_host)) || is_canonical_host(host, page)) {
        return site_page(parts.rest, page);
    }
    if (ioc_scan::may_hold_article_ioc(target)) {
        return {LinkTarget::NAMES_VALUE, {}};
    }
    const bool web = !has_scheme || text::equals_ignore_ascii_case(target.substr(0, colon), "http") ||
                     text::equals_ignore_ascii_case(target.substr(0, colon), "https");
    return {LinkTarget::OFFSITE, web ? host : std::string_view()};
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

namespace {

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
        add_words(out, std::array<std::string_view, 1>{"form"}, FORM);
        add_words(out, INLINE_TAGS, INLINE);
        add_words(out, WHOLE_BLOCK_TAGS, WHOLE_BLOCK);
        add_words(out, std::array<std::string_view, 2>{"html", "body"}, ROOT_OR_BODY);
        add_words(out, std::array<std::string_view, 1>{"article"}, ARTICLE);
        add_words(out, std::array<std::string_view, 1>{"main"}, MAIN);
        add_words(out, std::array<std::string_view, 1>{"a"}, LINK);
        add_words(out, std::array<std::string_view, 1>{"link"}, HEAD_LINK);
        add_words(out, std::array<std::string_view, 3>{"li", "article", "div"}, MAY_BE_COMMENT);
        return out;
    }();
    return traits;
}

/// The attributes an element is judged by, read in one pass.
constexpr std::array<std::string_view, 4> JUDGED_ATTRIBUTES = {"role", "class", "id", "href"};

} // namespace

std::uint32_t element_traits(const html::Element& element, const PageAddress& page, NameTraits& known,
                             std::string_view* offsite)
{
    const auto& tags = tag_traits();
    std::uint32_t traits = tags.find(element.parsed_tag_name());
    std::array<std::optional<std::string_view>, JUDGED_ATTRIBUTES.size()> values;
    element.attrs(JUDGED_ATTRIBUTES, values);
    const auto& [roles, classes, ids, href] = values;
    if (has(traits, LINK)) {
        if (const auto rel = element.attr("rel"); rel && has_role(rel, std::array<std::string_view, 1>{"tag"})) {
            traits |= TAG_LINK;
        }
        const auto target = link_target(href, page);
        if (target.kind == LinkTarget::SITE) {
            traits |= SITE_LINK | (target.home ? HOME_LINK : 0U);
        } else if (target.kind == LinkTarget::OFFSITE) {
            traits |= OFFSITE_LINK;
            if (offsite != nullptr) {
                *offsite = target.host;
            }
        }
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
        // A heading by its role; one of the first level may title the page as an h1 does.
        if (has_role(roles, std::array<std::string_view, 1>{"heading"})) {
            traits |= HEADING;
            if (const auto level = element.attr("aria-level"); level && text::trim(*level) == "1") {
                traits |= TITLE_ROLE;
            }
        }
    }
    if (has(traits, NAMED_TAG) && (classes || ids)) {
        // Pages repeat the same class lists on many elements: each list is judged once.
        const auto judge = [&](std::optional<std::string_view> value) -> std::uint32_t {
            if (!value) {
                return 0;
            }
            const auto known_value = known.find(*value);
            if (known_value != known.end()) {
                return known_value->second;
            }
            std::uint32_t out = 0;
            for_each_name(value, [&](std::string_view name) { out |= name_traits(name); });
            known.emplace(*value, out);
            return out;
        };
        std::uint32_t names = judge(classes) | judge(ids);
        traits |= names;
        if (has(names, COMMENT_NAME) && has(traits, MAY_BE_COMMENT)) {
            traits |= COMMENT_ENTRY;
        }
    }
    return traits;
}

bool is_post_element(std::uint32_t traits)
{
    return (has(traits, ARTICLE) && !has(traits, COMMENT_NAME)) || has(traits, MAIN) || has(traits, POST_NAME);
}

} // namespace vorna::collect
