/*
 * Parses HTML with gumbo after a bounding pre-pass, and queries the resulting tree with a small
 * CSS selector subset. Document::parse repairs the input's UTF-8, hands it to Bounder, then parses
 * the bounded text. Bounder models the parser's stack of open elements in one forward scan: it
 * removes start tags that would exceed a depth limit, together with their end tags, and trims
 * attributes past a count limit. Selector::parse turns text into chains of compounds that are
 * matched right to left, from an element up through its ancestors. Every Element points into the
 * Document's gumbo output, which is destroyed with the Document.
 */
#include "platform/html.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <gumbo.h>

#include "platform/unicode_text.h"

namespace vorna::html {

namespace {

// ---- Bounding pre-pass --------------------------------------------------------------------

constexpr std::array<std::string_view, 20> VOID_ELEMENTS = {
    "area",  "base", "basefont", "bgsound", "br",    "col",   "embed",  "frame",  "hr",    "image",
    "img",   "input", "keygen",  "link",    "menuitem", "meta", "param", "source", "track", "wbr",
};

// Elements whose content the tokenizer reads as plain text up to their own end tag.
constexpr std::array<std::string_view, 7> RAW_TEXT_ELEMENTS = {
    "script", "style", "xmp", "iframe", "noembed", "noframes", "textarea",
};

// HTML5's "special" elements: implied end tags never reach past them, except where a rule
// below allows it.
constexpr std::array<std::string_view, 84> SPECIAL_ELEMENTS = {
    "address", "applet",  "area",     "article",  "aside",    "base",    "basefont", "bgsound",  "blockquote",
    "body",    "br",      "button",   "caption",  "center",   "col",     "colgroup", "dd",       "details",
    "dir",     "div",     "dl",       "dt",       "embed",    "fieldset", "figcaption", "figure", "footer",
    "form",    "frame",   "frameset", "h1",       "h2",       "h3",      "h4",       "h5",       "h6",
    "head",    "header",  "hgroup",   "hr",       "html",     "iframe",  "img",      "input",    "keygen",
    "li",      "link",    "listing",  "main",     "marquee",  "menu",    "meta",     "nav",      "noembed",
    "noframes", "noscript", "object", "ol",       "p",        "param",   "plaintext", "pre",     "script",
    "search",  "section", "select",   "source",   "style",    "summary", "table",    "tbody",    "td",
    "template", "textarea", "tfoot",  "th",       "thead",    "title",   "tr",       "track",    "ul",
    "wbr",     "xmp",     "svg",
};

// Elements that bound the scope in which a new paragraph closes an open one.
constexpr std::array<std::string_view, 11> BUTTON_SCOPE_ELEMENTS = {
    "applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "button", "svg",
};

/// A start tag that closes an open element first, as HTML5's implied end tags do, so that
/// sloppy lists, tables and paragraphs do not count as nesting.
struct SiblingRule {
    // The start tag this rule applies to, compared with the lower-cased name from read_name.
    std::string_view name;
    std::array<std::string_view, 3> closes;    ///< the open elements it closes (empty slots unused)
    std::array<std::string_view, 3> reaches;   ///< special elements it may reach past
};

// Empty slots never match, because every name pushed on the stack is non-empty. Example: in
// "<ul><li><div><li>", the div is special, but it is listed in li's reaches, so the second li
// closes the first one and the div with it.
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
    "address", "article", "aside",  "blockquote", "center", "details", "dialog",  "dir",  "div",    "dl",
    "fieldset", "figcaption", "figure", "footer", "form",  "h1",      "h2",      "h3",   "h4",     "h5",
    "h6",      "header",  "hgroup", "hr",         "listing", "main",  "menu",    "nav",  "ol",     "p",
    "pre",     "section", "summary", "table",     "ul",     "xmp",     "li",      "plaintext",
};

// How far down the stack a closing start tag looks; real pages need only a few entries.
constexpr std::size_t SIBLING_SEARCH_LIMIT = 64;

// Linear search, which is enough for these short tables.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view name)
{
    return std::find(table.begin(), table.end(), name) != table.end();
}

// ASCII letters only, so a "<" followed by a digit or a non-ASCII byte never starts a tag.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// HTML's ASCII whitespace set; it also separates tokens in class attributes and selectors.
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

/// What the tokenizer makes of one tag: where it ends, whether it closes itself, and the
/// offset just after the last attribute that is kept.
struct TagScan {
    std::size_t end = std::string_view::npos; ///< offset just after ">"; npos at end of input
    bool self_closing = false;
    // Counts every attribute, including those past the limit, so the caller can compare it with
    // the limit.
    std::size_t attributes = 0;
    std::size_t keep_until = 0; ///< offset after the last kept attribute
};

// Starts just after the tag name and walks the attributes as the HTML tokenizer would, until ">"
// or "/>". A quoted value may contain ">", while an unquoted one ends at a space or ">". Example
// with max_attributes 2: in `<a x=1 y="2" z>` three attributes are counted, and keep_until is the
// offset just after `"2"`.
TagScan scan_tag(std::string_view html, std::size_t pos, std::size_t max_attributes)
{
    TagScan scan;
    scan.keep_until = pos;
    const std::size_t size = html.size();
    while (pos < size) {
        // A "/" not directly followed by ">" is skipped as if it were a space.
        while (pos < size && (is_tag_space(html[pos]) || (html[pos] == '/' && (pos + 1 >= size || html[pos + 1] != '>')))) {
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
        // Spaces may surround "="; with no "=", the attribute has no value and cursor stays at the
        // end of its name.
        if (after_space < size && html[after_space] == '=') {
            cursor = after_space + 1;
            while (cursor < size && is_tag_space(html[cursor])) {
                ++cursor;
            }
            if (cursor < size && (html[cursor] == '"' || html[cursor] == '\'')) {
                const std::size_t close = html.find(html[cursor], cursor + 1);
                if (close == std::string_view::npos) {
                    // An unclosed quote runs to the end of the input, so the tag never ends; end
                    // stays npos and this attribute is not counted.
                    return scan;
                }
                cursor = close + 1;
            } else {
                while (cursor < size && !is_tag_space(html[cursor]) && html[cursor] != '>') {
                    ++cursor;
                }
            }
        }
        // Counted even past the limit; keep_until only advances for the first max_attributes
        // attributes.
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
        // Offset just past "</name"; for name "script" found at open 10, after is 18.
        const std::size_t after = open + 2 + name.size();
        if (after <= html.size() && text::equals_ignore_ascii_case(html.substr(open + 2, name.size()), name) &&
            (after == html.size() || is_tag_space(html[after]) || html[after] == '/' || html[after] == '>')) {
            return open;
        }
        // Moves past this "</" so the next search cannot find it again.
        pos = open + 2;
    }
    return std::string_view::npos;
}

// One entry of the modelled stack; dropped means its start tag was removed from the output, so its
// end tag must be removed too.
struct OpenElement {
    std::string name;
    bool dropped = false;
};

// Compared with the lower-cased seven characters after "<!".
constexpr std::string_view DOCTYPE_WORD = "doctype";

// Rewrites the input in a single forward pass. Unchanged spans are copied lazily: m_copied is the
// offset up to which the input has been reproduced in m_out.
class Bounder {
public:
    Bounder(std::string_view html, std::size_t max_depth, std::size_t max_attributes)
        : m_html(html), m_max_depth(max_depth), m_max_attributes(max_attributes)
    {
    }

    // Dispatches on the character after each "<": comment, bogus comment or doctype, end tag,
    // start tag, or plain text.
    std::string run()
    {
        std::size_t pos = 0;
        const std::size_t size = m_html.size();
        while (pos < size) {
            const std::size_t open = m_html.find('<', pos);
            // A "<" as the last character cannot begin any markup.
            if (open == std::string_view::npos || open + 1 >= size) {
                break;
            }
            const char next = m_html[open + 1];
            // Comments are skipped whole so tags inside them are never counted; an unterminated
            // comment swallows the rest, so scanning stops.
            if (m_html.compare(open, 4, "<!--") == 0) {
                const std::size_t close = m_html.find("-->", open + 4);
                if (close == std::string_view::npos) {
                    break;
                }
                pos = close + 3;
            } else if (next == '!' || next == '?') {
                const std::size_t close = m_html.find('>', open + 2);
                // HTML5 parsing ignores a doctype after the first tag, but the parser leaks the
                // strings of one inside a noscript element of the head; drop every such doctype
                // here, up to its ">" or to the end, where the parser ends it too.
                if (m_seen_tag && text::ascii_lower(m_html.substr(open + 2, DOCTYPE_WORD.size())) == DOCTYPE_WORD) {
                    // With no ">", the doctype runs to the end of the input.
                    const std::size_t end = close == std::string_view::npos ? size : close + 1;
                    drop(open, end);
                    pos = end;
                    continue;
                }
                // An unterminated bogus comment runs to the end, so nothing after it is markup.
                if (close == std::string_view::npos) {
                    break;
                }
                pos = close + 1;
            } else if (next == '/' && open + 2 < size && is_ascii_alpha(m_html[open + 2])) {
                m_seen_tag = true;
                pos = end_tag(open);
            } else if (is_ascii_alpha(next)) {
                m_seen_tag = true;
                pos = start_tag(open);
            } else {
                // A "<" that begins no markup is text; scanning steps one character.
                pos = open + 1;
            }
        }
        // m_out is only built once something was dropped; otherwise the input is returned as a
        // copy.
        if (!m_changed) {
            return std::string(m_html);
        }
        // Appends the tail after the last removed span.
        m_out.append(m_html.substr(m_copied));
        return std::move(m_out);
    }

private:
    // Reads up to a tag space, "/" or ">", so the name may hold other punctuation; it is
    // lower-cased to match the tables.
    std::size_t read_name(std::size_t pos, std::string& name) const
    {
        const std::size_t start = pos;
        while (pos < m_html.size() && !is_tag_space(m_html[pos]) && m_html[pos] != '/' && m_html[pos] != '>') {
            ++pos;
        }
        name = text::ascii_lower(m_html.substr(start, pos - start));
        return pos;
    }

    // from must not lie before m_copied. Start and end tags are handled in input order, so every
    // call starts at or after the previous call's end.
    void drop(std::size_t from, std::size_t to, std::string_view replacement = {})
    {
        m_changed = true;
        m_out.append(m_html.substr(m_copied, from - m_copied));
        m_out.append(replacement);
        m_copied = to;
    }

    // m_open_count lets is_open answer per name without scanning the stack. m_kept_depth counts
    // only elements whose start tag stays in the output, which is what the depth limit measures.
    void push(std::string name, bool dropped)
    {
        ++m_open_count[name];
        if (!dropped) {
            ++m_kept_depth;
        }
        m_stack.push_back(OpenElement{std::move(name), dropped});
    }

    /// Pops up to and including the nearest open element called `name` (which must be
    /// open); gives whether that element was dropped.
    bool pop_until(const std::string& name)
    {
        while (!m_stack.empty()) {
            OpenElement top = std::move(m_stack.back());
            m_stack.pop_back();
            // Counts and kept depth change in step with every pop, so they stay consistent with
            // m_stack.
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

    /// Applies the implied end tags of a start tag `name`: pops up to an open element that
    /// the tag closes, when nothing in between stops it.
    void close_open_sibling(const std::string& name)
    {
        const SiblingRule* rule = nullptr;
        // Names in SIBLING_RULES are distinct, so at most one rule matches.
        for (const auto& candidate : SIBLING_RULES) {
            if (candidate.name == name) {
                rule = &candidate;
            }
        }
        if (rule != nullptr) {
            close_nearest(
                [&](const std::string& open) { return contains(rule->closes, open); },
                [&](const std::string& open) { return !contains(SPECIAL_ELEMENTS, open) || contains(rule->reaches, open); });
        }
        // dd and dt also close a paragraph, although they are not in PARAGRAPH_CLOSERS.
        if (contains(PARAGRAPH_CLOSERS, name) || name == "dd" || name == "dt") {
            close_nearest([](const std::string& open) { return open == "p"; },
                          [](const std::string& open) { return !contains(BUTTON_SCOPE_ELEMENTS, open); });
        }
    }

    /// Pops up to the nearest open element for which `target` holds, looking down past the
    /// elements for which `passable` holds only.
    template <typename Target, typename Passable>
    void close_nearest(Target&& target, Passable&& passable)
    {
        // Caps the work per start tag; an element more than 64 entries down is never closed
        // implicitly.
        const std::size_t limit = std::min(m_stack.size(), SIBLING_SEARCH_LIMIT);
        for (std::size_t i = 0; i < limit; ++i) {
            const std::string& open = m_stack[m_stack.size() - 1 - i].name;
            if (target(open)) {
                // pop_until destroys the entry `open` refers to, so its name is copied first.
                const std::string closed = open; // the stack entry goes away while popping
                pop_until(closed);
                return;
            }
            if (!passable(open)) {
                return;
            }
        }
    }

    /// The elements a table part's start tag makes the parser insert above it.
    [[nodiscard]] std::vector<std::string_view> implied_parents(const std::string& name) const
    {
        const std::string_view top = m_stack.empty() ? std::string_view() : std::string_view(m_stack.back().name);
        if (name == "tr" && top == "table") {
            return {"tbody"};
        }
        if (name == "td" || name == "th") {
            if (top == "table") {
                return {"tbody", "tr"};
            }
            if (top == "tbody" || top == "thead" || top == "tfoot") {
                return {"tr"};
            }
        }
        return {};
    }

    [[nodiscard]] bool is_open(const std::string& name) const
    {
        const auto found = m_open_count.find(name);
        return found != m_open_count.end() && found->second > 0;
    }

    // End tags are scanned like start tags to find their ">"; an unterminated one runs to the end
    // of the input. Only the end tag of a dropped element is removed. A stray end tag for a name
    // that is not open stays in the output.
    std::size_t end_tag(std::size_t open)
    {
        std::string name;
        const std::size_t after_name = read_name(open + 2, name);
        const TagScan scan = scan_tag(m_html, after_name, m_max_attributes);
        const std::size_t end = scan.end == std::string_view::npos ? m_html.size() : scan.end;
        // is_open is checked first, because pop_until on a name that is not open would empty the
        // whole stack.
        if (is_open(name) && pop_until(name)) {
            drop(open, end);
        }
        return end;
    }

    std::size_t start_tag(std::size_t open)
    {
        std::string name;
        const std::size_t after_name = read_name(open + 1, name);
        const TagScan scan = scan_tag(m_html, after_name, m_max_attributes);
        if (scan.end == std::string_view::npos) {
            // A tag cut off by the end of the input is no tag at all.
            return m_html.size();
        }
        // Inside svg or math a "/>" really closes the element; in HTML content "<div/>" still
        // opens a div.
        const bool foreign = is_open("svg") || is_open("math") || name == "svg" || name == "math";
        // Void elements never open, so they are neither counted nor pushed.
        const bool opens = !contains(VOID_ELEMENTS, name) && !(scan.self_closing && foreign);
        if (opens) {
            close_open_sibling(name);
        }
        const std::vector<std::string_view> implied = opens ? implied_parents(name) : std::vector<std::string_view>();
        bool dropped = false;
        // Kept depth never exceeds max_depth. Example with max_depth 3 and kept depth 2: a plain
        // tag is kept (2 >= 3 is false) and brings depth to 3, while a td directly under a table
        // adds two implied parents (4 >= 3) and is dropped.
        if (opens && m_kept_depth + implied.size() >= m_max_depth) {
            dropped = true;
            drop(open, scan.end);
        } else if (scan.attributes > m_max_attributes) {
            // Only a kept tag is trimmed; the tag's own closer is re-added after the last kept
            // attribute.
            drop(scan.keep_until, scan.end, scan.self_closing ? "/>" : ">");
        }
        if (opens) {
            if (!dropped) {
                // A dropped tag never reaches the parser, so the parser inserts no parents for it.
                for (const auto parent : implied) {
                    push(std::string(parent), false);
                }
            }
            // A dropped element is still pushed so its end tag can be found and removed later.
            push(name, dropped);
        }
        std::size_t pos = scan.end;
        // A kept plaintext turns the rest of the input into text, so nothing further is scanned.
        if (name == "plaintext" && !dropped) {
            return m_html.size();
        }
        // The content of a kept raw-text element is text; that of a dropped one reaches the
        // parser as markup, so it is scanned (and bounded) like any other.
        if (opens && !dropped && (contains(RAW_TEXT_ELEMENTS, name) || name == "title")) {
            // Jumps to the element's end tag, which run then handles as an ordinary end tag;
            // without one, the rest of the input is content.
            const std::size_t close = find_raw_text_end(m_html, pos, name);
            pos = close == std::string_view::npos ? m_html.size() : close;
        }
        return pos;
    }

    // A view only; the caller's text must outlive the Bounder.
    std::string_view m_html;
    std::size_t m_max_depth;
    std::size_t m_max_attributes;
    std::string m_out;
    std::size_t m_copied = 0;
    bool m_changed = false;
    bool m_seen_tag = false;
    // An approximate model of the parser's open elements, which only holds what the sibling and
    // paragraph rules need.
    std::vector<OpenElement> m_stack;
    std::unordered_map<std::string, std::size_t> m_open_count;
    std::size_t m_kept_depth = 0;
};

// ---- Tree helpers -------------------------------------------------------------------------

bool is_element(const GumboNode* node)
{
    // Template nodes have element data too, so they count as elements; null gives false.
    return node != nullptr && (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE);
}

bool is_text(const GumboNode* node)
{
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

const GumboVector& child_nodes(const GumboNode* node) { return node->v.element.children; }

// No bounds check; index must be below children.length.
const GumboNode* child_at(const GumboVector& children, unsigned index)
{
    return static_cast<const GumboNode*>(children.data[index]);
}

/// Visits the descendants of `node` in document order without recursion. `visit` gets each
/// node; `include_self` adds the node itself first.
template <typename Visit>
void walk(const GumboNode* node, bool include_self, Visit&& visit)
{
    // An explicit stack instead of recursion, so deeply nested trees cannot exhaust the call
    // stack. Children are pushed last-first, so the first child is popped first and the order is
    // pre-order.
    std::vector<const GumboNode*> pending;
    if (include_self) {
        pending.push_back(node);
    } else if (is_element(node)) {
        const GumboVector& children = child_nodes(node);
        for (unsigned i = children.length; i > 0; --i) {
            pending.push_back(child_at(children, i - 1));
        }
    }
    while (!pending.empty()) {
        const GumboNode* current = pending.back();
        pending.pop_back();
        visit(current);
        if (is_element(current)) {
            const GumboVector& children = child_nodes(current);
            for (unsigned i = children.length; i > 0; --i) {
                pending.push_back(child_at(children, i - 1));
            }
        }
    }
}

// Known tags use gumbo's normalized name. For unknown tags, gumbo_tag_from_original_text narrows
// the original tag text to the bare name, which is then lower-cased. Parser-inserted nodes have no
// original text and give an empty name.
std::string element_tag_name(const GumboNode* node)
{
    const GumboElement& element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        return gumbo_normalized_tagname(element.tag);
    }
    GumboStringPiece piece = element.original_tag;
    if (piece.data == nullptr || piece.length == 0) {
        return {};
    }
    gumbo_tag_from_original_text(&piece);
    return text::ascii_lower(std::string_view(piece.data, piece.length));
}

// Returns the first attribute whose name matches without regard to ASCII case; the view points
// into gumbo's memory.
std::optional<std::string_view> element_attr(const GumboNode* node, std::string_view name)
{
    const GumboVector& attributes = node->v.element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
        if (text::equals_ignore_ascii_case(attribute->name, name)) {
            return std::string_view(attribute->value);
        }
    }
    return std::nullopt;
}

// ---- Selectors ----------------------------------------------------------------------------

struct AttributeTest {
    std::string name;
    std::optional<std::string> value;
};

// One simple selector group: every set part must hold on the same element.
struct Compound {
    std::string type; ///< lower case; empty for any element
    std::optional<std::string> id;
    std::vector<std::string> classes;
    std::vector<AttributeTest> attributes;
};

enum class Combinator { Descendant, Child };

struct Complex {
    std::vector<Compound> compounds;
    std::vector<Combinator> combinators; ///< combinators[i] joins compounds[i] and compounds[i + 1]
};

// Splits the attribute on tag spaces and compares whole tokens with case; "a  btn" matches "btn"
// but not "bt".
bool has_class(std::string_view class_attribute, std::string_view name)
{
    std::size_t pos = 0;
    while (pos < class_attribute.size()) {
        while (pos < class_attribute.size() && is_tag_space(class_attribute[pos])) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < class_attribute.size() && !is_tag_space(class_attribute[pos])) {
            ++pos;
        }
        if (pos > start && class_attribute.substr(start, pos - start) == name) {
            return true;
        }
    }
    return false;
}

// An attribute test without a value only checks presence; id, class and attribute values are
// compared exactly, with case.
bool matches_compound(const GumboNode* node, const Compound& compound)
{
    if (!compound.type.empty() && element_tag_name(node) != compound.type) {
        return false;
    }
    if (compound.id) {
        const auto id = element_attr(node, "id");
        if (!id || *id != *compound.id) {
            return false;
        }
    }
    if (!compound.classes.empty()) {
        const auto classes = element_attr(node, "class");
        if (!classes) {
            return false;
        }
        for (const auto& name : compound.classes) {
            if (!has_class(*classes, name)) {
                return false;
            }
        }
    }
    for (const auto& test : compound.attributes) {
        const auto value = element_attr(node, test.name);
        if (!value || (test.value && *value != *test.value)) {
            return false;
        }
    }
    return true;
}

const GumboNode* parent_element(const GumboNode* node)
{
    const GumboNode* parent = node->parent;
    return is_element(parent) ? parent : nullptr;
}

// index is the compound tested against node; matching works from the last compound back to the
// first. A descendant combinator tries every ancestor in turn, backtracking. For "div > p span",
// the span is matched first, then any ancestor p whose parent element is a div.
bool matches_from(const GumboNode* node, const Complex& complex, std::size_t index)
{
    if (!matches_compound(node, complex.compounds[index])) {
        return false;
    }
    if (index == 0) {
        return true;
    }
    if (complex.combinators[index - 1] == Combinator::Child) {
        const GumboNode* parent = parent_element(node);
        return parent != nullptr && matches_from(parent, complex, index - 1);
    }
    for (const GumboNode* ancestor = parent_element(node); ancestor != nullptr; ancestor = parent_element(ancestor)) {
        if (matches_from(ancestor, complex, index - 1)) {
            return true;
        }
    }
    return false;
}

// Accepts a comma-separated list of complex selectors. Each compound is a type or "*", then any
// number of "#id", ".class", "[attr]" and "[attr=value]" parts; compounds are joined by whitespace
// or ">". Anything else, such as "+" or "~", is reported as an error.
class SelectorParser {
public:
    explicit SelectorParser(std::string_view text) : m_text(text) {}

    Result<std::vector<Complex>> run()
    {
        std::vector<Complex> list;
        while (true) {
            skip_space();
            auto complex = parse_complex();
            if (!complex) {
                return fail(complex.error());
            }
            list.push_back(std::move(*complex));
            skip_space();
            if (at_end()) {
                break;
            }
            if (peek() != ',') {
                return error("unexpected character");
            }
            ++m_pos;
        }
        return list;
    }

private:
    // m_pos only moves forward; each error message reports it as the failing offset.
    [[nodiscard]] bool at_end() const { return m_pos >= m_text.size(); }
    [[nodiscard]] char peek() const { return m_text[m_pos]; }

    bool skip_space()
    {
        const std::size_t start = m_pos;
        while (!at_end() && is_tag_space(peek())) {
            ++m_pos;
        }
        return m_pos > start;
    }

    [[nodiscard]] tl::unexpected<Error> error(std::string_view what) const
    {
        return fail("invalid selector '" + std::string(m_text) + "': " + std::string(what) + " at offset " +
                    std::to_string(m_pos));
    }

    static bool is_ident_char(char c)
    {
        // Bytes with the high bit set count as identifier characters, so non-ASCII UTF-8 names
        // pass.
        return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               (static_cast<unsigned char>(c) & 0x80U) != 0;
    }

    std::string parse_ident()
    {
        std::string out;
        while (!at_end()) {
            const char c = peek();
            // A backslash takes the next byte literally, with no hex escapes; a lone trailing
            // backslash ends the identifier.
            if (c == '\\' && m_pos + 1 < m_text.size()) {
                out += m_text[m_pos + 1];
                m_pos += 2;
                continue;
            }
            if (!is_ident_char(c)) {
                break;
            }
            out += c;
            ++m_pos;
        }
        return out;
    }

    Result<Compound> parse_compound()
    {
        Compound compound;
        bool any = false;
        if (!at_end() && peek() == '*') {
            ++m_pos;
            any = true;
        } else if (!at_end() && is_ident_char(peek())) {
            // Type names are lower-cased to match element_tag_name; ids and classes keep their
            // case.
            compound.type = text::ascii_lower(parse_ident());
            any = true;
        }
        while (!at_end()) {
            const char c = peek();
            if (c == '#' || c == '.') {
                ++m_pos;
                std::string name = parse_ident();
                if (name.empty()) {
                    return error("missing name");
                }
                if (c == '#') {
                    compound.id = std::move(name);
                } else {
                    compound.classes.push_back(std::move(name));
                }
                any = true;
            } else if (c == '[') {
                ++m_pos;
                auto test = parse_attribute();
                if (!test) {
                    return fail(test.error());
                }
                compound.attributes.push_back(std::move(*test));
                any = true;
            } else {
                break;
            }
        }
        // Rejects an empty compound, as at a leading ">" or a trailing comma.
        if (!any) {
            return error("expected a simple selector");
        }
        return compound;
    }

    Result<AttributeTest> parse_attribute()
    {
        AttributeTest test;
        skip_space();
        // Lower-casing is harmless here, because element_attr compares names without regard to
        // ASCII case.
        test.name = text::ascii_lower(parse_ident());
        if (test.name.empty()) {
            return error("missing attribute name");
        }
        skip_space();
        if (at_end()) {
            return error("unclosed attribute selector");
        }
        if (peek() == '=') {
            ++m_pos;
            skip_space();
            if (at_end()) {
                return error("missing attribute value");
            }
            std::string value;
            if (peek() == '"' || peek() == '\'') {
                const char quote = peek();
                const std::size_t close = m_text.find(quote, m_pos + 1);
                if (close == std::string_view::npos) {
                    return error("unclosed quotation");
                }
                value = std::string(m_text.substr(m_pos + 1, close - m_pos - 1));
                m_pos = close + 1;
            } else {
                // An unquoted value runs up to "]" or a space, and may contain any other
                // character.
                while (!at_end() && peek() != ']' && !is_tag_space(peek())) {
                    value += peek();
                    ++m_pos;
                }
                if (value.empty()) {
                    return error("missing attribute value");
                }
            }
            test.value = std::move(value);
            skip_space();
        }
        if (at_end() || peek() != ']') {
            return error("expected ']'");
        }
        ++m_pos;
        return test;
    }

    Result<Complex> parse_complex()
    {
        Complex complex;
        auto first = parse_compound();
        if (!first) {
            return fail(first.error());
        }
        complex.compounds.push_back(std::move(*first));
        while (true) {
            // Whether whitespace came first separates a descendant combinator from stray text such
            // as "a!b".
            const bool spaced = skip_space();
            if (at_end() || peek() == ',') {
                break;
            }
            Combinator combinator = Combinator::Descendant;
            // "a>b" and "a > b" both parse as a child combinator.
            if (peek() == '>') {
                combinator = Combinator::Child;
                ++m_pos;
                skip_space();
            } else if (!spaced) {
                return error("unexpected character");
            }
            auto next = parse_compound();
            if (!next) {
                return fail(next.error());
            }
            complex.combinators.push_back(combinator);
            complex.compounds.push_back(std::move(*next));
        }
        return complex;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Walks the whole scope and returns matches in document order.
std::vector<Element> select_in(const GumboNode* scope, bool include_self, const Selector& selector)
{
    std::vector<Element> out;
    if (scope == nullptr) {
        return out;
    }
    walk(scope, include_self, [&](const GumboNode* node) {
        if (is_element(node) && selector.matches(Element(node))) {
            out.emplace_back(node);
        }
    });
    return out;
}

// Visits nodes in the same pre-order as walk but stops at the first match.
std::optional<Element> select_first_in(const GumboNode* scope, bool include_self, const Selector& selector)
{
    if (scope == nullptr) {
        return std::nullopt;
    }
    std::vector<const GumboNode*> pending;
    const auto push_children = [&](const GumboNode* node) {
        if (is_element(node)) {
            const GumboVector& children = child_nodes(node);
            for (unsigned i = children.length; i > 0; --i) {
                pending.push_back(child_at(children, i - 1));
            }
        }
    };
    if (include_self) {
        pending.push_back(scope);
    } else {
        push_children(scope);
    }
    while (!pending.empty()) {
        const GumboNode* current = pending.back();
        pending.pop_back();
        if (is_element(current) && selector.matches(Element(current))) {
            return Element(current);
        }
        push_children(current);
    }
    return std::nullopt;
}

} // namespace

// Held through a shared_ptr, so copies of a Selector share one parsed list.
struct Selector::Impl {
    std::vector<Complex> alternatives;
};

Result<Selector> Selector::parse(std::string_view text)
{
    auto parsed = SelectorParser(text).run();
    if (!parsed) {
        return fail(parsed.error());
    }
    auto impl = std::make_shared<Impl>();
    impl->alternatives = std::move(*parsed);
    return Selector(std::move(impl));
}

// parse_complex always adds a first compound, so compounds.size() - 1 is a valid index.
bool Selector::matches(const Element& element) const
{
    const GumboNode* node = element.node();
    if (!is_element(node)) {
        return false;
    }
    return std::any_of(m_impl->alternatives.begin(), m_impl->alternatives.end(), [&](const Complex& complex) {
        return matches_from(node, complex, complex.compounds.size() - 1);
    });
}

std::string Element::tag_name() const { return element_tag_name(m_node); }

std::optional<std::string_view> Element::attr(std::string_view name) const { return element_attr(m_node, name); }

// The views point into gumbo's text and stay valid only while the Document lives.
std::vector<std::string_view> Element::text_nodes() const
{
    std::vector<std::string_view> out;
    walk(m_node, false, [&](const GumboNode* node) {
        if (is_text(node)) {
            out.emplace_back(node->v.text.text);
        }
    });
    return out;
}

std::string Element::text() const { return text(""); }

// The separator goes only between text nodes; nodes "a" and "b" with ", " give "a, b".
// Whitespace-only nodes are included.
std::string Element::text(std::string_view separator) const
{
    std::string out;
    bool first = true;
    walk(m_node, false, [&](const GumboNode* node) {
        if (is_text(node)) {
            if (!first) {
                out.append(separator);
            }
            out.append(node->v.text.text);
            first = false;
        }
    });
    return out;
}

// Direct element children only; text and comments are skipped.
std::vector<Element> Element::children() const
{
    std::vector<Element> out;
    const GumboVector& children = child_nodes(m_node);
    for (unsigned i = 0; i < children.length; ++i) {
        const GumboNode* child = child_at(children, i);
        if (is_element(child)) {
            out.emplace_back(child);
        }
    }
    return out;
}

// The root element's parent is the document node, which is not an element, so the root gives
// nullopt.
std::optional<Element> Element::parent() const
{
    const GumboNode* parent = parent_element(m_node);
    if (parent == nullptr) {
        return std::nullopt;
    }
    return Element(parent);
}

std::vector<Element> Element::select(const Selector& selector) const { return select_in(m_node, false, selector); }

// An invalid selector yields an empty result and its error is dropped; Selector::parse exposes the
// error.
std::vector<Element> Element::select(std::string_view selector) const
{
    const auto parsed = Selector::parse(selector);
    if (!parsed) {
        return {};
    }
    return select(*parsed);
}

std::optional<Element> Element::select_first(const Selector& selector) const
{
    return select_first_in(m_node, false, selector);
}

std::optional<Element> Element::select_first(std::string_view selector) const
{
    const auto parsed = Selector::parse(selector);
    if (!parsed) {
        return std::nullopt;
    }
    return select_first(*parsed);
}

// ---- Document -----------------------------------------------------------------------------

struct Document::Impl {
    std::string source; // the parser's output points into this text
    // Kept because gumbo_destroy_output needs the same options the parse used.
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* output = nullptr;

    Impl() = default;
    // Not copyable, because two copies would destroy the same output twice.
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl()
    {
        if (output != nullptr) {
            gumbo_destroy_output(&options, output);
        }
    }
};

Document::Document(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// source is stored before parsing because the output points into it. Impl lives on the heap, so
// moving a Document keeps those pointers valid.
Document Document::parse(std::string_view html)
{
    auto impl = std::make_unique<Impl>();
    impl->source = bound_markup(text::make_valid_utf8(html));
    // Errors are not recorded: nothing reads them, and recording costs time on hostile input.
    impl->options.max_errors = 0;
    impl->output = gumbo_parse_with_options(&impl->options, impl->source.data(), impl->source.size());
    return Document(std::move(impl));
}

// Gives an Element over null when there is no output.
Element Document::root() const { return Element(m_impl->output == nullptr ? nullptr : m_impl->output->root); }

std::vector<Element> Document::select(const Selector& selector) const
{
    // include_self lets the html root element itself match.
    return select_in(root().node(), true, selector);
}

std::vector<Element> Document::select(std::string_view selector) const
{
    const auto parsed = Selector::parse(selector);
    if (!parsed) {
        return {};
    }
    return select(*parsed);
}

std::optional<Element> Document::select_first(const Selector& selector) const
{
    return select_first_in(root().node(), true, selector);
}

std::optional<Element> Document::select_first(std::string_view selector) const
{
    const auto parsed = Selector::parse(selector);
    if (!parsed) {
        return std::nullopt;
    }
    return select_first(*parsed);
}

// Maps each element in scope to the byte length of all text beneath it. An iterative post-order
// walk keeps each element's next child index; when an element is finished, its total is added to
// its parent's. Example: for <div>ab<p>cde</p></div>, p gets 3 and div gets 5.
std::unordered_map<const GumboNode*, std::size_t> text_lengths(const Element& scope)
{
    std::unordered_map<const GumboNode*, std::size_t> sizes;
    const GumboNode* root = scope.node();
    if (!is_element(root)) {
        return sizes;
    }
    struct Frame {
        const GumboNode* node;
        unsigned next_child;
    };
    std::vector<Frame> stack{{root, 0}};
    sizes[root] = 0;
    while (!stack.empty()) {
        // The reference is used before any push_back in this step, so vector growth cannot
        // invalidate it.
        Frame& frame = stack.back();
        const GumboVector& children = child_nodes(frame.node);
        if (frame.next_child < children.length) {
            const GumboNode* child = child_at(children, frame.next_child++);
            if (is_element(child)) {
                sizes[child] = 0;
                stack.push_back({child, 0});
            } else if (is_text(child)) {
                // Direct text counts toward the element whose child it is; comments count nowhere.
                sizes[frame.node] += std::string_view(child->v.text.text).size();
            }
            continue;
        }
        const GumboNode* done = frame.node;
        stack.pop_back();
        if (!stack.empty()) {
            sizes[stack.back().node] += sizes[done];
        }
    }
    return sizes;
}

// Returns the input unchanged when no tag exceeds the limits.
std::string bound_markup(std::string_view html, std::size_t max_depth, std::size_t max_attributes)
{
    return Bounder(html, max_depth, max_attributes).run();
}

} // namespace vorna::html
