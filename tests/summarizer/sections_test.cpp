/*
 * Tests the section extractors that pull a summary block out of article HTML or plain text, plus
 * the two block filters they use. The HTML extractor is expected to find an Executive Summary or
 * Takeaway heading, gather the blocks that follow, and stop at stop texts, a sentence-mark count
 * or a byte cap. The text extractor falls back to the first prose block when no heading yields
 * anything usable. Both return an optional, and nullopt means no usable section was found.
 */
#include "summarizer/sections.h"

#include <string>

#include <gtest/gtest.h>

namespace vorna::summarizer {
namespace {

TEST(ExtractSectionFromHtml, TakesTheBlocksAfterTheHeading)
{
    // 1300 bytes exceeds the 1200-byte cap, so the cut case can compare against a 1200-byte
    // prefix.
    const std::string long_block(1300, 'a');
    // 1199 ASCII bytes followed by a two-byte character, which then occupies bytes 1199 and 1200
    // and straddles the cap.
    const std::string two_byte_at_1200 = std::string(1199, 'a') + "\u00E9" + "tail";
    struct Case {
        const char* name;
        std::string html;
        std::optional<std::string> expected;
    };
    // Marks are counted across blocks: the first two blocks hold four, which is more than three,
    // so the third block is not taken. Tags followed by a word stops collection with nothing
    // gathered, but a joined word does not. Executive summary beats an earlier takeaway, and
    // heading matching ignores case and runs of spaces but fails on a trailing colon. Upper-case
    // tags do not start blocks, yet their text still comes through joined by a space.
    const Case cases[] = {
        {"stops after more than three marks",
         "<p>Executive Summary</p><p>First. Second.</p><p>Third. Fourth.</p><p>Fifth.</p>",
         "First. Second. Third. Fourth."},
        {"tags stop text", "<p>Executive Summary</p><p>Tags security</p><p>Later.</p>", std::nullopt},
        {"a joined word is no stop text", "<p>Executive Summary</p><p>Tagsecurity</p>", "Tagsecurity"},
        {"team stop texts", "<p>Executive Summary</p><p>Body one</p><p>About Unit42 research</p><p>x</p>",
         "Body one"},
        {"executive summary wins over an earlier takeaway",
         "<p>The Takeaway</p><p>Take one.</p><div>Executive  Summary</div><p>Exec one.</p>", "Exec one."},
        {"takeaway when there is no executive summary", "<p>the takeaway</p><p>Take one.</p>", "Take one."},
        {"a heading with a colon matches neither pattern", "<p>Executive Summary:</p><p>Body.</p>", std::nullopt},
        {"capital tags do not start blocks", "<p>Executive Summary</p><P>one<BR>two</P>", "one two"},
        {"no heading", "<p>Just prose.</p>", std::nullopt},
        {"cut at 1200 bytes", "<p>Executive Summary</p><p>" + long_block + "</p>", long_block.substr(0, 1200)},
        {"a character across the cut is dropped whole", "<p>Executive Summary</p><p>" + two_byte_at_1200 + "</p>",
         std::string(1199, 'a')},
        {"scripts and styles are removed",
         "<p>Executive Summary</p><script>var x = 1;</script><style>.a{}</style><p>Body.</p>", "Body."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_section_from_html(c.html), c.expected);
    }
}

TEST(ExtractTakeawayBlock, FindsTheBlockAfterAHeadingOrTheFirstProse)
{
    const std::string prose12 = "Attackers used a custom loader to reach the payment systems of several banks";
    // Pads with x's so the block is exactly 250 bytes: the prose, one blank, and 250 minus the
    // prose length minus one x's.
    const std::string b250 = prose12 + " " + std::string(250 - prose12.size() - 1, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    // Blocks after the first prose block are appended while the total stays under 300 bytes. Here
    // 250, 24 and 19 bytes with joining blanks reach 295, and the bullet line is not taken.
    const Case cases[] = {
        {"boilerplate after the heading is passed over",
         "The Takeaway\n\nSubscribe to our newsletter\n\nAttackers used a loader.", "Attackers used a loader."},
        {"short heading after the heading falls through to prose",
         "The Takeaway\n\nOverview\n\n" + prose12 + ".", prose12 + "."},
        {"word pass finds a heading inside a block",
         "Our executive summary follows\n\nLabel: skipped\n\nBody block here.\n\nSecond body block.",
         "Body block here. Second body block."},
        {"prose extends until 300 bytes",
         "Intro\n\n" + b250 + "\n\nNext block of body text.\n\nAnother block here.\n\n- bullet",
         b250 + " Next block of body text. Another block here."},
        {"nothing usable", "Tags: x\n\nvar a = 1;\n\nShort", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_takeaway_block(c.text), c.expected);
    }
}

TEST(BlockFilters, RecogniseScriptAndFurniture)
{
    // A trailing semicolon marks a script line, but a full stop does not; the keyword check
    // ignores case and an opening brace also counts.
    EXPECT_TRUE(is_script_line("Call us (today);"));
    EXPECT_FALSE(is_script_line("Call us (today)."));
    EXPECT_TRUE(is_script_line("VAR x"));
    EXPECT_TRUE(is_script_line("a { b"));
    // Even an ordinary opening such as Volume of attacks rose is classed as boilerplate, along
    // with product, service and share lines.
    EXPECT_TRUE(is_boilerplate_block("Volume of attacks rose"));
    EXPECT_TRUE(is_boilerplate_block("Prisma Cloud customers are protected."));
    EXPECT_TRUE(is_boilerplate_block("Unit 42 Incident Response can help."));
    EXPECT_TRUE(is_boilerplate_block("Share on LinkedIn"));
    EXPECT_FALSE(is_boilerplate_block("Attackers used a loader."));
}

} // namespace
} // namespace vorna::summarizer
