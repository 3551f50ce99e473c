/*
 * Tests the line and block helpers one by one, each expectation a small fixed input and its exact
 * output. Whitespace collapsing, analytics blanking, block normalising, richest-paragraph choice
 * and tag flattening are each checked by their own test, with no shared state between them.
 */
#include "summarizer/text_cleaning.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorna::summarizer {
namespace {

TEST(TextCleaning, CollapsesLineWhitespace)
{
    // Tabs and runs of blanks become one space, and leading tabs and a trailing carriage return go
    // entirely.
    EXPECT_EQ(collapse_line_whitespace("\ta\t\tb   c\r"), "a b c");
    // A no-break space is not treated as whitespace here, so it survives unchanged.
    EXPECT_EQ(collapse_line_whitespace("a\u00A0b"), "a\u00A0b");
    EXPECT_EQ(collapse_line_whitespace("   "), "");
    const std::string once = collapse_line_whitespace(" x \t y ");
    // Collapsing is idempotent: a second pass over its own output changes nothing.
    EXPECT_EQ(collapse_line_whitespace(once), once);
}

TEST(TextCleaning, BlanksAnalyticsLines)
{
    struct Case {
        const char* line;
        const char* expected;
    };
    // Blanked lines include analytics markers, assignments, function-like code, markup and style
    // rules, while a bare marker word and plain prose are kept.
    const Case cases[] = {
        {"window.NREUM||(NREUM={})", ""},
        {"var dataLayer = window.dataLayer", ""},
        {"nreum", "nreum"},
        {"The results are shown in the table.", ""},
        {"The results are shown in the table", "The results are shown in the table"},
        {"x = function  (a)", ""},
        {"  beacon bam.nr-data.net ", ""},
        {"<link href=\"/etc/designs/fortinet/clientlibs/site.css\">", ""},
        {"TR  TD { padding: 0 }", ""},
        {"Plain   prose stays", "Plain prose stays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(collapse_line_drop_analytics(c.line), c.expected);
    }
}

TEST(TextCleaning, NormalisesBlocksAndSkipsEmptyPieces)
{
    EXPECT_EQ(normalize_block_pieces({"First  block", "", "", "Second block", " \t "}),
              (std::vector<std::string>{"First block", "Second block"}));
    EXPECT_EQ(normalize_block_pieces({"line one\nline  two"}), (std::vector<std::string>{"line one\nline two"}));
    EXPECT_EQ(next_nonempty_trimmed({"  a ", "", "   ", "b"}), (std::vector<std::string>{"a", "b"}));
}

TEST(TextCleaning, PicksTheRichestParagraphTheLastOfEquals)
{
    EXPECT_EQ(pick_richest_paragraph({"abc", "ab 99", "xyz"}), "xyz");
    // The accented paragraph is longer in bytes yet loses to "abcd", so richness is not measured
    // in bytes.
    EXPECT_EQ(pick_richest_paragraph({"éèà", "abcd", "ab"}), "abcd");
    EXPECT_FALSE(pick_richest_paragraph({}).has_value());
}

TEST(TextCleaning, FlattensTags)
{
    EXPECT_EQ(flatten_tags("<p>a</p><P>b<BR>c</P>", false), "\n\na\n\n b c ");
    EXPECT_EQ(flatten_tags("x<script type=x>var a = '<p>';</script>y<style>p{}</style>z", false), "x y z");
    // Without the flag a comment ends at its first '>', leaving the rest as text; with it the
    // whole comment goes.
    EXPECT_EQ(flatten_tags("a<!-- x > y -->b", false), "a  y -->b");
    EXPECT_EQ(flatten_tags("a<!-- x > y -->b", true), "a b");
    // Entities are left undecoded, while the no-break space becomes a plain space.
    EXPECT_EQ(flatten_tags("&amp;\u00A0x", true), "&amp; x");
}

} // namespace
} // namespace vorna::summarizer
