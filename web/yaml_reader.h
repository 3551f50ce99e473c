#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

/// A small YAML reader over the event parser: one document becomes a tree of nodes that
/// keeps what a record reader needs to judge (repeated keys, plain empty values against
/// "~", positions), and helpers read records and values from it with uniform messages.
namespace vorna::yaml {

/// Position of a node in the text, both counted from 1.
struct Mark {
    std::size_t line = 0;
    std::size_t column = 0;
};

enum class NodeKind { Scalar, Sequence, Mapping };

struct Node;
using NodePtr = std::shared_ptr<const Node>;
using Entry = std::pair<NodePtr, NodePtr>;

/// One node. A mapping keeps every entry in document order, repeated keys included; an
/// alias shares the node of its anchor.
struct Node {
    NodeKind kind = NodeKind::Scalar;
    Mark mark;
    std::string tag;            ///< the explicit tag, resolved ("tag:yaml.org,2002:str"); empty when none
    std::string value;          ///< the text of a scalar
    bool plain = false;         ///< a scalar written without quotes or block indicator
    std::vector<NodePtr> items; ///< the items of a sequence
    std::vector<Entry> entries; ///< the entries of a mapping

    /// A plain scalar "", "~", "null", "Null" or "NULL" without another tag, or any scalar
    /// tagged as null.
    [[nodiscard]] bool is_null() const;

    /// A plain, untagged scalar with empty text (a key followed by nothing).
    [[nodiscard]] bool is_empty_plain() const;

    /// How the node is named in messages: "null", "string \"x\"", "sequence" or "map".
    [[nodiscard]] std::string describe() const;
};

/// Deepest nesting of sequences and mappings that `parse_document` accepts.
inline constexpr std::size_t MAX_DEPTH = 256;

/// Readers copy what an alias repeats, so the aliases of a document may add at most this
/// many times the text's size (weighed as `parse_document` says), or ALIAS_EXPANSION_FLOOR
/// for short texts.
inline constexpr std::uint64_t ALIAS_EXPANSION_FACTOR = 16;
inline constexpr std::uint64_t ALIAS_EXPANSION_FLOOR = 1u << 20;

/// Parses text that holds at most one document. A null pointer when the text holds no
/// document at all (empty, or only comments). Errors: the parser's problem with its
/// position, a second document, an alias to an unknown anchor, nesting beyond MAX_DEPTH,
/// aliases that expand the document beyond its budget (each node weighs its text's bytes
/// and 32 more; the message names `source`, the file's name, when given).
Result<NodePtr> parse_document(std::string_view text, std::string_view source = {});

/// The error for a node of the wrong kind: "invalid type: {found}, expected {expected}"
/// and the node's position.
Error type_error(const Node& node, std::string_view expected);

/// The error for a record field that is absent: "missing field `{key}`".
Error missing_field(std::string_view key);

/// The known fields of a record, by key.
using Fields = std::map<std::string, NodePtr, std::less<>>;

/// The node of a record field that must be present; `missing_field` when it is absent.
Result<NodePtr> required_field(const Fields& fields, std::string_view key);

/// Reads `node` as the record `expected` (e.g. "struct Feeds"): each key of `known` may
/// appear once (a repeat is "duplicate field `{key}`"), other keys are skipped with their
/// values. A null pointer or a plain empty scalar reads as a record without fields; any
/// other scalar or a sequence is a type error; a key that is not a scalar is a type error
/// expecting "field identifier".
Result<Fields> read_record(const NodePtr& node, std::string_view expected, const std::vector<std::string_view>& known);

/// The text of a scalar; null, a sequence or a mapping is a type error expecting "a string".
Result<std::string> read_text(const NodePtr& node);

/// Nothing for an absent node or a null scalar; otherwise as `read_text`.
Result<std::optional<std::string>> read_optional_text(const NodePtr& node);

/// The items of a sequence; a plain empty scalar reads as no items; anything else is a type
/// error expecting `expected`.
Result<std::vector<NodePtr>> read_sequence(const NodePtr& node, std::string_view expected = "a sequence");

/// The entries of a mapping in document order, repeated keys kept; a plain empty scalar
/// reads as no entries; anything else is a type error expecting `expected`.
Result<std::vector<Entry>> read_mapping(const NodePtr& node, std::string_view expected = "a map");

/// The text of a mapping key: any scalar gives its text; a sequence or mapping is a type
/// error expecting "a string key".
Result<std::string> read_key(const NodePtr& node);

/// Fails on the first mapping anywhere in the tree that repeats a scalar key:
/// "duplicate key `{key}`" with the position of the repeat.
Status reject_repeated_keys(const NodePtr& root);

} // namespace vorna::yaml
