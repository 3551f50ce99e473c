/*
 * Checks Regex and RegexSet, run by RE2 as the file's own comment states, with Unicode meanings
 * for \w, \d, \s and their negations. It also checks that find_all returns every match in order,
 * that a set reports each matching pattern by index, and that a nested quantifier on long input
 * still ends. class_items and quote_pattern are checked by building patterns from their output and
 * searching with them.
 */
#include "platform/regex.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

TEST(UnicodeRegex, ClassesHaveTheirUnicodeMeanings)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // Each row is a pattern, a text and whether search finds it; \s must take the no-break space,
    // vertical tab and next line, and each negated form must reject what the plain one accepts,
    // even inside a bracket class.
    const Case cases[] = {
        {R"(^\w+$)", "José", true},
        {R"(^\d+$)", "\u0663\u0664", true},             // Arabic-Indic digits
        {R"(^a\sb$)", "a\u00A0b", true},                // no-break space
        {R"(^a\sb$)", "a\u000Bb", true},                // vertical tab
        {R"(^a\sb$)", "a\u0085b", true},                // next line
        {R"(^a\Sb$)", "a\u00A0b", false},
        {R"(^a\Sb$)", "a\u00E9b", true},
        {R"(^[\w\-]+$)", "Müller-Lüdenscheidt", true},
        {R"(^[^\s]+$)", "a\u2003b", false},             // em space inside a negated class
        {R"(^\W$)", "é", false},
        {R"(^\D$)", "\u0663", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
        EXPECT_EQ(Regex(c.pattern).search(c.text), c.matches);
    }
}

// RE2's word boundary stays ASCII: the one difference from a Unicode-aware engine.
TEST(UnicodeRegex, WordBoundaryIsAsciiBased)
{
    // é counts as a word character under \w, yet \b still sees a boundary between f and é, so this
    // search succeeds.
    EXPECT_TRUE(Regex(R"(\bcaf\b)").search("café"));
}

TEST(UnicodeRegex, FindAllAndSets)
{
    const Regex digits(R"(\d+)");
    // Matches come back as substrings in text order: 1, 22, 333.
    const auto found = digits.find_all("a1 b22 c333");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[2], "333");

    const RegexSet set({R"((?i)phish)", R"(ransom\w*)"});
    // matching lists the index of every pattern found, ascending; (?i) lets pattern 0 take the
    // capitals.
    EXPECT_EQ(set.matching("PHISHING and ransomware"), (std::vector<int>{0, 1}));
    EXPECT_FALSE(set.any("nothing here"));
}

TEST(UnicodeRegex, HostileInputStaysLinear)
{
    // A pattern that backtracks exponentially elsewhere runs in linear time here.
    const Regex nested(R"(^(a+)+$)");
    // A hundred thousand a's followed by ! can never reach $, so the search fails, and the test
    // finishes only if that failure needs no backtracking.
    EXPECT_FALSE(nested.search(std::string(100000, 'a') + "!"));
}

TEST(ClassItems, MatchExactlyTheRanges)
{
    const std::string items = class_items({{U'a', U'c'}, {U'\u4E0B', U'\u4E0B'}, {U'\U0001F600', U'\U0001F601'}});
    // Each code point is written as \x{hex} with uppercase digits, and a one-point range as a
    // single item, so the result fits inside both [ ] and [^ ].
    EXPECT_EQ(items, R"(\x{61}-\x{63}\x{4E0B}\x{1F600}-\x{1F601})");
    const Regex inside("^[" + items + "]+$");
    EXPECT_TRUE(inside.search("cab\u4E0B\U0001F601"));
    for (const char* outside : {"d", "`", "\u4E0A", "\u4E0C", "\U0001F602"}) {
        SCOPED_TRACE(outside);
        EXPECT_FALSE(inside.search(outside));
    }
    EXPECT_TRUE(Regex("^[^" + items + "]$").search("d"));
}

TEST(QuotePattern, MatchesTheLiteralOnly)
{
    const Regex pattern("(?i)" + quote_pattern("bam.nr-data (x)+"));
    EXPECT_TRUE(pattern.search("see BAM.NR-DATA (X)+ here"));
    EXPECT_FALSE(pattern.search("bamxnr-data (x)+"));
}

} // namespace
} // namespace vorna
