/*
 * Parses CSS-like selector text into alternatives and matches elements of the parser's tree
 * against them. `Selector::parse` runs `SelectorParser`, which turns a comma-separated list into
 * `Complex` chains of `Compound` tests joined by descendant or child combinators.
 * `Selector::matches` tries each alternative from its rightmost compound leftwards through
 * `matches_from`. `select_in` and `select_first_in` walk a subtree in document order and keep the
 * elements that `matches` accepts. Type names are resolved once at parse time to the parser's
 * built-in tag ids when possible, so matching usually compares ids and not strings.
 */
#include "web/html.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unicode_text.h"
#include "web/html_internal.h"

namespace vorna::html {

namespace {

// ---- Selectors ----------------------------------------------------------------------------

struct AttributeTest {
    // Lower-cased by the parser. Attribute keys are compared with ASCII case ignored.
    std::string name;
    // Nothing means a presence test (`[href]`). A value, even an empty one from `[x=""]`, must
    // equal the attribute's value exactly, case included.
    std::optional<std::string> value;
};

// One run of simple selectors with no combinator between them; a node matches only if every test
// it holds passes.
struct Compound {
    std::string type; ///< lower case; empty for any element
    /// The id the parser gives every element of `type`, for a tag it knows before any page;
    /// else the name is compared.
    myhtml_tag_id_t type_id = MyHTML_TAG__UNDEF;
    // Compared exactly, case included, with the node's `id` attribute.
    std::optional<std::string> id;
    // Each must appear as a whole word of the `class` attribute.
    std::vector<std::string> classes;
    std::vector<AttributeTest> attributes;
};

// Descendant comes from whitespace between compounds, Child from `>`.
enum class Combinator { Descendant, Child };

struct Complex {
    std::vector<Compound> compounds;
    std::vector<Combinator> combinators; ///< combinators[i] joins compounds[i] and compounds[i + 1]
};

// Splits on the tokenizer's whitespace and compares whole words, so "ab" does not match inside
// "xab". For "a  b" with name "b", the loop skips both spaces, reads "b" and returns true. An
// empty or all-space attribute yields false.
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

/// The id every tree of the parser gives the tag `name`, for a tag it knows before it reads a
/// page; UNDEF for another (a page's own elements get ids of that page's tree). The table of
/// tags of the tree of an empty page tells it.
myhtml_tag_id_t standard_tag_id(std::string_view name)
{
    // Parsed once, on first use. Every later call reads the tag table of this one tree.
    static const Document EMPTY = Document::parse("");
    static std::mutex table_mutex;
    myhtml_tree_t* tree =
        EMPTY.root().node() == nullptr ? nullptr : myhtml_node_tree(mutable_node(EMPTY.root().node()));
    if (tree == nullptr || name.empty()) {
        return MyHTML_TAG__UNDEF;
    }
    // Serializes lookups into the tree that all callers of this function share.
    const std::lock_guard lock(table_mutex);
    const auto found = myhtml_tag_id_by_name(tree, name.data(), name.size());
    // Ids at or above the last built-in entry are ones this tree added itself, so they mean
    // nothing for another page and fall back to name comparison.
    return found < MyHTML_TAG_LAST_ENTRY ? found : static_cast<myhtml_tag_id_t>(MyHTML_TAG__UNDEF);
}

bool matches_compound(const Node* node, const Compound& compound)
{
    // A known id is compared directly. Otherwise the raw name is compared with ASCII case ignored,
    // so mixed-case SVG names such as "foreignObject" still match the lower-cased type.
    if (compound.type_id != MyHTML_TAG__UNDEF) {
        if (tag_id(node) != compound.type_id) {
            return false;
        }
    } else if (!compound.type.empty()) {
        const auto tag = raw_tag_name(node);
        if (tag.size() != compound.type.size() || !text::equals_ignore_ascii_case(tag, compound.type)) {
            return false;
        }
    }
    if (compound.id) {
        const auto id = element_attr(node, "id");
        if (!id || *id != *compound.id) {
            return false;
        }
    }
    if (!compound.classes.empty()) {
        const auto classes = element_attr(node, "class");
        // A node without a `class` attribute fails any class test.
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

// Matches from right to left: `compounds[index]` must match `node`, then the part to its left must
// match some ancestor. For "div > p .x", an element with class x passes index 2. The descendant
// combinator then tries each ancestor element for "p", and the child combinator requires that p's
// own parent be a div. If the first p fails, the search backtracks to farther ancestors.
bool matches_from(const Node* node, const Complex& complex, std::size_t index)
{
    if (!matches_compound(node, complex.compounds[index])) {
        return false;
    }
    if (index == 0) {
        return true;
    }
    if (complex.combinators[index - 1] == Combinator::Child) {
        const Node* parent = parent_element(node);
        return parent != nullptr && matches_from(parent, complex, index - 1);
    }
    // Walks up through element parents only, so the search stops below the document node.
    for (const Node* ancestor = parent_element(node); ancestor != nullptr; ancestor = parent_element(ancestor)) {
        if (matches_from(ancestor, complex, index - 1)) {
            return true;
        }
    }
    return false;
}

class SelectorParser {
public:
    explicit SelectorParser(std::string_view text) : m_text(text) {}

    // A comma-separated list of complex selectors. Empty text, or a trailing comma as in "a,",
    // fails with "expected a simple selector". Any character left after a complex selector other
    // than a comma fails with "unexpected character".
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
    [[nodiscard]] bool at_end() const { return m_pos >= m_text.size(); }
    [[nodiscard]] char peek() const { return m_text[m_pos]; }

    // Returns whether any space was consumed, which `parse_complex` needs to tell a descendant
    // combinator from stray characters.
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
        // The message carries the whole selector and the offset where parsing stopped, for example
        // "invalid selector 'a:b': unexpected character at offset 1".
        return fail("invalid selector '" + std::string(m_text) + "': " + std::string(what) + " at offset " +
                    std::to_string(m_pos));
    }

    static bool is_ident_char(char c)
    {
        // Bytes with the high bit set count as identifier characters, so UTF-8 names pass through
        // unchanged.
        return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               (static_cast<unsigned char>(c) & 0x80U) != 0;
    }

    std::string parse_ident()
    {
        std::string out;
        while (!at_end()) {
            const char c = peek();
            // A backslash takes the next byte literally, so `a\.b` reads as the class "a.b". A
            // trailing lone backslash is not consumed and ends the identifier.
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

    // Reads an optional type or `*`, then any mix of `#id`, `.class` and `[attr]`. "div#main.note"
    // gives type div, id main and classes [note]. A second `#` replaces the earlier id. `*` alone
    // leaves type empty, which matches any element.
    Result<Compound> parse_compound()
    {
        Compound compound;
        bool any = false;
        if (!at_end() && peek() == '*') {
            ++m_pos;
            any = true;
        } else if (!at_end() && is_ident_char(peek())) {
            compound.type = text::ascii_lower(parse_ident());
            // Resolved here, once per selector, so that matching avoids a name lookup per node.
            compound.type_id = standard_tag_id(compound.type);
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
        if (!any) {
            return error("expected a simple selector");
        }
        return compound;
    }

    Result<AttributeTest> parse_attribute()
    {
        AttributeTest test;
        skip_space();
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
            // A quoted value may hold spaces and `]`, and runs to the next matching quote with no
            // escapes. An unquoted value stops at whitespace or `]`.
            if (peek() == '"' || peek() == '\'') {
                const char quote = peek();
                const std::size_t close = m_text.find(quote, m_pos + 1);
                if (close == std::string_view::npos) {
                    return error("unclosed quotation");
                }
                value = std::string(m_text.substr(m_pos + 1, close - m_pos - 1));
                m_pos = close + 1;
            } else {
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

    // Whitespace alone joins compounds as descendants, and `>` joins them as parent and child with
    // or without spaces around it. In "div:hover", parsing stops at ':' with no space before it,
    // so it fails as an unexpected character.
    Result<Complex> parse_complex()
    {
        Complex complex;
        auto first = parse_compound();
        if (!first) {
            return fail(first.error());
        }
        complex.compounds.push_back(std::move(*first));
        while (true) {
            const bool spaced = skip_space();
            // Leaves the comma for `run`, so trailing space before a comma adds no combinator.
            if (at_end() || peek() == ',') {
                break;
            }
            Combinator combinator = Combinator::Descendant;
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

} // namespace

// `walk` also visits text and comment nodes, so only elements are tested. A null scope yields an
// empty list.
std::vector<Element> select_in(const Node* scope, bool include_self, const Selector& selector)
{
    std::vector<Element> out;
    if (scope == nullptr) {
        return out;
    }
    walk(scope, include_self, [&](const Node* node) {
        if (is_element(node) && selector.matches(Element(node))) {
            out.emplace_back(node);
        }
    });
    return out;
}

std::optional<Element> select_first_in(const Node* scope, bool include_self, const Selector& selector)
{
    if (scope == nullptr) {
        return std::nullopt;
    }
    // `matches` rejects non-elements, so a text scope with `include_self` just returns nothing.
    if (include_self && selector.matches(Element(scope))) {
        return Element(scope);
    }
    if (!is_element(scope)) {
        return std::nullopt;
    }
    // Stops at the first match in document order instead of collecting every match as `select_in`
    // does.
    for (const Node* current = first_child(scope); current != nullptr; current = next_in_subtree(current, scope)) {
        if (is_element(current) && selector.matches(Element(current))) {
            return Element(current);
        }
    }
    return std::nullopt;
}

struct Selector::Impl {
    std::vector<Complex> alternatives;
};

// All parse errors come from `SelectorParser` with the offending offset. On success the
// alternatives are kept in a heap-allocated `Impl`.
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

bool Selector::matches(const Element& element) const
{
    const Node* node = element.node();
    if (!is_element(node)) {
        return false;
    }
    return std::any_of(m_impl->alternatives.begin(), m_impl->alternatives.end(), [&](const Complex& complex) {
        // The parser never yields a `Complex` without a compound, so `size() - 1` is the rightmost
        // index.
        return matches_from(node, complex, complex.compounds.size() - 1);
    });
}

} // namespace vorna::html
