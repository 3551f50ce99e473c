/*
 * Tests for the YAML reader: parsing into mapping, sequence and scalar nodes, telling null from
 * empty text, document limits, shared alias nodes, the expansion budget that bounds aliases, and
 * reading mappings as records of named fields. Most cases are tables looped under SCOPED_TRACE, so
 * a failure names the input that caused it. parse_ok records a non-fatal failure and hands back
 * null, so each caller asserts the root before using it.
 */
#include "web/yaml_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vorna::yaml {
namespace {

NodePtr parse_ok(std::string_view text)
{
    auto parsed = parse_document(text);
    // The ternary calls error() only on a failed result, and gtest evaluates the streamed text
    // only when the check fails.
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message);
    return parsed ? *parsed : nullptr;
}

TEST(YamlReader, KeepsRepeatedKeysInOrder)
{
    const auto root = parse_ok("a: 1\nb: 2\na: 3\n");
    ASSERT_TRUE(root);
    ASSERT_EQ(root->kind, NodeKind::Mapping);
    ASSERT_EQ(root->entries.size(), 3u);
    EXPECT_EQ(root->entries[2].first->value, "a");
    EXPECT_EQ(root->entries[2].second->value, "3");
    const auto repeated = reject_repeated_keys(root);
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().message, "duplicate key `a` at line 3 column 1");
}

TEST(YamlReader, TellsAnEmptyValueFromNullWords)
{
    struct Case {
        const char* text;
        bool is_null;
        bool empty_plain;
    };
    // Only the bare `k:` is an empty plain scalar. The words ~, null, Null and NULL, or a !!null
    // tag, make a null, but `nul` is not null. Quoting, even of '~', or a !!str tag makes a
    // string.
    const Case cases[] = {
        {"k:\n", true, true},           {"k: ~\n", true, false},    {"k: null\n", true, false},
        {"k: Null\n", true, false},     {"k: NULL\n", true, false}, {"k: ''\n", false, false},
        {"k: '~'\n", false, false},     {"k: nul\n", false, false}, {"k: !!str ~\n", false, false},
        {"k: !!null x\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto root = parse_ok(c.text);
        ASSERT_TRUE(root);
        const auto& value = *root->entries.at(0).second;
        EXPECT_EQ(value.is_null(), c.is_null);
        EXPECT_EQ(value.is_empty_plain(), c.empty_plain);
    }
}

TEST(YamlReader, DocumentLimits)
{
    struct Case {
        std::string text;
        const char* error; // nullptr: parses
    };
    // An empty or comment-only text parses to a null root. An alias inside the node its own anchor
    // labels is expected to be unknown, because that anchor is not yet defined there. The 100000
    // unclosed brackets hit the depth limit rather than the missing-bracket error.
    const Case cases[] = {
        {"", nullptr},
        {"# only a comment\n", nullptr},
        {"a: 1\n---\nb: 2\n", "more than one document at line 2 column 1"},
        {"a: [1, 2\n", "did not find expected ',' or ']'"},
        {"a: *missing\n", "unknown anchor `missing`"},
        {"a: &x [*x]\n", "unknown anchor `x`"},
        {std::string(MAX_DEPTH + 1, '[') + std::string(MAX_DEPTH + 1, ']'), "nesting deeper than 256 levels"},
        {std::string(100000, '['), "nesting deeper than 256 levels"},
        {"a: \"\xff\"\n", "invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto parsed = parse_document(c.text);
        if (c.error == nullptr) {
            ASSERT_TRUE(parsed) << parsed.error().message;
            EXPECT_EQ(*parsed, nullptr);
        } else {
            ASSERT_FALSE(parsed);
            // The expected text need only appear somewhere in the message, so a case such as
            // "invalid" matches however the reader words the rest.
            EXPECT_NE(parsed.error().message.find(c.error), std::string::npos) << parsed.error().message;
        }
    }
    // Exactly MAX_DEPTH levels still parse; one more is refused (the case above), so the limit is
    // inclusive.
    EXPECT_TRUE(parse_document(std::string(MAX_DEPTH, '[') + std::string(MAX_DEPTH, ']')));
}

TEST(YamlReader, AliasesShareTheirNode)
{
    const auto root = parse_ok("base: &b {x: 1}\ncopy: *b\n");
    ASSERT_TRUE(root);
    // Both entries hold the same pointer: an alias is not copied into a new node.
    EXPECT_EQ(root->entries[0].second, root->entries[1].second);
}

TEST(YamlReader, AliasesMayNotMultiplyTheDocument)
{
    // One long scalar anchored once and aliased `count` times.
    const auto repeated = [](std::size_t count, std::size_t padding = 0) {
        // Each call makes a text of 60022 bytes plus `padding`, followed by the list of aliases.
        std::string text = "big: &a " + std::string(60000, 'x') + "\npad: " + std::string(padding, 'p') + "\nlist: [";
        for (std::size_t i = 0; i < count; ++i) {
            text += i == 0 ? "*a" : ", *a";
        }
        return text + "]\n";
    };
    // Ten times ten times ... of a ten-item list: small text, huge expansion.
    std::string laughs = "l0: &l0 [a, a, a, a, a, a, a, a, a, a]\n";
    // Level n holds ten aliases of level n-1, so l8 stands for 10^9 leaf scalars in a text of well
    // under 1 KiB.
    for (int level = 1; level <= 8; ++level) {
        laughs += fmt::format("l{}: &l{} [", level, level);
        for (int i = 0; i < 10; ++i) {
            laughs += fmt::format("{}*l{}", i == 0 ? "" : ", ", level - 1);
        }
        laughs += "]\n";
    }
    // Shared metadata, as in a sources file: many aliases, each small.
    std::string shared = "vendor: &v {publisher: Example, country: US, confidence: high}\nmeta:\n";
    // Each of the 2000 aliases names a small mapping, so the total expansion stays within the
    // budget.
    for (int i = 0; i < 2000; ++i) {
        shared += fmt::format("  host{}.example: *v\n", i);
    }

    const struct Case {
        const char* name;
        std::string text;
        const char* error; // nullptr: parses
    } cases[] = {
        // 17 copies of 60 032 bytes stay within the 1 MiB that any text may reach; 18 do not.
        {"a long scalar 17 times", repeated(17), nullptr},
        {"a long scalar 18 times", repeated(18),
         "aliases in feeds.yaml expand it beyond 1048576 bytes; refused at line 3 column "},
        // Beyond that the budget is sixteen times the text's size (here 260 000 bytes and more).
        {"a long scalar 60 times in a larger text", repeated(60, 200000), nullptr},
        {"a long scalar 70 times in a larger text", repeated(70, 200000), "aliases in feeds.yaml expand it beyond 416"},
        {"nested lists", laughs, "aliases in feeds.yaml expand it beyond 1048576 bytes; refused at line "},
        {"shared metadata", shared, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_document(c.text, "feeds.yaml");
        if (c.error == nullptr) {
            EXPECT_TRUE(parsed) << parsed.error().message;
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_TRUE(parsed.error().message.starts_with(c.error)) << parsed.error().message;
        }
    }

    // With no file name given, the message says "the text" where it would name the file.
    const auto unnamed = parse_document(repeated(18));
    ASSERT_FALSE(unnamed);
    EXPECT_TRUE(unnamed.error().message.starts_with("aliases in the text expand it beyond "))
        << unnamed.error().message;
}

TEST(YamlReader, RecordsAndValues)
{
    const auto root = parse_ok("name: feed\nname2: [a, b]\nextra: {deep: [1]}\n");
    // Only listed keys that are present are returned: `absent` is skipped and the unlisted `extra`
    // is ignored.
    const auto fields = read_record(root, "struct Thing", {"name", "name2", "absent"});
    ASSERT_TRUE(fields) << fields.error().message;
    EXPECT_EQ(fields->size(), 2u);
    EXPECT_EQ(*read_text(fields->at("name")), "feed");
    EXPECT_EQ(read_sequence(fields->at("name2"))->size(), 2u);

    const auto repeated = read_record(parse_ok("name: a\nname: b\n"), "struct Thing", {"name"});
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().message, "duplicate field `name` at line 2 column 1");

    // A repeated key that is not among the fields is ignored rather than refused.
    const auto unknown_repeated = read_record(parse_ok("x: a\nx: b\n"), "struct Thing", {"name"});
    EXPECT_TRUE(unknown_repeated);

    const auto wrong = read_record(parse_ok("- a\n"), "struct Thing", {"name"});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "invalid type: sequence, expected struct Thing at line 1 column 1");

    const auto key_kind = read_record(parse_ok("[a]: 1\n"), "struct Thing", {"name"});
    ASSERT_FALSE(key_kind);
    EXPECT_EQ(key_kind.error().message, "invalid type: sequence, expected field identifier at line 1 column 1");

    // A null root or an empty document reads as a record with no fields, but a root that is the
    // null scalar `~` is refused.
    EXPECT_TRUE(read_record(nullptr, "struct Thing", {"name"})->empty());
    EXPECT_TRUE(read_record(parse_ok("---\n"), "struct Thing", {"name"})->empty());
    EXPECT_FALSE(read_record(parse_ok("~\n"), "struct Thing", {"name"}));

    EXPECT_FALSE(read_optional_text(parse_ok("k: ~\n")->entries[0].second)->has_value());
    EXPECT_EQ(read_optional_text(parse_ok("k: '~'\n")->entries[0].second)->value_or(""), "~");
    EXPECT_FALSE(read_text(parse_ok("k: [x]\n")->entries[0].second));
    EXPECT_EQ(missing_field("feeds").message, "missing field `feeds`");
}

} // namespace
} // namespace vorna::yaml
