#pragma once

// What the files of the HTML layer share: character classes of the tokenizer, read access to
// the parser's tree, and the entry points of the pre-pass and of the selector engine.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <myhtml/api.h>

#include "platform/unicode_text.h"
#include "web/html.h"

namespace vorna::html {

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

/// The page bounded as `Document::parse` hands it to the parser (see `bound_markup`), or
/// nothing when the page needs no change.
std::optional<std::string> bound_parser_input(std::string_view html);

// ---- Tree helpers -------------------------------------------------------------------------

// Every helper takes a null node as one that holds nothing: the parser leaves some documents
// without a root element (a page of a stray end tag or two), and its own accessors read
// through the pointer they are given.

// The parser's functions take mutable nodes but only read them here.
inline myhtml_tree_node_t* mutable_node(const Node* node) { return const_cast<myhtml_tree_node_t*>(node); }

inline myhtml_tag_id_t tag_id(const Node* node)
{
    if (node == nullptr) {
        return MyHTML_TAG__UNDEF;
    }
    return myhtml_node_tag_id(mutable_node(node));
}

inline bool is_element(const Node* node)
{
    if (node == nullptr) {
        return false;
    }
    const myhtml_tag_id_t id = tag_id(node);
    return id != MyHTML_TAG__UNDEF && id != MyHTML_TAG__TEXT && id != MyHTML_TAG__COMMENT &&
           id != MyHTML_TAG__DOCTYPE && id != MyHTML_TAG__END_OF_FILE;
}

inline bool is_text(const Node* node) { return tag_id(node) == MyHTML_TAG__TEXT; }

inline const Node* first_child(const Node* node)
{
    return node == nullptr ? nullptr : myhtml_node_child(mutable_node(node));
}

inline const Node* next_sibling(const Node* node)
{
    return node == nullptr ? nullptr : myhtml_node_next(mutable_node(node));
}

inline const Node* parent_node(const Node* node)
{
    return node == nullptr ? nullptr : myhtml_node_parent(mutable_node(node));
}

inline std::string_view node_text(const Node* node)
{
    if (node == nullptr) {
        return {};
    }
    std::size_t length = 0;
    const char* data = myhtml_node_text(mutable_node(node), &length);
    return data == nullptr ? std::string_view() : std::string_view(data, length);
}

/// The node after `node` in document order within the subtree of `scope`, or nullptr;
/// `descend` false skips the children of `node`.
inline const Node* next_in_subtree(const Node* node, const Node* scope, bool descend = true)
{
    if (descend && is_element(node)) {
        if (const Node* child = first_child(node)) {
            return child;
        }
    }
    while (node != scope && node != nullptr) {
        if (const Node* next = next_sibling(node)) {
            return next;
        }
        node = parent_node(node);
    }
    return nullptr;
}

/// Visits the descendants of `node` in document order without recursion. `visit` gets each
/// node; `include_self` adds the node itself first.
template <typename Visit>
void walk(const Node* node, bool include_self, Visit&& visit)
{
    if (include_self) {
        visit(node);
    }
    if (!is_element(node)) {
        return;
    }
    for (const Node* current = first_child(node); current != nullptr; current = next_in_subtree(current, node)) {
        visit(current);
    }
}

/// The tag name as the parser keeps it: lower case, except the mixed-case names of some
/// SVG elements.
inline std::string_view raw_tag_name(const Node* node)
{
    if (node == nullptr) {
        return {};
    }
    myhtml_tree_t* tree = myhtml_node_tree(mutable_node(node));
    if (tree == nullptr) {
        return {};
    }
    std::size_t length = 0;
    const char* name = myhtml_tag_name_by_id(tree, tag_id(node), &length);
    return name == nullptr ? std::string_view() : std::string_view(name, length);
}

inline std::string element_tag_name(const Node* node) { return text::ascii_lower(raw_tag_name(node)); }

inline std::optional<std::string_view> element_attr(const Node* node, std::string_view name)
{
    if (node == nullptr) {
        return std::nullopt;
    }
    for (myhtml_tree_attr_t* attribute = myhtml_node_attribute_first(mutable_node(node)); attribute != nullptr;
         attribute = myhtml_attribute_next(attribute)) {
        std::size_t key_length = 0;
        const char* key = myhtml_attribute_key(attribute, &key_length);
        if (key != nullptr && key_length == name.size() &&
            text::equals_ignore_ascii_case(std::string_view(key, key_length), name)) {
            std::size_t value_length = 0;
            const char* value = myhtml_attribute_value(attribute, &value_length);
            return value == nullptr ? std::string_view() : std::string_view(value, value_length);
        }
    }
    return std::nullopt;
}

inline const Node* parent_element(const Node* node)
{
    const Node* parent = parent_node(node);
    return is_element(parent) ? parent : nullptr;
}

/// The elements below `scope` (and `scope` itself with `include_self`) that match, in
/// document order, each once.
std::vector<Element> select_in(const Node* scope, bool include_self, const Selector& selector);

/// The first of them, or nothing.
std::optional<Element> select_first_in(const Node* scope, bool include_self, const Selector& selector);

} // namespace vorna::html
