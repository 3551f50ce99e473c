#include "summarizer/summary.h"

#include <string>

#include <gtest/gtest.h>

#include "support/summary_options.h"

namespace vorna::summarizer {
namespace {

using testing::SUMMARY_OPTIONS;

std::string summary_of(const std::string& text, const std::string& title = "")
{
    return summarize(title, text, SUMMARY_OPTIONS);
}

TEST(SummarizeHeadingPath, TakesTheSentenceAfterTheFirstHeadingLine)
{
    const std::string long_run(1100, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"takeaways heading on the third line",
         "Intro line one here\nSecond intro line here\nKey Takeaways\n- Attackers exploited a flaw in the VPN "
         "appliance to gain access.\n- Second point follows here.",
         "Attackers exploited a flaw in the VPN appliance to gain access."},
        {"no word boundary after the prefix", "Some intro words\nOverview of the campaign shows a shift in tactics. More.",
         "of the campaign shows a shift in tactics."},
        {"separators and line breaks after the prefix",
         "  EXECUTIVE SUMMARY —:\r\n\r\n  The   actor\treused\nold infrastructure for months.",
         "The actor reused old infrastructure for months."},
        {"long candidate without a full stop is cut at 1000 bytes",
         "Summary\n" + std::string("one two three four ") + long_run,
         std::string("one two three four ") + long_run.substr(0, 981)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary_of(c.text), c.expected);
    }
}

TEST(SummarizeHeadingPath, FallsThroughToTheGeneralPath)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        // Three words after the heading are not enough; the general path keeps the line.
        {"three words", "Summary: Patch now please.\n\nFirst real sentence here. Second one.",
         "First real sentence here. Summary: Patch now please. Second one."},
        {"short candidate without a full stop", "Body sentence one. Body two.\nSummary: too short words",
         "Body sentence one. Body two. Summary: too short words"},
        {"heading with nothing after it", "Body sentence one. Body two.\nIn brief",
         "Body sentence one. Body two. In brief"},
        // Only the first heading line is tried, even when a later one would qualify.
        {"second heading not tried",
         "Summary: Patch now.\n\nHighlights: the attackers stole many records from the bank.\n\nClosing words here.",
         "Highlights: the attackers stole many records from the bank. Closing words here. Summary: Patch now."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary_of(c.text), c.expected);
    }
}

TEST(SummarizeGeneralPath, DropsNoiseLines)
{
    struct Case {
        const char* line;
        bool dropped;
    };
    const Case cases[] = {
        {"By Jane Doe", true},
        {"by José Müller", true},
        {"12 March 2024", true},
        {"March 12, 2024 at noon", true},
        {"10:30 am UTC", true},
        {"Minute Read", true},
        {"Table of   Contents", true},
        {"Authors", true},
        {"Share this", true},
        {"Twitter", true},
        {"Email:", true},
        {"***", true},
        {"Editor\u2019s note: this story was updated", true},
        {"Updated: yesterday", true},
        {"Learn more", true},
        {"Talk to a ChromeOS expert", true},
        {"Please share with friends", true},
        {"abc", true},
        {"3 minute read", false},
        {"Please share this report with your whole security team today", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = "Lead paragraph sentence stands here.\n\n" + std::string(c.line) +
                                 "\n\nClosing paragraph sentence is here.";
        const std::string summary = summary_of(text);
        EXPECT_EQ(summary.find(c.line) == std::string::npos, c.dropped) << summary;
    }
}

TEST(SummarizeGeneralPath, RemovesLeadingTitleBylineAndDate)
{
    struct Case {
        const char* name;
        std::string title;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"title in other letter case", "Big Breach Hits Retailer",
         "BIG BREACH HITS RETAILER Attackers stole data.\n\nSecond paragraph is here.",
         "Second paragraph is here. Attackers stole data."},
        {"title not at the start stays", "Big Breach",
         "Reports say Big Breach. Then more.\n\nAnother paragraph here.",
         "Another paragraph here. Reports say Big Breach. Then more."},
        {"byline eats prose", "",
         "By the time the patch shipped, attackers had moved on. They left.\n\nNext paragraph here.",
         "Next paragraph here."},
        {"written-by byline with a separator", "",
         "Written by Jane Doe | The actor returned. Quickly.\n\nNext paragraph here.",
         "Next paragraph here. The actor returned. Quickly."},
        {"numeric date with section and download tail", "",
         "12/05/2024 - in Research - Download The actor returned. Later.\n\nNext paragraph here.",
         "Next paragraph here. The actor returned. Later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary_of(c.text, c.title), c.expected);
    }
}

TEST(SummarizeGeneralPath, PicksLeadSentencesAndDropsTheFirst)
{
    std::string ten;
    std::string expected;
    for (int i = 1; i <= 10; ++i) {
        ten += "Lead " + std::to_string(i) + " sentence. Tail " + std::to_string(i) + " sentence.\n\n";
        if (i >= 2 && i <= 8) {
            expected += (expected.empty() ? "" : " ") + std::string("Lead ") + std::to_string(i) + " sentence.";
        }
    }
    EXPECT_EQ(summary_of(ten), expected);
    EXPECT_EQ(summary_of(""), "");
    EXPECT_EQ(summary_of("", "Any title"), "");
    EXPECT_EQ(summary_of("***\n---\nShare"), "");
}

TEST(SummarizeGeneralPath, TopUpFromTheStartAndRepeatsLeftOutOfTheFinalList)
{
    struct Case {
        const char* name;
        std::string title;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        // S1 S2 S3 topped up with S1 S2, the first dropped: S2 S3 S1 S2, and the repeated S2 goes.
        {"three one-sentence paragraphs", "", "Sentence one here.\n\nSentence two here.\n\nSentence three here.",
         "Sentence two here. Sentence three here. Sentence one here."},
        // One paragraph: its lead is picked, the top-up repeats it, and only the pick is dropped.
        {"one paragraph keeps its lead", "Big Breach Hits Retailer",
         "Attackers stole data. They sold it online. Police were called. Stores closed. Customers were notified. "
         "Banks reacted.",
         "Attackers stole data. They sold it online. Police were called. Stores closed."},
        {"a longer paragraph and a short one", "", "Alpha one. Alpha two. Alpha three.\n\nBeta one here.",
         "Beta one here. Alpha one. Alpha two. Alpha three."},
        // Five paragraphs need no top-up: the first lead is dropped, the rest stay in order.
        {"five paragraphs", "", "P1 lead.\n\nP2 lead.\n\nP3 lead.\n\nP2 lead.\n\nP5 lead.",
         "P2 lead. P3 lead. P5 lead."},
        // A pick without a closing mark joins the next one when the picks are split again, so
        // the comparison of sentences misses its repeat: such a summary is made as caseless text's
        // is, each paragraph a sentence of its own, and holds each once.
        {"two paragraphs without marks", "",
         "Patch roundup for gateways\n\nVendor ships fixes for the gateway flaw this week",
         "Vendor ships fixes for the gateway flaw this week Patch roundup for gateways"},
        {"a heading written twice", "", "Critical flaw in VPN gateways\n\nCritical flaw in VPN gateways",
         "Critical flaw in VPN gateways"},
        {"one sentence and a lower-case word", "", "Attackers exploited the flaw at several banks. advertisement",
         "Attackers exploited the flaw at several banks. advertisement"},
        // A lead that starts with a bracket is no new sentence after the mark before it.
        {"a lead in brackets", "", "(BETA) The tool adds a peer.\n\nFor an example, see below.",
         "For an example, see below. (BETA) The tool adds a peer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary_of(c.text, c.title), c.expected);
    }
}

TEST(SummarizeGeneralPath, CaselessTextEndsSentencesAtParagraphBreaksAndNeverRepeats)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Thai words without marks; Chinese sentences closed by the ideographic full stop.
    const std::string th1 =
        "\u0E19\u0E31\u0E01\u0E27\u0E34\u0E08\u0E31\u0E22 \u0E1E\u0E1A\u0E41\u0E04\u0E21\u0E40\u0E1B\u0E0D";
    const std::string th2 =
        "\u0E1C\u0E39\u0E49\u0E42\u0E08\u0E21\u0E15\u0E35 \u0E2A\u0E48\u0E07\u0E44\u0E1F\u0E25\u0E4C";
    const std::string th3 = "\u0E1C\u0E39\u0E49\u0E14\u0E39\u0E41\u0E25\u0E23\u0E30\u0E1A\u0E1A\u0E04\u0E27\u0E23";
    const std::string zh1 = "\u7814\u7A76\u4EBA\u5458\u53D1\u73B0\u4E86\u653B\u51FB\u3002";
    const std::string zh2 = "\u653B\u51FB\u8005\u53D1\u9001\u4E86\u53D1\u7968\u3002";
    const std::string zh3 = "\u9632\u5FA1\u8005\u5E94\u5C01\u9501\u57DF\u540D\u3002";
    const std::string heading = "\u80CC\u666F\u8D44\u6599";
    const std::string ko1 = "\uC5F0\uAD6C\uC9C4\uC774 \uACF5\uACA9\uC744 \uBC1C\uACAC\uD588\uB2E4.";
    const std::string ko2 = "\uACF5\uACA9\uC790\uB294 \uBB38\uC790\uB97C \uBCF4\uB0C8\uB2E4.";
    const std::string ko3 = "\uC740\uD589\uC740 \uB3C4\uBA54\uC778\uC744 \uB9C9\uC558\uB2E4.";
    const std::string ko1b = "\uD53C\uD574\uB294 \uCEE4\uC9C0\uACE0 \uC788\uB2E4.";
    const std::string ko2b = "\uC804\uBB38\uAC00\uB294 \uC2E0\uACE0\uB97C \uAD8C\uD55C\uB2E4.";
    const std::string ko3b = "\uACBD\uCC30\uC774 \uC218\uC0AC\uD55C\uB2E4.";
    const Case cases[] = {
        // As "three one-sentence paragraphs" in Latin script: S2 S3 S1, each paragraph once.
        {"paragraphs without marks", th1 + "\n\n" + th2 + "\n\n" + th3, th2 + " " + th3 + " " + th1},
        // One paragraph of three sentences: all of it, no longer than the text.
        {"one paragraph", zh1 + zh2 + zh3, zh1 + zh2 + zh3},
        // Six leads need no top-up; the first is dropped.
        {"six paragraphs", zh1 + "\n\n" + zh2 + "\n\n" + zh3 + "\n\n" + th1 + "\n\n" + th2 + "\n\n" + th3,
         zh2 + zh3 + th1 + " " + th2 + " " + th3},
        // A heading without a mark is a sentence of its own, not joined to the next one.
        {"unmarked heading", heading + "\n\n" + zh1 + zh2 + "\n\n" + zh3, zh1 + zh3 + heading},
        // A lead ending with a colon is its whole paragraph: its second line is not added again.
        {"colon", zh1 + "\n\n" + th1 + "\n" + th2 + ":", th1 + "\n" + th2 + ": " + zh1},
        // Korean ends a sentence at "." and a blank: the lead and the top-up are sentences.
        {"Korean full stops", ko1 + " " + ko2 + " " + ko3 + " " + ko1b + " " + ko2b + " " + ko3b,
         ko1 + " " + ko2 + " " + ko3 + " " + ko1b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary_of(c.text), c.expected);
        EXPECT_LE(c.expected.size(), c.text.size());
    }
}

TEST(SummarizeGeneralPath, ALeadSentenceThatEndsWithAColonShowsItsLinesOnce)
{
    // A lead that ends with a colon is its whole paragraph, so its extension by the second
    // line would repeat that line: the summary is made without it, each paragraph once.
    EXPECT_EQ(summary_of("Opening words of the text.\n\nResearchers listed the affected products\nas follows:"),
              "Researchers listed the affected products\nas follows: Opening words of the text.");
    // "1." ends the lead, which no longer ends with a colon: nothing is added.
    EXPECT_EQ(summary_of("Opening words of the text.\n\nAffected products:\n1. Router X100"),
              "Affected products:\n1. Opening words of the text. Router X100");
    EXPECT_EQ(summary_of("Opening words of the text.\n\nVendors named these\n\u2022 12) Router X100 series:"),
              "Vendors named these\n\u2022 12) Router X100 series: Opening words of the text.");
}

TEST(SummarizeGeneralPath, CutsOnACharacterBoundary)
{
    SummaryOptions options = SUMMARY_OPTIONS;
    options.max_bytes = 19;
    // The two-byte character of "abé" takes bytes 19 and 20 of the summary.
    const std::string text = "First sentence.\n\nSecond sentence abé more.";
    const std::string summary = summarize("", text, options);
    EXPECT_EQ(summary, "Second sentence ab");
    options.max_bytes = 20;
    EXPECT_EQ(summarize("", text, options), "Second sentence ab\u00E9");
}

TEST(SummaryOrFallback, KeepsAGivenSummaryEvenWhenEmpty)
{
    EXPECT_EQ(summary_or_fallback(std::string(), "t", "One here. Two here.", SUMMARY_OPTIONS), "");
    EXPECT_EQ(summary_or_fallback(std::string("given"), "t", "x", SUMMARY_OPTIONS), "given");
    EXPECT_EQ(summary_or_fallback(std::nullopt, "t", "One here.\n\nTwo here.", SUMMARY_OPTIONS), "Two here. One here.");
}

} // namespace
} // namespace vorna::summarizer
