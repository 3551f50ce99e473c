#include "web/html.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <myhtml/api.h>

#include "platform/unicode_text.h"
#include "web/html_internal.h"

namespace vorna::html {

namespace {

// ---- Parser input ---------------------------------------------------------------------------

/// Control characters (but tab, line feed, form feed and carriage return) and non-characters:
/// the parser reads each of them as U+FFFD, as it reads a broken UTF-8 sequence.
bool is_replaced_code_point(char32_t code_point)
{
    constexpr char32_t PLANE_MASK = 0xFFFF;
    return (code_point >= 0x01 && code_point <= 0x08) || code_point == 0x0B || (code_point >= 0x0E && code_point <= 0x1F) ||
           (code_point >= 0x7F && code_point <= 0x9F) || (code_point >= 0xFDD0 && code_point <= 0xFDEF) ||
           (code_point & PLANE_MASK) == 0xFFFE || (code_point & PLANE_MASK) == 0xFFFF;
}

/// True when the eight bytes are all printable ASCII or white space that needs no look:
/// no high bit, no byte below 0x20 and no DEL.
bool is_plain_ascii_block(std::uint64_t block)
{
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    constexpr std::uint64_t SPACES = 0x2020202020202020ULL;
    constexpr std::uint64_t DELETES = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t below_space = (block - SPACES) & ~block & HIGH_BITS;
    const std::uint64_t deletes = block ^ DELETES;
    const std::uint64_t has_delete = (deletes - ONES) & ~deletes & HIGH_BITS;
    return (block & HIGH_BITS) == 0 && below_space == 0 && has_delete == 0;
}

/// The page as the parser is to read it: broken UTF-8 sequences, control characters and
/// non-characters replaced by U+FFFD; nothing when the page needs no change (the usual case).
std::optional<std::string> parser_input(std::string_view html)
{
    std::optional<std::string> out;
    std::size_t copied = 0;
    std::size_t pos = 0;
    const std::size_t size = html.size();
    // Bytes up to here were looked at one by one after a block that needed a look.
    std::size_t checked_until = 0;
    while (pos < size) {
        std::uint64_t block = 0;
        if (pos >= checked_until && size - pos >= sizeof block) {
            std::memcpy(&block, html.data() + pos, sizeof block);
            if (is_plain_ascii_block(block)) {
                pos += sizeof block;
                continue;
            }
            checked_until = pos + sizeof block;
        }
        const auto byte = static_cast<unsigned char>(html[pos]);
        std::size_t length = 1;
        bool replace = false;
        if (byte == '\r') {
            // Line ends become line feeds before the parser sees them, as HTML5 reads its input.
            length = pos + 1 < size && html[pos + 1] == '\n' ? 2 : 1;
            if (!out) {
                out.emplace();
                out->reserve(size + 16);
            }
            out->append(html.substr(copied, pos - copied));
            out->push_back('\n');
            copied = pos + length;
            pos += length;
            continue;
        }
        if (byte < 0x80U) {
            replace = is_replaced_code_point(byte);
        } else {
            const text::Decoded decoded = text::decode_at(html, pos);
            length = decoded.length;
            replace = (decoded.code_point == text::REPLACEMENT_CHARACTER && decoded.length == 1) ||
                      is_replaced_code_point(decoded.code_point);
        }
        if (replace) {
            if (!out) {
                out.emplace();
                out->reserve(size + 16);
            }
            out->append(html.substr(copied, pos - copied));
            text::append_utf8(*out, text::REPLACEMENT_CHARACTER);
            copied = pos + length;
        }
        pos += length;
    }
    if (out) {
        out->append(html.substr(copied));
    }
    return out;
}

/// Elements whose text is code or markup for the browser, never text a reader sees.
bool is_code_element(myhtml_tag_id_t id)
{
    return id == MyHTML_TAG_SCRIPT || id == MyHTML_TAG_STYLE || id == MyHTML_TAG_NOSCRIPT || id == MyHTML_TAG_TEMPLATE;
}

/// Elements that a browser lays out apart from the text around them: blocks, list items,
/// table rows and cells, and line breaks.
bool breaks_text(myhtml_tag_id_t id)
{
    switch (id) {
    case MyHTML_TAG_ADDRESS:
    case MyHTML_TAG_ARTICLE:
    case MyHTML_TAG_ASIDE:
    case MyHTML_TAG_BLOCKQUOTE:
    case MyHTML_TAG_BODY:
    case MyHTML_TAG_BR:
    case MyHTML_TAG_CAPTION:
    case MyHTML_TAG_CENTER:
    case MyHTML_TAG_DD:
    case MyHTML_TAG_DETAILS:
    case MyHTML_TAG_DIALOG:
    case MyHTML_TAG_DIR:
    case MyHTML_TAG_DIV:
    case MyHTML_TAG_DL:
    case MyHTML_TAG_DT:
    case MyHTML_TAG_FIELDSET:
    case MyHTML_TAG_FIGCAPTION:
    case MyHTML_TAG_FIGURE:
    case MyHTML_TAG_FOOTER:
    case MyHTML_TAG_FORM:
    case MyHTML_TAG_H1:
    case MyHTML_TAG_H2:
    case MyHTML_TAG_H3:
    case MyHTML_TAG_H4:
    case MyHTML_TAG_H5:
    case MyHTML_TAG_H6:
    case MyHTML_TAG_HEADER:
    case MyHTML_TAG_HGROUP:
    case MyHTML_TAG_HR:
    case MyHTML_TAG_LEGEND:
    case MyHTML_TAG_LI:
    case MyHTML_TAG_LISTING:
    case MyHTML_TAG_MAIN:
    case MyHTML_TAG_MENU:
    case MyHTML_TAG_NAV:
    case MyHTML_TAG_OL:
    case MyHTML_TAG_OPTION:
    case MyHTML_TAG_P:
    case MyHTML_TAG_PLAINTEXT:
    case MyHTML_TAG_PRE:
    case MyHTML_TAG_SECTION:
    case MyHTML_TAG_SUMMARY:
    case MyHTML_TAG_TABLE:
    case MyHTML_TAG_TBODY:
    case MyHTML_TAG_TD:
    case MyHTML_TAG_TEXTAREA:
    case MyHTML_TAG_TFOOT:
    case MyHTML_TAG_TH:
    case MyHTML_TAG_THEAD:
    case MyHTML_TAG_TR:
    case MyHTML_TAG_UL:
    case MyHTML_TAG_XMP:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string Element::tag_name() const { return element_tag_name(m_node); }

std::optional<std::string_view> Element::attr(std::string_view name) const { return element_attr(m_node, name); }

std::string_view Element::parsed_tag_name() const { return raw_tag_name(m_node); }

void Element::attrs(std::span<const std::string_view> names, std::span<std::optional<std::string_view>> values) const
{
    for (auto& value : values) {
        value.reset();
    }
    if (m_node == nullptr) {
        return;
    }
    const std::size_t count = std::min(names.size(), values.size());
    for (myhtml_tree_attr_t* attribute = myhtml_node_attribute_first(mutable_node(m_node)); attribute != nullptr;
         attribute = myhtml_attribute_next(attribute)) {
        std::size_t key_length = 0;
        const char* key = myhtml_attribute_key(attribute, &key_length);
        if (key == nullptr) {
            continue;
        }
        for (std::size_t index = 0; index < count; ++index) {
            // The first attribute of a name is the one that counts, as for `attr`.
            // The parser lower-cases attribute names; the names asked for may be in any case.
            const std::string_view found(key, key_length);
            if (!values[index] && found.size() == names[index].size() &&
                (found == names[index] || text::equals_ignore_ascii_case(found, names[index]))) {
                std::size_t value_length = 0;
                const char* value = myhtml_attribute_value(attribute, &value_length);
                values[index] = value == nullptr ? std::string_view() : std::string_view(value, value_length);
                break;
            }
        }
    }
}

std::vector<std::string_view> Element::text_nodes() const
{
    std::vector<std::string_view> out;
    walk(m_node, false, [&](const Node* node) {
        if (is_text(node)) {
            out.emplace_back(node_text(node));
        }
    });
    return out;
}

std::string Element::text() const { return text(""); }

std::string Element::text(std::string_view separator) const
{
    std::string out;
    bool first = true;
    walk(m_node, false, [&](const Node* node) {
        if (is_text(node)) {
            if (!first) {
                out.append(separator);
            }
            out.append(node_text(node));
            first = false;
        }
    });
    return out;
}

namespace {

/// The reading text below `scope` (see `Element::reading_text`); elements for which `skip`
/// holds are stepped over whole, as code elements are.
template <typename Skip>
std::string reading_text_of(const Node* scope, const Skip& skip)
{
    std::string out;
    const auto break_line = [&out] {
        if (!out.empty() && out.back() != '\n') {
            out += '\n';
        }
    };
    const auto read = [&skip](const Node* node) {
        return is_element(node) && !is_code_element(tag_id(node)) && !skip(node);
    };
    if (!is_element(scope)) {
        return out;
    }
    // A pre-order walk that notes where each element begins and ends; code elements are
    // stepped over whole.
    const Node* current = first_child(scope);
    while (current != nullptr) {
        if (is_text(current)) {
            out.append(node_text(current));
        } else if (read(current)) {
            if (breaks_text(tag_id(current))) {
                break_line();
            }
            if (const Node* child = first_child(current)) {
                current = child;
                continue;
            }
        }
        // Leave `current` and every ancestor without a next sibling.
        while (current != nullptr && current != scope) {
            if (read(current) && breaks_text(tag_id(current))) {
                break_line();
            }
            if (const Node* next = next_sibling(current)) {
                current = next;
                break;
            }
            current = parent_node(current);
        }
        if (current == scope) {
            break;
        }
    }
    return out;
}

} // namespace

std::string Element::reading_text() const
{
    return reading_text_of(m_node, [](const Node*) { return false; });
}

std::string Element::reading_text(const std::unordered_set<const Node*>& left_out) const
{
    return reading_text_of(m_node, [&left_out](const Node* node) { return left_out.contains(node); });
}

bool Element::is_code() const { return is_element(m_node) && is_code_element(tag_id(m_node)); }

std::string Element::code_text() const
{
    std::string out;
    if (!is_element(m_node)) {
        return out;
    }
    const Node* current = first_child(m_node);
    while (current != nullptr) {
        const bool code = is_element(current) && is_code_element(tag_id(current));
        if (code) {
            for (const auto piece : Element(current).text_nodes()) {
                out.append(piece);
            }
            out += '\n';
        }
        current = next_in_subtree(current, m_node, !code);
    }
    return out;
}

std::vector<Element> Element::children() const
{
    std::vector<Element> out;
    if (!is_element(m_node)) {
        return out;
    }
    for (const Node* child = first_child(m_node); child != nullptr; child = next_sibling(child)) {
        if (is_element(child)) {
            out.emplace_back(child);
        }
    }
    return out;
}

std::optional<Element> Element::parent() const
{
    const Node* parent = parent_element(m_node);
    if (parent == nullptr) {
        return std::nullopt;
    }
    return Element(parent);
}

std::vector<Element> Element::select(const Selector& selector) const { return select_in(m_node, false, selector); }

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

/// Owns one parser instance and the tree it built. The instance is per document (it costs a
/// few microseconds), so documents never share parser state between threads.
struct Document::Impl {
    myhtml_t* parser = nullptr;
    myhtml_tree_t* tree = nullptr;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl()
    {
        if (tree != nullptr) {
            myhtml_tree_destroy(tree);
        }
        if (parser != nullptr) {
            myhtml_destroy(parser);
        }
    }
};

Document::Document(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::parse(std::string_view html)
{
    auto impl = std::make_unique<Impl>();
    // The tree keeps its own copy of every text and attribute, so the repaired and bounded
    // texts are only needed while parsing; an ordinary page needs neither copy.
    std::string_view source = html;
    const auto repaired = parser_input(html);
    if (repaired) {
        source = *repaired;
    }
    const auto bounded = bound_parser_input(source);
    if (bounded) {
        source = *bounded;
    }
    impl->parser = myhtml_create();
    if (impl->parser == nullptr ||
        myhtml_init(impl->parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
        return Document(std::move(impl));
    }
    impl->tree = myhtml_tree_create();
    if (impl->tree == nullptr || myhtml_tree_init(impl->tree, impl->parser) != MyHTML_STATUS_OK) {
        return Document(std::move(impl));
    }
    myhtml_parse(impl->tree, MyENCODING_UTF_8, source.data(), source.size());
    return Document(std::move(impl));
}

Element Document::root() const
{
    return Element(m_impl->tree == nullptr ? nullptr : myhtml_tree_get_node_html(m_impl->tree));
}

std::vector<Element> Document::select(const Selector& selector) const
{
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

std::optional<Element> Document::select_first(const Selector& selector,
                                              const std::function<bool(const Element&)>& passed_over) const
{
    auto first = select_first(selector);
    if (!first || !passed_over(*first)) {
        return first;
    }
    for (const auto& element : select(selector)) {
        if (!passed_over(element)) {
            return element;
        }
    }
    return std::nullopt;
}

std::optional<Element> Document::select_first(std::string_view selector) const
{
    const auto parsed = Selector::parse(selector);
    if (!parsed) {
        return std::nullopt;
    }
    return select_first(*parsed);
}

void walk_tree(const Element& scope, TreeVisitor& visitor)
{
    const Node* root = scope.node();
    if (!is_element(root)) {
        return;
    }
    const Node* current = first_child(root);
    while (current != nullptr) {
        if (is_text(current)) {
            visitor.text(node_text(current));
        } else if (is_element(current) && visitor.enter(Element(current))) {
            if (const Node* child = first_child(current)) {
                current = child;
                continue;
            }
            visitor.leave(Element(current));
        }
        // Leave `current` and every ancestor without a next sibling; an element entered and
        // stepped into is left on the way up.
        while (current != root) {
            if (const Node* next = next_sibling(current)) {
                current = next;
                break;
            }
            current = parent_node(current);
            if (current != root) {
                visitor.leave(Element(current));
            }
        }
        if (current == root) {
            return;
        }
    }
}

std::unordered_map<const Node*, std::size_t> text_lengths(const Element& scope)
{
    std::unordered_map<const Node*, std::size_t> sizes;
    const Node* root = scope.node();
    if (!is_element(root)) {
        return sizes;
    }
    // A pre-order walk; a node's total is added to its parent's when the walk leaves it.
    sizes[root] = 0;
    const Node* current = root;
    while (true) {
        if (is_element(current)) {
            if (const Node* child = first_child(current)) {
                if (is_element(child)) {
                    sizes[child] = 0;
                } else if (is_text(child)) {
                    sizes[current] += node_text(child).size();
                }
                current = child;
                continue;
            }
        }
        // Leave `current` and every ancestor without a next sibling.
        while (current != root) {
            const Node* parent = parent_node(current);
            if (is_element(current)) {
                sizes[parent] += sizes[current];
            }
            if (const Node* next = next_sibling(current)) {
                if (is_element(next)) {
                    sizes[next] = 0;
                } else if (is_text(next)) {
                    sizes[parent] += node_text(next).size();
                }
                current = next;
                break;
            }
            current = parent;
        }
        if (current == root) {
            return sizes;
        }
    }
}

} // namespace vorna::html
