#include "web/html.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/unicode_text.h"
#include "web/html_internal.h"

namespace vorna::html {

namespace {

// ---- Bounding pre-pass --------------------------------------------------------------------

constexpr std::array<std::string_view, 20> VOID_ELEMENTS = {
    "area", "base",  "basefont", "bgsound", "br",       "col",  "embed", "frame",  "hr",    "image",
    "img",  "input", "keygen",   "link",    "menuitem", "meta", "param", "source", "track", "wbr",
};

// Elements whose content the tokenizer reads as plain text up to their own end tag.
constexpr std::array<std::string_view, 7> RAW_TEXT_ELEMENTS = {
    "script", "style", "xmp", "iframe", "noembed", "noframes", "textarea",
};

// Raw-text elements whose character references stay as written. The parser decodes them
// when the text holds something that looks like another end tag ("</b"), so the input pass
// writes each "&" of such a text as "&amp;" first.
constexpr std::array<std::string_view, 5> LITERAL_RAW_TEXT_ELEMENTS = {
    "style", "xmp", "iframe", "noembed", "noframes",
};

// HTML5's "special" elements: implied end tags never reach past them, except where a rule
// below allows it.
constexpr std::array<std::string_view, 84> SPECIAL_ELEMENTS = {
    "address",  "applet",   "area",     "article", "aside",   "base",     "basefont",   "bgsound", "blockquote",
    "body",     "br",       "button",   "caption", "center",  "col",      "colgroup",   "dd",      "details",
    "dir",      "div",      "dl",       "dt",      "embed",   "fieldset", "figcaption", "figure",  "footer",
    "form",     "frame",    "frameset", "h1",      "h2",      "h3",       "h4",         "h5",      "h6",
    "head",     "header",   "hgroup",   "hr",      "html",    "iframe",   "img",        "input",   "keygen",
    "li",       "link",     "listing",  "main",    "marquee", "menu",     "meta",       "nav",     "noembed",
    "noframes", "noscript", "object",   "ol",      "p",       "param",    "plaintext",  "pre",     "script",
    "search",   "section",  "select",   "source",  "style",   "summary",  "table",      "tbody",   "td",
    "template", "textarea", "tfoot",    "th",      "thead",   "title",    "tr",         "track",   "ul",
    "wbr",      "xmp",      "svg",
};

// Elements that bound the scope in which a new paragraph closes an open one.
constexpr std::array<std::string_view, 11> BUTTON_SCOPE_ELEMENTS = {
    "applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "button", "svg",
};

/// A start tag that closes an open element first, as HTML5's implied end tags do, so that
/// sloppy lists, tables and paragraphs do not count as nesting.
struct SiblingRule {
    std::string_view name;
    std::array<std::string_view, 3> closes;  ///< the open elements it closes (empty slots unused)
    std::array<std::string_view, 3> reaches; ///< special elements it may reach past
};

constexpr std::array<SiblingRule, 11> SIBLING_RULES = {{
    {"li", {"li", "", ""}, {"address", "div", "p"}},
    {"dt", {"dt", "dd", ""}, {"address", "div", "p"}},
    {"dd", {"dt", "dd", ""}, {"address", "div", "p"}},
    {"option", {"option", "", ""}, {"", "", ""}},
    {"optgroup", {"optgroup", "", ""}, {"option", "", ""}},
    {"tr", {"tr", "", ""}, {"td", "th", ""}},
    {"td", {"td", "th", ""}, {"", "", ""}},
    {"th", {"td", "th", ""}, {"", "", ""}},
    {"thead", {"thead", "tbody", "tfoot"}, {"tr", "td", "th"}},
    {"tbody", {"thead", "tbody", "tfoot"}, {"tr", "td", "th"}},
    {"tfoot", {"thead", "tbody", "tfoot"}, {"tr", "td", "th"}},
}};

// Start tags that close an open paragraph (in button scope) before they open.
constexpr std::array<std::string_view, 38> PARAGRAPH_CLOSERS = {
    "address",  "article",    "aside",   "blockquote", "center",  "details", "dialog", "dir",       "div", "dl",
    "fieldset", "figcaption", "figure",  "footer",     "form",    "h1",      "h2",     "h3",        "h4",  "h5",
    "h6",       "header",     "hgroup",  "hr",         "listing", "main",    "menu",   "nav",       "ol",  "p",
    "pre",      "section",    "summary", "table",      "ul",      "xmp",     "li",     "plaintext",
};

// U+FFFD in UTF-8.
constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";

// How far down the stack a closing start tag looks; real pages need only a few entries.
constexpr std::size_t SIBLING_SEARCH_LIMIT = 64;

bool is_reference_char(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '#'; }

/// What the tokenizer makes of one tag: where it ends, whether it closes itself, and the
/// offset just after the last attribute that is kept.
struct TagScan {
    std::size_t end = std::string_view::npos; ///< offset just after ">"; npos at end of input
    bool self_closing = false;
    std::size_t attributes = 0;
    std::size_t keep_until = 0; ///< offset after the last kept attribute
};

TagScan scan_tag(std::string_view html, std::size_t pos, std::size_t max_attributes)
{
    TagScan scan;
    scan.keep_until = pos;
    const std::size_t size = html.size();
    while (pos < size) {
        while (pos < size &&
               (is_tag_space(html[pos]) || (html[pos] == '/' && (pos + 1 >= size || html[pos + 1] != '>')))) {
            ++pos;
        }
        if (pos >= size) {
            break;
        }
        if (html[pos] == '>') {
            scan.end = pos + 1;
            return scan;
        }
        if (html[pos] == '/' && pos + 1 < size && html[pos + 1] == '>') {
            scan.self_closing = true;
            scan.end = pos + 2;
            return scan;
        }
        // Attribute name; a leading "=" belongs to it.
        std::size_t cursor = pos + 1;
        while (cursor < size && !is_tag_space(html[cursor]) && html[cursor] != '/' && html[cursor] != '>' &&
               html[cursor] != '=') {
            ++cursor;
        }
        std::size_t after_space = cursor;
        while (after_space < size && is_tag_space(html[after_space])) {
            ++after_space;
        }
        if (after_space < size && html[after_space] == '=') {
            cursor = after_space + 1;
            while (cursor < size && is_tag_space(html[cursor])) {
                ++cursor;
            }
            if (cursor < size && (html[cursor] == '"' || html[cursor] == '\'')) {
                const std::size_t close = html.find(html[cursor], cursor + 1);
                if (close == std::string_view::npos) {
                    return scan;
                }
                cursor = close + 1;
            } else {
                while (cursor < size && !is_tag_space(html[cursor]) && html[cursor] != '>') {
                    ++cursor;
                }
            }
        }
        ++scan.attributes;
        if (scan.attributes <= max_attributes) {
            scan.keep_until = cursor;
        }
        pos = cursor;
    }
    return scan;
}

/// Finds the end tag of a raw-text element: "</name" (any case) followed by a tag space,
/// "/" or ">". Gives npos when there is none.
std::size_t find_raw_text_end(std::string_view html, std::size_t pos, std::string_view name)
{
    while (pos < html.size()) {
        const std::size_t open = html.find("</", pos);
        if (open == std::string_view::npos) {
            return std::string_view::npos;
        }
        const std::size_t after = open + 2 + name.size();
        if (after <= html.size() && text::equals_ignore_ascii_case(html.substr(open + 2, name.size()), name) &&
            (after == html.size() || is_tag_space(html[after]) || html[after] == '/' || html[after] == '>')) {
            return open;
        }
        pos = open + 2;
    }
    return std::string_view::npos;
}

// ---- Element names of the pre-pass --------------------------------------------------------

/// A tag name as a small number: the names the rules above mention (and common phrasing
/// elements) are numbered once per process; any other name gets the next free number in the
/// pass that meets it.
using NameId = std::uint32_t;
constexpr NameId NO_NAME = std::numeric_limits<NameId>::max();

enum NameFlag : std::uint8_t {
    IS_VOID = 1U << 0U,
    IS_RAW_TEXT = 1U << 1U,
    IS_SPECIAL = 1U << 2U,
    IS_BUTTON_SCOPE = 1U << 3U,
    IS_PARAGRAPH_CLOSER = 1U << 4U,
    IS_LITERAL_RAW_TEXT = 1U << 5U,
    IS_IGNORED_OUTSIDE_TABLES = 1U << 6U,
};

// Start tags that the parser ignores in a page's body when no table is open.
constexpr std::array<std::string_view, 14> IGNORED_OUTSIDE_TABLES = {
    "frame", "col", "colgroup", "caption", "tbody", "thead", "tfoot",
    "tr",    "td",  "th",       "head",    "html",  "body",  "frameset",
};

// After each this many tags in a row that may insert nothing, the input pass parts the text
// with an empty comment: the parser copies a text node whole each time it appends to it, so
// text broken by thousands of ignored tags would cost memory with the square of its length.
constexpr std::size_t MAX_IDLE_TAGS = 64;
constexpr std::string_view TEXT_PARTING = "<!---->";

// Common elements that no rule names: numbering them up front keeps the per-pass table small.
constexpr std::array<std::string_view, 32> PLAIN_ELEMENTS = {
    "a",     "abbr", "b",      "bdi", "bdo",   "cite", "code", "data",    "del",   "dfn",   "em",
    "font",  "i",    "ins",    "kbd", "label", "mark", "nobr", "picture", "q",     "s",     "samp",
    "small", "span", "strong", "sub", "sup",   "time", "u",    "var",     "video", "audio",
};

struct CompiledRule {
    std::array<NameId, 3> closes;
    std::array<NameId, 3> reaches;
};

/// The fixed names with their flags and sibling rules, numbered once per process.
class KnownNames {
public:
    static const KnownNames& instance()
    {
        static const KnownNames names;
        return names;
    }

    [[nodiscard]] NameId find(std::string_view name) const
    {
        const auto found = m_ids.find(name);
        return found == m_ids.end() ? NO_NAME : found->second;
    }

    [[nodiscard]] NameId id(std::string_view name) const { return find(name); }
    [[nodiscard]] std::size_t size() const { return m_flags.size(); }
    [[nodiscard]] std::uint8_t flags(NameId name) const { return name < m_flags.size() ? m_flags[name] : 0; }
    [[nodiscard]] const CompiledRule* rule(NameId name) const
    {
        if (name >= m_rule_index.size() || m_rule_index[name] < 0) {
            return nullptr;
        }
        return &m_rules[static_cast<std::size_t>(m_rule_index[name])];
    }

private:
    KnownNames()
    {
        const auto mark = [this](std::string_view name, std::uint8_t flag) { m_flags[intern(name)] |= flag; };
        for (const auto name : VOID_ELEMENTS) {
            mark(name, IS_VOID);
        }
        for (const auto name : RAW_TEXT_ELEMENTS) {
            mark(name, IS_RAW_TEXT);
        }
        for (const auto name : SPECIAL_ELEMENTS) {
            mark(name, IS_SPECIAL);
        }
        for (const auto name : BUTTON_SCOPE_ELEMENTS) {
            mark(name, IS_BUTTON_SCOPE);
        }
        for (const auto name : PARAGRAPH_CLOSERS) {
            mark(name, IS_PARAGRAPH_CLOSER);
        }
        for (const auto name : IGNORED_OUTSIDE_TABLES) {
            mark(name, IS_IGNORED_OUTSIDE_TABLES);
        }
        for (const auto name : LITERAL_RAW_TEXT_ELEMENTS) {
            mark(name, IS_LITERAL_RAW_TEXT);
        }
        for (const auto name : PLAIN_ELEMENTS) {
            intern(name);
        }
        for (const auto name : {"title", "plaintext", "svg", "math", "p", "dd", "dt", "option", "optgroup"}) {
            intern(name);
        }
        const auto ids_of = [this](const std::array<std::string_view, 3>& names) {
            std::array<NameId, 3> out{NO_NAME, NO_NAME, NO_NAME};
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (!names[i].empty()) {
                    out[i] = intern(names[i]);
                }
            }
            return out;
        };
        for (const auto& rule : SIBLING_RULES) {
            const NameId name = intern(rule.name);
            m_rule_index.resize(m_flags.size(), -1);
            // The last rule of a name counts, as a scan over the whole table would find it.
            m_rule_index[name] = static_cast<int>(m_rules.size());
            m_rules.push_back(CompiledRule{ids_of(rule.closes), ids_of(rule.reaches)});
        }
        m_rule_index.resize(m_flags.size(), -1);
    }

    NameId intern(std::string_view name)
    {
        const auto [found, inserted] = m_ids.emplace(name, static_cast<NameId>(m_flags.size()));
        if (inserted) {
            m_flags.push_back(0);
        }
        return found->second;
    }

    std::unordered_map<std::string_view, NameId> m_ids;
    std::vector<std::uint8_t> m_flags;
    std::vector<CompiledRule> m_rules;
    std::vector<int> m_rule_index;
};

struct OpenElement {
    NameId name;
    bool dropped = false;
};

class Bounder {
public:
    /// `for_parser`: also write "&" as "&amp;" in the raw text that the parser would otherwise
    /// decode (see LITERAL_RAW_TEXT_ELEMENTS), and settle NUL characters (see settle_nul).
    Bounder(std::string_view html, std::size_t max_depth, std::size_t max_attributes, bool for_parser)
        : m_html(html),
          m_max_depth(max_depth),
          m_max_attributes(max_attributes),
          m_escape_literal_references(for_parser),
          m_settle_nul(for_parser && html.find('\0') != std::string_view::npos),
          m_known(KnownNames::instance()),
          m_open_count(m_known.size(), 0),
          m_svg(m_known.id("svg")),
          m_math(m_known.id("math")),
          m_p(m_known.id("p")),
          m_dd(m_known.id("dd")),
          m_dt(m_known.id("dt")),
          m_title(m_known.id("title")),
          m_plaintext(m_known.id("plaintext")),
          m_table(m_known.id("table")),
          m_tbody(m_known.id("tbody")),
          m_thead(m_known.id("thead")),
          m_tfoot(m_known.id("tfoot")),
          m_tr(m_known.id("tr")),
          m_td(m_known.id("td")),
          m_th(m_known.id("th"))
    {}

    /// The bounded markup, or nothing when the input needs no change.
    std::optional<std::string> run()
    {
        std::size_t pos = 0;
        const std::size_t size = m_html.size();
        while (pos < size) {
            const std::size_t open = m_html.find('<', pos);
            if (open == std::string_view::npos || open + 1 >= size) {
                break;
            }
            settle_nul_in_text(pos, open);
            pos = open;
            const char next = m_html[open + 1];
            if (m_html.compare(open, 4, "<!--") == 0) {
                const std::size_t close = m_html.find("-->", open + 4);
                if (close == std::string_view::npos) {
                    break;
                }
                pos = close + 3;
                rewrite(open, pos, false);
            } else if (next == '/' && open + 2 < size && is_ascii_alpha(m_html[open + 2])) {
                pos = end_tag(open);
            } else if (next == '!' || next == '?' || (next == '/' && open + 2 < size && m_html[open + 2] != '>')) {
                // A declaration, a processing instruction, or a bogus comment ("</" followed by
                // anything but a letter or ">") reaches up to the next ">".
                const std::size_t close = m_html.find('>', open + 2);
                if (close == std::string_view::npos) {
                    break;
                }
                pos = close + 1;
                rewrite(open, pos, false);
            } else if (is_ascii_alpha(next)) {
                pos = start_tag(open);
            } else {
                pos = open + 1;
            }
        }
        if (pos < size) {
            settle_nul_in_text(pos, size);
        }
        if (!m_changed) {
            return std::nullopt;
        }
        m_out.append(m_html.substr(m_copied));
        return std::move(m_out);
    }

private:
    /// Reads the tag name at `pos` into `m_name` (lower case) and numbers it; gives the
    /// offset after the name.
    std::size_t read_name(std::size_t pos, NameId& id)
    {
        const std::size_t start = pos;
        while (pos < m_html.size() && !is_tag_space(m_html[pos]) && m_html[pos] != '/' && m_html[pos] != '>') {
            ++pos;
        }
        m_name.assign(m_html.substr(start, pos - start));
        for (char& c : m_name) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        id = m_known.find(m_name);
        if (id == NO_NAME) {
            const auto [found, inserted] =
                m_other_names.emplace(m_name, static_cast<NameId>(m_known.size() + m_other_names.size()));
            if (inserted) {
                m_open_count.push_back(0);
            }
            id = found->second;
        }
        return pos;
    }

    void drop(std::size_t from, std::size_t to, std::string_view replacement = {})
    {
        m_changed = true;
        m_out.append(m_html.substr(m_copied, from - m_copied));
        m_out.append(replacement);
        m_copied = to;
    }

    void push(NameId name, bool dropped)
    {
        ++m_open_count[name];
        if (!dropped) {
            ++m_kept_depth;
        }
        m_stack.push_back(OpenElement{name, dropped});
    }

    /// Pops up to and including the nearest open element called `name` (which must be
    /// open); gives whether that element was dropped.
    bool pop_until(NameId name)
    {
        while (!m_stack.empty()) {
            const OpenElement top = m_stack.back();
            m_stack.pop_back();
            --m_open_count[top.name];
            if (!top.dropped) {
                --m_kept_depth;
            }
            if (top.name == name) {
                return top.dropped;
            }
        }
        return false;
    }

    [[nodiscard]] bool has_flag(NameId name, std::uint8_t flag) const { return (m_known.flags(name) & flag) != 0; }

    /// Applies the implied end tags of a start tag `name`: pops up to an open element that
    /// the tag closes, when nothing in between stops it.
    void close_open_sibling(NameId name)
    {
        if (const CompiledRule* rule = m_known.rule(name)) {
            const auto in = [](const std::array<NameId, 3>& ids, NameId open) {
                return std::find(ids.begin(), ids.end(), open) != ids.end();
            };
            close_nearest([&](NameId open) { return in(rule->closes, open); },
                          [&](NameId open) { return !has_flag(open, IS_SPECIAL) || in(rule->reaches, open); });
        }
        if (has_flag(name, IS_PARAGRAPH_CLOSER) || name == m_dd || name == m_dt) {
            close_nearest([this](NameId open) { return open == m_p; },
                          [this](NameId open) { return !has_flag(open, IS_BUTTON_SCOPE); });
        }
    }

    /// Pops up to the nearest open element for which `target` holds, looking down past the
    /// elements for which `passable` holds only.
    template <typename Target, typename Passable>
    void close_nearest(Target&& target, Passable&& passable)
    {
        const std::size_t limit = std::min(m_stack.size(), SIBLING_SEARCH_LIMIT);
        for (std::size_t i = 0; i < limit; ++i) {
            const NameId open = m_stack[m_stack.size() - 1 - i].name;
            if (target(open)) {
                pop_until(open);
                return;
            }
            if (!passable(open)) {
                return;
            }
        }
    }

    /// The elements a table part's start tag makes the parser insert above it (NO_NAME for
    /// an unused slot).
    [[nodiscard]] std::array<NameId, 2> implied_parents(NameId name) const
    {
        const NameId top = m_stack.empty() ? NO_NAME : m_stack.back().name;
        if (name == m_tr && top == m_table) {
            return {m_tbody, NO_NAME};
        }
        if (name == m_td || name == m_th) {
            if (top == m_table) {
                return {m_tbody, m_tr};
            }
            if (top == m_tbody || top == m_thead || top == m_tfoot) {
                return {m_tr, NO_NAME};
            }
        }
        return {NO_NAME, NO_NAME};
    }

    [[nodiscard]] bool is_open(NameId name) const { return m_open_count[name] > 0; }

    std::size_t end_tag(std::size_t open)
    {
        NameId name = NO_NAME;
        const std::size_t after_name = read_name(open + 2, name);
        const TagScan scan = scan_tag(m_html, after_name, m_max_attributes);
        const std::size_t end = scan.end == std::string_view::npos ? m_html.size() : scan.end;
        const bool was_open = is_open(name);
        if (was_open && pop_until(name)) {
            drop(open, end);
        } else {
            rewrite(open, end, false);
        }
        note_tag(!was_open, end);
        return end;
    }

    /// Counts the tags in a row that may insert nothing (`idle`) and parts the text after
    /// too many of them (see MAX_IDLE_TAGS); any other tag ends the row.
    void note_tag(bool idle, std::size_t tag_end)
    {
        if (!m_escape_literal_references) {
            return;
        }
        if (!idle) {
            m_idle_tags = 0;
            return;
        }
        if (++m_idle_tags % MAX_IDLE_TAGS == 0 && tag_end < m_html.size()) {
            drop(tag_end, tag_end, TEXT_PARTING);
        }
    }

    std::size_t start_tag(std::size_t open)
    {
        NameId name = NO_NAME;
        const std::size_t after_name = read_name(open + 1, name);
        const TagScan scan = scan_tag(m_html, after_name, m_max_attributes);
        if (scan.end == std::string_view::npos) {
            // A tag cut off by the end of the input is no tag at all.
            return m_html.size();
        }
        const bool foreign = is_open(m_svg) || is_open(m_math) || name == m_svg || name == m_math;
        const bool opens = !has_flag(name, IS_VOID) && !(scan.self_closing && foreign);
        if (opens) {
            close_open_sibling(name);
        }
        const std::array<NameId, 2> implied = opens ? implied_parents(name) : std::array<NameId, 2>{NO_NAME, NO_NAME};
        const std::size_t implied_count = static_cast<std::size_t>(
            std::count_if(implied.begin(), implied.end(), [](NameId parent) { return parent != NO_NAME; }));
        bool dropped = false;
        if (opens && m_kept_depth + implied_count >= m_max_depth) {
            dropped = true;
            drop(open, scan.end);
        } else if (scan.attributes > m_max_attributes) {
            rewrite(open, scan.keep_until, false);
            drop(scan.keep_until, scan.end, scan.self_closing ? "/>" : ">");
        } else {
            rewrite(open, scan.end, false);
        }
        if (!dropped) {
            note_tag(has_flag(name, IS_IGNORED_OUTSIDE_TABLES) && !is_open(m_table), scan.end);
        }
        if (opens) {
            if (!dropped) {
                for (const NameId parent : implied) {
                    if (parent != NO_NAME) {
                        push(parent, false);
                    }
                }
            }
            push(name, dropped);
        }
        std::size_t pos = scan.end;
        if (name == m_plaintext && !dropped) {
            rewrite(pos, m_html.size(), false);
            return m_html.size();
        }
        // The content of a kept raw-text element is text; that of a dropped one reaches the
        // parser as markup, so it is scanned (and bounded) like any other.
        if (opens && !dropped && (has_flag(name, IS_RAW_TEXT) || name == m_title)) {
            const std::size_t close = find_raw_text_end(m_html, pos, m_name);
            const std::size_t content_end = close == std::string_view::npos ? m_html.size() : close;
            // Inside SVG or MathML these elements hold markup, whose references are decoded.
            const bool escape = m_escape_literal_references && has_flag(name, IS_LITERAL_RAW_TEXT) && !foreign &&
                                looks_like_it_holds_end_tags(pos, content_end);
            rewrite(pos, content_end, escape);
            pos = content_end;
        }
        return pos;
    }

    /// True when the raw text [from, to) holds something read as another element's end tag:
    /// "</", letters, then a blank, "/" or ">". That makes the parser decode the references
    /// in the text.
    [[nodiscard]] bool looks_like_it_holds_end_tags(std::size_t from, std::size_t to) const
    {
        const std::string_view content = m_html.substr(from, to - from);
        for (std::size_t open = content.find("</"); open != std::string_view::npos;
             open = content.find("</", open + 2)) {
            std::size_t end = open + 2;
            while (end < content.size() && is_ascii_alpha(content[end])) {
                ++end;
            }
            if (end > open + 2 && end < content.size() &&
                (is_tag_space(content[end]) || content[end] == '/' || content[end] == '>')) {
                return true;
            }
        }
        return false;
    }

    /// Rewrites [from, to), which is not text of the document body: each NUL becomes U+FFFD
    /// (when NULs are settled), and with `escape_ampersands` each "&" becomes "&amp;".
    void rewrite(std::size_t from, std::size_t to, bool escape_ampersands)
    {
        if (!m_settle_nul && !escape_ampersands) {
            return;
        }
        const std::string_view wanted = escape_ampersands ? std::string_view("&\0", 2) : std::string_view("\0", 1);
        const std::string_view part = m_html.substr(from, to - from);
        for (std::size_t at = part.find_first_of(wanted); at != std::string_view::npos;
             at = part.find_first_of(wanted, at + 1)) {
            if (part[at] == '&') {
                drop(from + at, from + at + 1, "&amp;");
            } else if (m_settle_nul) {
                drop(from + at, from + at + 1, REPLACEMENT_UTF8);
            }
        }
    }

    /// Settles the NULs of document text [from, to). The parser reads a NUL in text as
    /// nothing, and in SVG or MathML as U+FFFD, and the pass writes that out: the parser's own
    /// handling of NULs in a text garbles it and grows with the square of their number. A "<"
    /// or "&" just before a dropped NUL is written as a reference, so that dropping the NUL
    /// does not make it start markup.
    void settle_nul_in_text(std::size_t from, std::size_t to)
    {
        if (!m_settle_nul) {
            return;
        }
        const bool foreign = is_open(m_svg) || is_open(m_math);
        const std::string_view part = m_html.substr(from, to - from);
        for (std::size_t at = part.find('\0'); at != std::string_view::npos; at = part.find('\0', at + 1)) {
            // The byte before may stand just outside the part: a "<" that opened no tag.
            const char before = from + at > m_copied ? m_html[from + at - 1] : '\0';
            if (foreign) {
                drop(from + at, from + at + 1, REPLACEMENT_UTF8);
            } else if (before == '<') {
                drop(from + at - 1, from + at + 1, "&lt;");
            } else {
                // A NUL inside something like a reference ("&am\0p;") ends it; so does the
                // "&" written as a reference once the NUL is gone.
                std::size_t start = from + at;
                while (start > m_copied && is_reference_char(m_html[start - 1])) {
                    --start;
                }
                if (start > m_copied && m_html[start - 1] == '&') {
                    drop(start - 1, start, "&amp;");
                }
                drop(from + at, from + at + 1);
            }
        }
    }

    std::string_view m_html;
    std::size_t m_max_depth;
    std::size_t m_max_attributes;
    bool m_escape_literal_references;
    bool m_settle_nul;
    std::size_t m_idle_tags = 0; ///< tags in a row that may insert nothing
    const KnownNames& m_known;
    std::string m_out;
    std::size_t m_copied = 0;
    bool m_changed = false;
    std::string m_name; ///< the last tag name read, lower case
    std::unordered_map<std::string, NameId> m_other_names;
    std::vector<OpenElement> m_stack;
    std::vector<std::size_t> m_open_count; ///< by name number
    std::size_t m_kept_depth = 0;
    NameId m_svg, m_math, m_p, m_dd, m_dt, m_title, m_plaintext, m_table, m_tbody, m_thead, m_tfoot, m_tr, m_td, m_th;
};

} // namespace

std::optional<std::string> bound_parser_input(std::string_view html)
{
    return Bounder(html, MAX_NESTING_DEPTH, MAX_ATTRIBUTES, true).run();
}

std::string bound_markup(std::string_view html, std::size_t max_depth, std::size_t max_attributes)
{
    auto bounded = Bounder(html, max_depth, max_attributes, false).run();
    return bounded ? std::move(*bounded) : std::string(html);
}

} // namespace vorna::html
