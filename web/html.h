#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/error.h"

struct myhtml_tree_node;

/// HTML5 parsing (myhtml) with a small CSS-selector matcher. Supported selectors: type
/// (`p`), universal (`*`), class (`.x`), id (`#x`), attribute presence (`[a]`) and equality
/// (`[a=v]`, value bare or quoted), descendant (` `) and child (`>`) combinators, and comma
/// lists. Tag and attribute names compare without ASCII case; values, classes and ids exactly.
namespace vorna::html {

/// One node of a parsed tree (owned by its `Document`).
using Node = ::myhtml_tree_node;

/// Start tags opened beyond this nesting depth are dropped before parsing (the parser's time
/// grows with the square of the depth).
inline constexpr std::size_t MAX_NESTING_DEPTH = 1024;

/// Attributes of one tag beyond this count are dropped before parsing.
inline constexpr std::size_t MAX_ATTRIBUTES = 256;

class Element;

/// A parsed selector list; cheap to copy.
class Selector {
public:
    /// Parses a selector list; an error for text outside the supported grammar.
    static Result<Selector> parse(std::string_view text);

    /// True when `element` matches any member of the list.
    [[nodiscard]] bool matches(const Element& element) const;

    struct Impl;

private:
    explicit Selector(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<const Impl> m_impl;
};

/// A handle on one element of a parsed document; valid while its `Document` lives. A handle
/// on no node (the root of a document the parser built no root element for) holds nothing:
/// its names and texts are empty, it has no attributes, children, parent or matches.
class Element {
public:
    /// The lower-case tag name ("div"; unknown elements by their own name).
    [[nodiscard]] std::string tag_name() const;

    /// The value of an attribute (name compared without ASCII case), or nothing.
    [[nodiscard]] std::optional<std::string_view> attr(std::string_view name) const;

    /// The tag name as the parser keeps it, without a copy: lower case, but for the
    /// mixed-case names of some SVG elements.
    [[nodiscard]] std::string_view parsed_tag_name() const;

    /// The values of the attributes `names` (compared without ASCII case), read in one pass
    /// over the element's attributes: `values[i]` gets that of `names[i]`, or nothing.
    void attrs(std::span<const std::string_view> names, std::span<std::optional<std::string_view>> values) const;

    /// The text nodes among the descendants, in document order, joined with nothing between
    /// them (text inside script and style elements included).
    [[nodiscard]] std::string text() const;

    /// The same text nodes joined with `separator` between neighbours.
    [[nodiscard]] std::string text(std::string_view separator) const;

    /// The descendant text nodes in document order.
    [[nodiscard]] std::vector<std::string_view> text_nodes() const;

    /// The text as a reader of the page sees it: the text nodes of a run of inline elements
    /// joined with nothing, a line feed wherever a block, a list item, a table cell or a `br`
    /// begins or ends, and nothing from script, style, noscript and template elements.
    [[nodiscard]] std::string reading_text() const;

    /// The same, with the elements of `left_out` stepped over whole as code elements are.
    [[nodiscard]] std::string reading_text(const std::unordered_set<const Node*>& left_out) const;

    /// Whether the element holds code or markup for the browser rather than text: a script,
    /// style, noscript or template element.
    [[nodiscard]] bool is_code() const;

    /// The text inside the script, style, noscript and template elements below the element,
    /// each element's text on a line of its own.
    [[nodiscard]] std::string code_text() const;

    /// The child elements in document order.
    [[nodiscard]] std::vector<Element> children() const;

    /// The parent element, or nothing for the root.
    [[nodiscard]] std::optional<Element> parent() const;

    /// The descendants (not the element itself) that match, in document order, each once.
    [[nodiscard]] std::vector<Element> select(const Selector& selector) const;

    /// As above; a selector that does not parse matches nothing.
    [[nodiscard]] std::vector<Element> select(std::string_view selector) const;

    /// The first matching descendant in document order, or nothing.
    [[nodiscard]] std::optional<Element> select_first(const Selector& selector) const;
    [[nodiscard]] std::optional<Element> select_first(std::string_view selector) const;

    /// True when the element itself matches.
    [[nodiscard]] bool matches(const Selector& selector) const { return selector.matches(*this); }

    [[nodiscard]] bool operator==(const Element& other) const { return m_node == other.m_node; }

    /// The underlying node (for this layer's own use).
    [[nodiscard]] const Node* node() const { return m_node; }

    explicit Element(const Node* node) : m_node(node) {}

private:
    const Node* m_node;
};

/// One parsed HTML5 document. It owns the parser's output, so a page is parsed once and
/// queried many times. Parsing never fails: malformed markup is repaired as HTML5 does it.
class Document {
public:
    /// Parses `html` as a whole document. Invalid UTF-8, control characters (but tab, line
    /// feed, form feed and carriage return) and non-characters become U+FFFD first; nesting and
    /// attribute counts are bounded (see the limits above).
    static Document parse(std::string_view html);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    /// The document's `html` element; a handle on no node when the parser built none.
    [[nodiscard]] Element root() const;

    /// All elements that match (the root included), in document order, each once.
    [[nodiscard]] std::vector<Element> select(const Selector& selector) const;
    [[nodiscard]] std::vector<Element> select(std::string_view selector) const;

    /// The first matching element in document order, or nothing.
    [[nodiscard]] std::optional<Element> select_first(const Selector& selector) const;
    [[nodiscard]] std::optional<Element> select_first(std::string_view selector) const;

    /// The first matching element in document order that `passed_over` does not pass over, or
    /// nothing; the page is searched whole only when the first match is passed over.
    [[nodiscard]] std::optional<Element> select_first(const Selector& selector,
                                                      const std::function<bool(const Element&)>& passed_over) const;

private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

/// What `walk_tree` reports of a subtree, in document order.
class TreeVisitor {
public:
    TreeVisitor() = default;
    TreeVisitor(const TreeVisitor&) = delete;
    TreeVisitor& operator=(const TreeVisitor&) = delete;
    virtual ~TreeVisitor() = default;

    /// An element begins; false steps over everything inside it, and it is not left.
    virtual bool enter(const Element& element) = 0;

    /// The element entered last and not yet left ends.
    virtual void leave(const Element& element) = 0;

    /// A text node inside the elements entered and not yet left.
    virtual void text(std::string_view text) = 0;

protected:
    TreeVisitor(TreeVisitor&&) = default;
    TreeVisitor& operator=(TreeVisitor&&) = default;
};

/// Walks the subtree below `scope` (not `scope` itself) without recursion, however deep.
void walk_tree(const Element& scope, TreeVisitor& visitor);

/// The byte length of the text nodes below each element of the subtree of `scope` (the
/// scope included), computed in one pass.
std::unordered_map<const Node*, std::size_t> text_lengths(const Element& scope);

/// The bounding pre-pass of `Document::parse`: drops start tags (and their end tags) that
/// would open elements beyond `max_depth`, and attributes beyond `max_attributes` per tag.
/// Text is never dropped. Exposed for tests.
std::string bound_markup(std::string_view html, std::size_t max_depth = MAX_NESTING_DEPTH,
                         std::size_t max_attributes = MAX_ATTRIBUTES);

} // namespace vorna::html
