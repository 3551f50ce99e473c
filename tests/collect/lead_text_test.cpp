/*
 * Tests for extract_lead_text, is_good_paragraph and looks_like_script, using a helper that builds
 * prose of known byte length. Table-driven cases pin down several behaviours: how an Executive
 * Summary section picks its lead, how the fallback block pass joins blocks in page order, and how
 * long leads are cut at a character boundary. Each table loop tags failures with the case name
 * through SCOPED_TRACE, so one failing row does not hide the others.
 */
#include "collect/lead_text.h"

#include <string>

#include <gtest/gtest.h>

namespace vorna::collect {
namespace {

/// Prose of exactly `bytes` bytes: lower-case words of four letters, single blanks, ending
/// with a full stop.
std::string prose(std::size_t bytes, char letter = 'a')
{
    std::string out;
    // Every fifth byte is a blank, so prose(7) builds "aaaa a" and then adds the stop: "aaaa a.".
    while (out.size() + 1 < bytes) {
        out += (out.size() % 5 == 4) ? ' ' : letter;
    }
    // If the loop ends on a blank, it becomes a letter so no word is empty before the stop;
    // prose(6) gives "aaaaa." rather than "aaaa .".
    if (!out.empty() && out.back() == ' ') {
        out.back() = letter;
    }
    out += '.';
    return out;
}

// Checks the helper for the two lengths the lead cases depend on.
TEST(LeadText, ProseHelperGivesExactLengths)
{
    EXPECT_EQ(prose(200).size(), 200u);
    EXPECT_EQ(prose(240).size(), 240u);
}

TEST(LeadText, ExecutiveSummarySectionDecidesTheLead)
{
    // Different letters let a test tell which paragraphs were joined into the result.
    const std::string a200 = prose(200, 'a');
    const std::string a240 = prose(240, 'a');
    const std::string b = prose(100, 'b');
    const std::string a150 = prose(150, 'a');
    const std::string long_prose = prose(400, 'z');
    struct Case {
        const char* name;
        std::string html;
        std::string expected;
    };
    // The a200 and a240 rows fix the expected outcome: a 200-byte lead is joined to the next good
    // paragraph with one blank, while a 240-byte lead is returned alone.
    const Case cases[] = {
        {"empty page", "", ""},
        {"too few letters", "<p>Short text.</p>", ""},
        {"a short lead gets the next good paragraph", "<h2>Executive Summary</h2><p>" + a200 + "</p><p>" + b + "</p>",
         a200 + " " + b},
        {"a 240-byte lead stands alone", "<h2>Executive Summary</h2><p>" + a240 + "</p><p>" + b + "</p>", a240},
        {"a caption is skipped and the lead is not repeated",
         "<h2>Executive Summary</h2><p>Figure one shows the chain</p><p>" + a150 + "</p><p>" + b + "</p>",
         a150 + " " + b},
        {"capitals inside h3 and strong are the heading",
         "<h3 class=\"x\"><strong>EXECUTIVE   SUMMARY</strong></h3><p>" + a240 + "</p>", a240},
        {"the heading in an h5 is not the heading", "<h5>Executive Summary</h5><p>" + a240 + "</p>", a240},
        {"the heading in a paragraph is just a block", "<p>Executive Summary</p><p>" + a240 + "</p>",
         "Executive Summary\n\n" + a240},
        {"a noisy section gives nothing even with prose elsewhere",
         "<h2>Executive Summary</h2><p>Please subscribe to our newsletter.</p><h2>Details</h2><p>" + long_prose + "</p>", ""},
        {"the section ends at the next heading",
         "<h2>Executive Summary</h2><p>" + a240 + "</p><h3>More</h3><p>" + b + "</p>", a240},
        {"marketing text is dropped from the section",
         "<h2>Executive Summary</h2><p>Prisma Cloud customers are protected.</p><p>" + a240 + "</p>", a240},
        {"without paragraphs the section splits at div and br",
         "<h2>Executive Summary</h2><div>" + a150 + "</div><div>one<br>" + b + "</div>", a150 + " " + b},
        {"scripts, styles and comments are removed first",
         "<h2>Executive Summary</h2><script>var x = '<p>not this.</p>';</script><!-- <p>nor this.</p> --><p>" + a240 + "</p>",
         a240},
    };
    // SCOPED_TRACE puts the case name into any failure message from this iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_lead_text(c.html), c.expected);
    }
}

TEST(LeadText, LongLeadIsCutOnACharacterBoundary)
{
    // "é" takes bytes 1499 and 1500 (counted from 0 at 1499), so the cut falls before it.
    std::string lead = prose(1499, 'a');
    // The helper's closing stop becomes a letter, so the two-byte character follows the 1499 prose
    // bytes directly.
    lead.back() = 'a';
    lead += "\xc3\xa9 and more words follow here.";
    const auto result = extract_lead_text("<h2>Executive Summary</h2><p>" + lead + "</p>");
    // A cut inside the two-byte sequence would leave half a character, so the expected result
    // stops before its first byte.
    EXPECT_EQ(result.size(), 1499u);
    EXPECT_EQ(result, lead.substr(0, 1499));
}

// Without an Executive Summary heading, the expected output joins the kept blocks with blank lines
// in page order. A page with no blocks at all falls back to its flattened text, with whitespace
// collapsed to single blanks.
TEST(LeadText, BlockPassKeepsPageOrderAndDropsNoise)
{
    const std::string body = prose(150, 'c');
    struct Case {
        const char* name;
        std::string html;
        std::string expected;
    };
    const Case cases[] = {
        {"blocks in page order", "<h3>Alpha heading</h3><p>" + body + "</p><h2>Gamma heading</h2>",
         "Alpha heading\n\n" + body + "\n\nGamma heading"},
        {"short and noisy paragraphs are dropped, the plural is not noise",
         "<p>123456789</p><p>Watch the video here.</p><p>Two videos show it. " + body + "</p>",
         "Two videos show it. " + body},
        {"no blocks: the whole flattened page", "<div>\t" + body + "  <span>tail</span></div>", body + " tail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_lead_text(c.html), c.expected);
    }
}

// These rows set the limits: a three-word sentence with a stop passes and all capitals fail.
// Without a stop, twelve words pass and eleven fail.
TEST(LeadText, GoodParagraphs)
{
    struct Case {
        const char* text;
        bool good;
    };
    const Case cases[] = {
        {"two words", false},
        {"ATTACKERS STOLE THE DATA.", false},
        {"The attackers left.", true},
        {"one two three four five six seven eight nine ten eleven twelve", true},
        {"one two three four five six seven eight nine ten eleven", false},
        {"12.34 -- 56!", false},
        {"", false},
        {"Das Gerät wurde übernommen.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_good_paragraph(c.text), c.good);
    }
}

// These rows cover dense assignment and JSON text, which count as script, and prose that only
// mentions code, which does not.
TEST(LeadText, ScriptLikeText)
{
    struct Case {
        std::string text;
        bool script;
    };
    const Case cases[] = {
        {"var a=1;b=[2,3];c={4:5};", true},
        {"The researchers noticed that document.cookie was read by the implant during the first stage.", false},
        {"", false},
        {"{\"ajax_url\":\"/x\",\"n\":[1,2,3,4,5,6,7,8,9,10,11,12]}", true},
        {std::string(900, 'a') + " var 1=2;3=4;5=6;7=8;9=0;", false}, // the marker lies beyond the first 800 characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(looks_like_script(c.text), c.script);
    }
}

} // namespace
} // namespace vorna::collect
