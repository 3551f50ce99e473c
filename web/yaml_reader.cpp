/*
 * Parses one YAML document through libyaml's event API into a tree of shared Nodes, and reads
 * nodes back as text, records, sequences or mappings, with errors that give line and column.
 * EventParser owns the libyaml parser and its current event. parse_document pulls events, refuses
 * a second document, and passes scalars, aliases and collection starts and ends to TreeBuilder.
 * TreeBuilder keeps a stack of open collections, adds each finished node to the top one, records
 * anchors, and shares the anchored node for each alias while charging that node's full weight
 * against a budget that grows with the input size. reject_repeated_keys is a separate pass over a
 * finished tree.
 */
#include "web/yaml_reader.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <yaml.h>

namespace vorna::yaml {

namespace {

// A scalar with this explicit tag is null whatever its text.
constexpr std::string_view NULL_TAG = "tag:yaml.org,2002:null";
// describe shortens scalar values to about this many bytes.
constexpr std::size_t DESCRIBED_TEXT_LIMIT = 40;

/// What a reader's copy of a node costs besides its text: about a std::string.
constexpr std::uint64_t NODE_WEIGHT = 32;

std::string at(const Mark& mark) { return fmt::format(" at line {} column {}", mark.line, mark.column); }

Mark mark_of(const yaml_mark_t& mark) { return Mark{mark.line + 1, mark.column + 1}; }

// Scalar values are read with their length, so a value may hold null bytes; tags and anchors use
// the terminated overload below. A null pointer gives an empty string, and TreeBuilder::add reads
// an empty anchor as no anchor.
std::string text_of(const yaml_char_t* data, std::size_t size)
{
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

std::string text_of(const yaml_char_t* data)
{
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data));
}

/// Owns the parser and the current event of the event loop.
class EventParser {
public:
    // If initialisation fails, m_ready stays false and next() reports it. The parser reads the
    // text in place, so the text must outlive this object.
    explicit EventParser(std::string_view text)
    {
        m_ready = yaml_parser_initialize(&m_parser) != 0;
        if (m_ready) {
            yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        }
    }
    ~EventParser()
    {
        // The held event is freed before the parser that produced it is deleted.
        release_event();
        if (m_ready) {
            yaml_parser_delete(&m_parser);
        }
    }
    EventParser(const EventParser&) = delete;
    EventParser& operator=(const EventParser&) = delete;

    /// Moves to the next event; an error carries the parser's problem and position.
    Result<const yaml_event_t*> next()
    {
        if (!m_ready) {
            return fail("the YAML parser could not be initialised");
        }
        // Each event is freed before the next is parsed, so the pointer returned is valid only
        // until the next call.
        release_event();
        if (yaml_parser_parse(&m_parser, &m_event) == 0) {
            return fail(parser_error());
        }
        // After a failed parse m_has_event is already false, so no event is freed twice.
        m_has_event = true;
        return &m_event;
    }

private:
    void release_event()
    {
        if (m_has_event) {
            yaml_event_delete(&m_event);
            m_has_event = false;
        }
    }

    [[nodiscard]] std::string parser_error() const
    {
        // The message takes the form "<context>, <problem> at line L column C".
        std::string message = m_parser.problem != nullptr ? m_parser.problem : "malformed YAML";
        if (m_parser.context != nullptr) {
            message = fmt::format("{}, {}", m_parser.context, message);
        }
        return message + at(mark_of(m_parser.problem_mark));
    }

    yaml_parser_t m_parser{};
    yaml_event_t m_event{};
    bool m_ready = false;
    bool m_has_event = false;
};

/// Builds the tree from the events of one document. Every node is weighed as a reader
/// would copy it (NODE_WEIGHT and the bytes of its text), an alias as the whole node it
/// repeats: what the aliases add may not pass `alias_budget`.
class TreeBuilder {
public:
    // source is used only to name the text in the budget error, and it must outlive the builder.
    TreeBuilder(std::uint64_t alias_budget, std::string_view source) : m_alias_budget(alias_budget), m_source(source) {}

    Status add_scalar(std::shared_ptr<Node> node, const std::string& anchor)
    {
        // For example, the scalar "hello" weighs 32 + 5 = 37. Adding it to m_weight makes it part
        // of the weight of any collection open around it.
        const std::uint64_t weight = NODE_WEIGHT + node->value.size();
        m_weight += weight;
        return add(std::move(node), anchor, weight);
    }

    // An alias is charged the full weight of its anchored node, aliases inside that node included,
    // so nesting multiplies. An anchor weighing 100 aliased ten times adds 1000, and an anchored
    // list of those ten aliases costs over 1000 at each use. The node itself is shared rather than
    // copied, so the weight measures what a reader copying it would pay, not the memory of the
    // tree.
    Status add_alias(const std::string& anchor, const Mark& mark)
    {
        const auto found = m_anchors.find(anchor);
        if (found == m_anchors.end()) {
            return fail(fmt::format("unknown anchor `{}`{}", anchor, at(mark)));
        }
        const Anchored& anchored = found->second;
        // Both stay far below overflow: the budget is checked at every alias.
        m_alias_weight += anchored.weight;
        m_weight += anchored.weight;
        if (m_alias_weight > m_alias_budget) {
            const std::string_view source = m_source.empty() ? std::string_view("the text") : m_source;
            return fail(
                fmt::format("aliases in {} expand it beyond {} bytes; refused{}", source, m_alias_budget, at(mark)));
        }
        return add_shared(anchored.node);
    }

    Status open(std::shared_ptr<Node> node, std::string anchor)
    {
        // Depth is checked before the push, so the stack never holds more than MAX_DEPTH frames.
        if (m_stack.size() >= MAX_DEPTH) {
            return fail(fmt::format("nesting deeper than {} levels{}", MAX_DEPTH, at(node->mark)));
        }
        m_weight += NODE_WEIGHT;
        // weight_before is m_weight before this collection's own NODE_WEIGHT. For {a: b}, close
        // then finds 32 + 33 + 33 = 98.
        m_stack.push_back(Frame{std::move(node), nullptr, std::move(anchor), m_weight - NODE_WEIGHT});
        return {};
    }

    Status close()
    {
        // This relies on libyaml giving each end event after its matching start event, so the
        // stack is not empty here.
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        // An anchor names its collection only once the collection is complete, so a
        // collection cannot contain itself.
        return add(std::move(frame.node), frame.anchor, m_weight - frame.weight_before);
    }

    NodePtr root() const { return m_root; }

private:
    struct Frame {
        std::shared_ptr<Node> node;
        // Holds a mapping's key until its value arrives.
        NodePtr pending_key;
        std::string anchor;
        std::uint64_t weight_before = 0;
    };

    struct Anchored {
        NodePtr node;
        std::uint64_t weight = 0; ///< the node with everything in it, aliases expanded
    };

    Status add(std::shared_ptr<Node> node, const std::string& anchor, std::uint64_t weight)
    {
        if (!anchor.empty()) {
            // A repeated anchor name replaces the earlier one, so later aliases get the newest
            // node.
            m_anchors[anchor] = Anchored{node, weight};
        }
        return add_shared(std::move(node));
    }

    Status add_shared(NodePtr node)
    {
        // With no collection open, the node is the document's root.
        if (m_stack.empty()) {
            m_root = std::move(node);
            return {};
        }
        Frame& top = m_stack.back();
        if (top.node->kind == NodeKind::Sequence) {
            top.node->items.push_back(std::move(node));
        } else if (!top.pending_key) {
            top.pending_key = std::move(node);
        } else {
            // In a mapping, nodes alternate between key and value; the pair is stored once the
            // value arrives.
            top.node->entries.emplace_back(std::move(top.pending_key), std::move(node));
            top.pending_key = nullptr;
        }
        return {};
    }

    std::vector<Frame> m_stack;
    std::unordered_map<std::string, Anchored> m_anchors;
    NodePtr m_root;
    std::uint64_t m_alias_budget;
    std::string_view m_source;
    std::uint64_t m_weight = 0;       ///< every node so far, aliases expanded
    std::uint64_t m_alias_weight = 0; ///< what the aliases so far added
};

std::shared_ptr<Node> new_node(NodeKind kind, const yaml_event_t& event, const yaml_char_t* tag)
{
    auto node = std::make_shared<Node>();
    node->kind = kind;
    // The mark is where the node's event starts, and error messages about the node point there.
    node->mark = mark_of(event.start_mark);
    node->tag = text_of(tag);
    return node;
}

std::string shortened(const std::string& text)
{
    if (text.size() <= DESCRIBED_TEXT_LIMIT) {
        return text;
    }
    std::size_t cut = DESCRIBED_TEXT_LIMIT;
    // The cut backs up over UTF-8 continuation bytes (10xxxxxx) so no character is split. If a
    // 3-byte character starts at byte 39, the cut moves from 40 to 39. text[cut] exists because
    // the size is over the limit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut) + "...";
}

} // namespace

bool Node::is_null() const
{
    if (kind != NodeKind::Scalar) {
        return false;
    }
    if (tag == NULL_TAG) {
        return true;
    }
    // Any other tag, and any quoted or block scalar, is not null, so the quoted "null" is a
    // string.
    if (!tag.empty() || !plain) {
        return false;
    }
    return value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL";
}

// An untagged plain empty scalar, such as the value of a bare "key:", which readers treat as an
// empty record, sequence or mapping.
bool Node::is_empty_plain() const { return kind == NodeKind::Scalar && plain && tag.empty() && value.empty(); }

std::string Node::describe() const
{
    switch (kind) {
    case NodeKind::Sequence:
        return "sequence";
    case NodeKind::Mapping:
        return "map";
    case NodeKind::Scalar:
        break;
    }
    if (is_null()) {
        return "null";
    }
    return fmt::format("string \"{}\"", shortened(value));
}

Result<NodePtr> parse_document(std::string_view text, std::string_view source)
{
    EventParser parser(text);
    // The budget is ALIAS_EXPANSION_FACTOR times the text's byte length, but never below
    // ALIAS_EXPANSION_FLOOR, so a short text still has room for a few aliases.
    TreeBuilder builder(std::max<std::uint64_t>(ALIAS_EXPANSION_FACTOR * text.size(), ALIAS_EXPANSION_FLOOR), source);
    int documents = 0;
    for (;;) {
        auto event = parser.next();
        if (!event) {
            return fail(event.error());
        }
        const yaml_event_t& e = **event;
        switch (e.type) {
        case YAML_STREAM_END_EVENT:
            // With no document in the stream, the root is still a null NodePtr.
            return builder.root();
        case YAML_DOCUMENT_START_EVENT:
            // A second document fails at its start, before any of its nodes are built.
            if (++documents > 1) {
                return fail("more than one document" + at(mark_of(e.start_mark)));
            }
            break;
        case YAML_ALIAS_EVENT:
            if (auto added = builder.add_alias(text_of(e.data.alias.anchor), mark_of(e.start_mark)); !added) {
                return fail(added.error());
            }
            break;
        case YAML_SCALAR_EVENT: {
            auto node = new_node(NodeKind::Scalar, e, e.data.scalar.tag);
            node->value = text_of(e.data.scalar.value, e.data.scalar.length);
            node->plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
            if (auto added = builder.add_scalar(std::move(node), text_of(e.data.scalar.anchor)); !added) {
                return fail(added.error());
            }
            break;
        }
        case YAML_SEQUENCE_START_EVENT:
            if (auto opened = builder.open(new_node(NodeKind::Sequence, e, e.data.sequence_start.tag),
                                           text_of(e.data.sequence_start.anchor));
                !opened) {
                return fail(opened.error());
            }
            break;
        case YAML_MAPPING_START_EVENT:
            if (auto opened = builder.open(new_node(NodeKind::Mapping, e, e.data.mapping_start.tag),
                                           text_of(e.data.mapping_start.anchor));
                !opened) {
                return fail(opened.error());
            }
            break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            if (auto closed = builder.close(); !closed) {
                return fail(closed.error());
            }
            break;
        // Stream start, document end and any other events add nothing to the tree.
        default:
            break;
        }
    }
}

Error type_error(const Node& node, std::string_view expected)
{
    return Error(fmt::format("invalid type: {}, expected {}{}", node.describe(), expected, at(node.mark)));
}

Error missing_field(std::string_view key) { return Error(fmt::format("missing field `{}`", key)); }

Result<NodePtr> required_field(const Fields& fields, std::string_view key)
{
    const auto found = fields.find(key);
    if (found == fields.end()) {
        return fail(missing_field(key));
    }
    return found->second;
}

// A missing node or an empty plain one reads as a record with no fields. Every key must be a
// scalar, which is checked before the known test, so a non-scalar key fails even when its name is
// unknown. Keys not in known are skipped, and a known key given twice is an error.
Result<Fields> read_record(const NodePtr& node, std::string_view expected, const std::vector<std::string_view>& known)
{
    Fields fields;
    if (!node || node->is_empty_plain()) {
        return fields;
    }
    if (node->kind != NodeKind::Mapping) {
        return fail(type_error(*node, expected));
    }
    for (const auto& [key, value] : node->entries) {
        if (key->kind != NodeKind::Scalar) {
            return fail(type_error(*key, "field identifier"));
        }
        bool is_known = false;
        for (const auto name : known) {
            is_known = is_known || key->value == name;
        }
        if (!is_known) {
            continue;
        }
        if (!fields.emplace(key->value, value).second) {
            return fail(fmt::format("duplicate field `{}`{}", key->value, at(key->mark)));
        }
    }
    return fields;
}

Result<std::string> read_text(const NodePtr& node)
{
    if (!node) {
        return fail("invalid type: null, expected a string");
    }
    // A null scalar such as a plain "~" is refused. Numbers and booleans come back as their text.
    if (node->kind != NodeKind::Scalar || node->is_null()) {
        return fail(type_error(*node, "a string"));
    }
    return node->value;
}

Result<std::optional<std::string>> read_optional_text(const NodePtr& node)
{
    // A missing node and a null scalar both read as no text; anything else must pass read_text.
    if (!node || node->is_null()) {
        return std::optional<std::string>();
    }
    auto text = read_text(node);
    if (!text) {
        return fail(text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

Result<std::vector<NodePtr>> read_sequence(const NodePtr& node, std::string_view expected)
{
    // An empty plain value reads as an empty list, but a missing node is an error, unlike in
    // read_record. The items are returned as a new vector of shared pointers.
    if (node && node->is_empty_plain()) {
        return std::vector<NodePtr>();
    }
    if (!node) {
        return fail(fmt::format("invalid type: null, expected {}", expected));
    }
    if (node->kind != NodeKind::Sequence) {
        return fail(type_error(*node, expected));
    }
    return node->items;
}

// Follows read_sequence's rules: an empty plain value reads as no entries, and a missing node or a
// non-mapping is an error.
Result<std::vector<Entry>> read_mapping(const NodePtr& node, std::string_view expected)
{
    if (node && node->is_empty_plain()) {
        return std::vector<Entry>();
    }
    if (!node) {
        return fail(fmt::format("invalid type: null, expected {}", expected));
    }
    if (node->kind != NodeKind::Mapping) {
        return fail(type_error(*node, expected));
    }
    return node->entries;
}

Result<std::string> read_key(const NodePtr& node)
{
    // Only the key's kind is checked; a null plain key such as "~" still comes back as its text.
    if (node->kind != NodeKind::Scalar) {
        return fail(type_error(*node, "a string key"));
    }
    return node->value;
}

// Scalar keys are compared by text alone, so a tagged key and a plain key with the same text count
// as equal, and a non-scalar key is never reported. Keys are walked as well as values, so mappings
// nested inside keys are checked too.
Status reject_repeated_keys(const NodePtr& root)
{
    if (!root) {
        return {};
    }
    // Walked without recursion; a node shared through aliases is checked once.
    std::vector<const Node*> pending{root.get()};
    std::unordered_set<const Node*> seen;
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        if (!seen.insert(node).second) {
            continue;
        }
        if (node->kind == NodeKind::Sequence) {
            for (const auto& item : node->items) {
                pending.push_back(item.get());
            }
            continue;
        }
        if (node->kind != NodeKind::Mapping) {
            continue;
        }
        std::set<std::string, std::less<>> keys;
        for (const auto& [key, value] : node->entries) {
            if (key->kind == NodeKind::Scalar && !keys.insert(key->value).second) {
                return fail(fmt::format("duplicate key `{}`{}", key->value, at(key->mark)));
            }
            pending.push_back(key.get());
            pending.push_back(value.get());
        }
    }
    return {};
}

} // namespace vorna::yaml
