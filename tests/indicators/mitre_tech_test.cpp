/*
 * Tests for tagging items with attack techniques. parse_attack_map turns YAML text into TechRule
 * lists. load_attack_map reads a file and wraps read or parse failures with context.
 * resolve_attack_map_path chooses which file to open. split_technique_sentences cleans article
 * text and splits it, match_techniques scans the sentences for rule phrases, and
 * tag_item_techniques runs these steps against a stored item. SMALL_MAP feeds the parse, load and
 * store tests.
 */
#include "indicators/mitre_tech.h"

#include <gtest/gtest.h>

#include "indicators/item_rows.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"

namespace vorna::indicators {
namespace {

using vorna::testing::insert_item;
using vorna::testing::TempDir;
using vorna::testing::TempStore;

// Two rules; the first carries an extra "tactic" key, which the parse test shows is ignored.
constexpr std::string_view SMALL_MAP = R"(- technique_id: T1566
  technique_name: Phishing
  phrases: [spear-phishing, malicious attachment]
  tactic: initial-access
- technique_id: T1059
  technique_name: Command and Scripting Interpreter
  phrases: [powershell]
)";

TEST(AttackMapParse, ReadsRulesInFileOrderAndIgnoresUnknownKeys)
{
    auto rules = parse_attack_map(SMALL_MAP);
    ASSERT_TRUE(rules) << rules.error().message;
    ASSERT_EQ(rules->size(), 2u);
    EXPECT_EQ((*rules)[0].technique_id, "T1566");
    EXPECT_EQ((*rules)[0].technique_name, "Phishing");
    EXPECT_EQ((*rules)[0].phrases, (std::vector<std::string>{"spear-phishing", "malicious attachment"}));
    EXPECT_EQ((*rules)[1].phrases, (std::vector<std::string>{"powershell"}));
}

TEST(AttackMapParse, RejectsMalformedMaps)
{
    struct Case {
        const char* name;
        const char* text;
    };
    // Each case must fail with a non-empty message. The cases are an empty or comment-only file,
    // two YAML documents, a mapping in place of a list, a required key absent or repeated, an
    // empty name, phrases that are not a flat list of scalars, and broken syntax.
    const Case cases[] = {
        {"empty file", ""},
        {"only a comment", "# nothing here\n"},
        {"two documents", "---\n- {technique_id: a, technique_name: b, phrases: []}\n---\n- {technique_id: c, technique_name: d, phrases: []}\n"},
        {"mapping at top level", "technique_id: T1\ntechnique_name: x\nphrases: []\n"},
        {"missing technique_id", "- technique_name: x\n  phrases: [a]\n"},
        {"missing technique_name", "- technique_id: T1\n  phrases: [a]\n"},
        {"missing phrases", "- technique_id: T1\n  technique_name: x\n"},
        {"repeated key", "- technique_id: T1\n  technique_id: T2\n  technique_name: x\n  phrases: [a]\n"},
        {"empty name value", "- technique_id: T1\n  technique_name:\n  phrases: [a]\n"},
        {"phrases not a list", "- technique_id: T1\n  technique_name: x\n  phrases: a\n"},
        {"nested phrase", "- technique_id: T1\n  technique_name: x\n  phrases: [[a]]\n"},
        {"syntax error", "- technique_id: [T1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rules = parse_attack_map(c.text);
        EXPECT_FALSE(rules);
        // The guard keeps error() from being read on a success value.
        if (!rules) {
            EXPECT_FALSE(rules.error().message.empty());
        }
    }
}

TEST(AttackMapLoad, ErrorsCarryTheirContexts)
{
    TempDir dir;
    const auto missing = (dir / "attack_map.yaml").string();
    // An absent file gives a message with the path, and the system's reason as its single cause.
    auto absent = load_attack_map(missing);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message, "failed to read attack map yaml at '" + missing + "'");
    ASSERT_EQ(absent.error().causes.size(), 1u);
    EXPECT_EQ(absent.error().causes[0], "No such file or directory");

    const auto broken = dir.write("broken.yaml", "- technique_id: [\n").string();
    // A parse failure gets a constant message with one cause, without the path.
    auto unparsable = load_attack_map(broken);
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().message, "failed to parse attack_map.yaml");
    EXPECT_EQ(unparsable.error().causes.size(), 1u);

    // The lone 0xE9 byte makes this a read failure, not a parse failure.
    const auto latin1 = dir.write("latin1.yaml", "- technique_id: T1\n  technique_name: caf\xe9\n  phrases: []\n").string();
    auto not_utf8 = load_attack_map(latin1);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message, "failed to read attack map yaml at '" + latin1 + "'");

    auto good = load_attack_map(dir.write("good.yaml", std::string(SMALL_MAP)).string());
    ASSERT_TRUE(good);
    EXPECT_EQ(good->size(), 2u);
}

TEST(AttackMapPath, WorkingFolderFirstThenConfigBesideProgram)
{
    TempDir dir;
    const auto program_dir = dir / "bin";
    // A map placed in a config folder beside the program folder, used as the fallback below.
    dir.write("bin/config/attack_map.yaml", "[]");
    const auto in_config = (program_dir / "config" / "attack_map.yaml").string();

    // A path that is not the bare name and does not exist comes back as given, even with a program
    // folder known.
    EXPECT_EQ(resolve_attack_map_path((dir / "nowhere.yaml").string(), program_dir), (dir / "nowhere.yaml").string());
    // With no program folder there is no fallback, so the name comes back unchanged.
    EXPECT_EQ(resolve_attack_map_path("attack_map.yaml", std::nullopt), "attack_map.yaml");

    const auto here = dir.write("here/attack_map.yaml", "[]").string();
    // An existing path is used as it is.
    EXPECT_EQ(resolve_attack_map_path(here, program_dir), here);

    // A relative name that does not exist in the working folder is looked up beside the program.
    EXPECT_EQ(resolve_attack_map_path("attack_map.yaml", program_dir), in_config);
}

TEST(TechniqueSentences, NormalisesAndSplits)
{
    struct Case {
        const char* name;
        const char* content;
        std::vector<std::string> sentences;
    };
    // White space runs, including tabs, newlines and a no-break space, collapse to one blank. Text
    // splits after every ".", "!" or "?", so "e.g." and "3.5" split too. Worked nesting example:
    // the first "[[" pairs with the first "]]", which removes "[[a [[b]]" and leaves "c]] d.".
    // Text holding only blocks or blanks gives no sentences.
    const Case cases[] = {
        {"white space collapsed", "  One\t\ttwo.\n\nThree\u00a0four!  Five?", {"One two.", "Three four!", "Five?"}},
        {"last piece without terminator", "A. B", {"A.", "B"}},
        {"abbreviations and numbers split", "See e.g. version 3.5 now.", {"See e.", "g.", "version 3.", "5 now."}},
        {"bracket block removed", "Keep [[drop this. and this]] going.", {"Keep going."}},
        {"nested blocks are not paired", "[[a [[b]] c]] d.", {"c]] d."}},
        {"adjacent blocks", "a [[x]][[y]] b.", {"a b."}},
        {"unmatched opener stays", "Open [[ never closed.", {"Open [[ never closed."}},
        {"only blocks", "[[a]] [[b]]", {}},
        {"only white space", " \n\t ", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_technique_sentences(c.content), c.sentences);
    }
}

// Each piece ends in ". ", so count pieces give count sentences.
std::string numbered_sentences(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "sentence" + std::to_string(i) + ". ";
    }
    return text;
}

TEST(TechniqueMatching, PhrasesWindowsAndRuleOrder)
{
    // T1566 appears twice under different names. T9999 has no phrases, and T1059's second phrase
    // never occurs in any text.
    const std::vector<TechRule> rules = {
        {"T1566", "Phishing", {"spear-phishing"}},
        {"T1001", "Rat", {"RAT"}},
        {"T1566", "Phishing (second)", {"invoice"}},
        {"T9999", "Never", {}},
        {"T1059", "Scripting", {"powershell", "never-reached"}},
    };
    struct Case {
        const char* name;
        std::string content;
        SentenceWindow window;
        std::vector<std::string> ids;
    };
    // A hyphen in a phrase matches a blank in the text, but not the reverse. Matching is
    // case-folded and ignores word edges, so "RAT" hits inside "separate". With window {5, 5}, ten
    // sentences are searched whole. With eleven, the expected ids show the last sentence is not
    // searched and the sixth is.
    const Case cases[] = {
        {"hyphen in phrase matches blank in text", "They used spear phishing.", {}, {"T1566"}},
        {"hyphen in text does not match", "They used spear-phishing.", {}, {}},
        {"substring without word boundaries", "A separate issue.", {}, {"T1001"}},
        {"case folded", "POWERSHELL was seen.", {}, {"T1059"}},
        {"bracketed text never hits", "Quiet [[powershell]] text.", {}, {}},
        {"same id twice gives one hit", "spear phishing invoice.", {}, {"T1566"}},
        {"ten sentences searched whole", numbered_sentences(9) + "powershell.", {5, 5}, {"T1059"}},
        {"eleven sentences: only the sixth", numbered_sentences(10) + "powershell.", {5, 5}, {}},
        {"eleven sentences: the sixth hits",
         numbered_sentences(5) + "powershell. " + numbered_sentences(5), {5, 5}, {"T1059"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ids;
        for (const auto& hit : match_techniques(rules, c.content, c.window)) {
            ids.push_back(hit.technique_id);
        }
        EXPECT_EQ(ids, c.ids);
    }
    // One hit for a repeated id, named from the earlier rule, so rule order decides which name is
    // kept.
    const auto hits = match_techniques(rules, "spear phishing invoice.", {});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].technique_name, "Phishing");
}

TEST(TechniqueMatching, EmptyPhraseHitsAnyArticleWithASentence)
{
    // An empty phrase matches any text that yields at least one sentence; blanks yield none, so
    // they match nothing.
    const std::vector<TechRule> rules = {{"T1", "Anything", {""}}};
    EXPECT_EQ(match_techniques(rules, "Text.", {}).size(), 1u);
    EXPECT_TRUE(match_techniques(rules, "   ", {}).empty());
}

class TagItemTechniques : public ::testing::Test {
protected:
    TempStore store;
    // This initialiser uses store, which is declared first and so is constructed before it.
    std::string map_path = store.dir().write("map/attack_map.yaml", std::string(SMALL_MAP)).string();
};

TEST_F(TagItemTechniques, InsertsOnceThenReportsZero)
{
    // Spear phishing hits T1566 and, after case folding, PowerShell hits T1059, giving two.
    const auto id = insert_item(store.connection(), {.url = "https://a.test/1",
                                                     .content = "Spear phishing mails carried PowerShell loaders."});
    auto first = tag_item_techniques(store.connection(), id, {5, 5}, map_path);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, 2u);
    // A second run on the same item finds both rows present and reports 0 new.
    auto second = tag_item_techniques(store.connection(), id, {5, 5}, map_path);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 0u);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM item_techniques"), 2);
    // The stored name comes from the map's technique_name.
    EXPECT_EQ(store.text("SELECT technique_name FROM item_techniques WHERE technique_id='T1566'"), "Phishing");
}

TEST_F(TagItemTechniques, UnknownItemOrNullContentIsZero)
{
    const auto id = insert_item(store.connection(), {.url = "https://a.test/null"});
    // NULL content gives 0, and an item id with no row also gives 0 rather than an error.
    EXPECT_EQ(tag_item_techniques(store.connection(), id, {5, 5}, map_path).value(), 0u);
    EXPECT_EQ(tag_item_techniques(store.connection(), 424242, {5, 5}, map_path).value(), 0u);
}

TEST_F(TagItemTechniques, MissingMapAndWriteFailureAreErrors)
{
    const auto missing = (store.dir() / "absent.yaml").string();
    auto no_map = tag_item_techniques(store.connection(), 1, {5, 5}, missing);
    ASSERT_FALSE(no_map);
    EXPECT_EQ(no_map.error().message, "failed to read attack map yaml at '" + missing + "'");

    const auto id = insert_item(store.connection(), {.url = "https://a.test/2", .content = "powershell."});
    // Dropping the table makes the write step fail, which surfaces as a constant message.
    ASSERT_TRUE(store.connection().exec("DROP TABLE item_techniques"));
    auto failed = tag_item_techniques(store.connection(), id, {5, 5}, map_path);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "failed to upsert item_techniques");
}

} // namespace
} // namespace vorna::indicators
