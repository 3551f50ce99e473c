/*
 * Checks each publisher-specific cleaner in the summarizer against stored fixture pages and
 * against small table-driven cases. Every test feeds raw text or HTML into one cleaner and
 * compares the exact returned string, so kept lines, separators and cut points are all pinned
 * down. Fixture files are read through a local helper that also flags an empty read, so a missing
 * file fails loudly instead of being compared as empty output. Table cases run under SCOPED_TRACE,
 * which attaches the case name to any failure raised in that loop iteration.
 */
#include "summarizer/publisher_cleaners.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/text_builders.h"

namespace vorna::summarizer {
namespace {

using testing::numbered_words;

// Reads a file from the summarizer fixture folder. When the read yields nothing, the EXPECT_FALSE
// records a failure naming the file, but the empty text is still returned so the calling test goes
// on.
std::string fixture(const std::string& name)
{
    const std::string text = testing::read_file(testing::fixtures_dir() / "summarizer" / name);
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

TEST(CleanNewsArticle, StripsTheSiteFurniture)
{
    // The headline, date and body lines that survive are joined by single newlines, so editing the
    // fixture file means editing this expectation too.
    EXPECT_EQ(clean_news_article(fixture("news_article.txt")),
              "Ransomware gang hits hospital chain\nMarch 4, 2024\n"
              "The ransomware gang behind the attack claimed it stole patient records from the chain.\n"
              "Jane Doe reports that attackers returned a week later.\n"
              "Hospital officials said systems were restored on Friday.\nCVE-2024-1234 patched");
}

TEST(CleanNewsArticle, HandlesBylinesMarkersAndRepeats)
{
    // One rule per case: a name for the trace, the input text and the exact expected output.
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // After a lone By line, the next line is treated as a byline name and dropped. A line holding
    // that name twice is dropped, while a line that only starts with it stays, and the second case
    // shows the name is matched regardless of case. Markers such as Read More cut only in their
    // capitalised form, and the earliest one wins. Equal lines stay when a kept line separates
    // them, but collapse when only dropped lines do. A short line survives only if it starts with
    // a capital, which may be non-ASCII.
    const Case cases[] = {
        {"byline name repeated in a line",
         "By\nJane Doe\nJane Doe reports that attackers returned\nJane Doe Jane Doe wrote this",
         "Jane Doe reports that attackers returned"},
        {"byline name compared without case", "by\nJane  Roe\nJANE  ROE\nFour words stay here", "Four words stay here"},
        {"lower-case marker does not cut", "First line is here now\ntop stories below the fold",
         "First line is here now\ntop stories below the fold"},
        {"earliest marker cuts", "Keep this line here\nRead More\nMore Like This\nGone line here", "Keep this line here"},
        {"equal lines apart both stay", "Same line of text\nOther line of text\nSame line of text",
         "Same line of text\nOther line of text\nSame line of text"},
        {"equal lines with dropped lines between collapse", "Same line of text\nTwitter\n\nSame line of text",
         "Same line of text"},
        {"short lines need a capital", "ok then\nÉté noted", "Été noted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_news_article(c.text), c.expected);
    }
}

TEST(ExtractLeadParagraph, TakesTheDatelineOrTheRichestParagraph)
{
    // The fixture has a dateline paragraph, so its sentence is returned with the date removed.
    EXPECT_EQ(extract_lead_paragraph(fixture("lab_blog.txt")),
              "The GhostLoader campaign resumed with new lures aimed at logistics firms.");
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A leading date is removed, in day-month-year or month-day-year form, and so is a
    // reading-time phrase, but only when it follows the date directly: 5 minute read stays because
    // a number stands between. Without a dateline, the paragraph with the most content wins, and
    // among equals the later one. A Tags: paragraph survives only with a blank after the colon,
    // and a one-word title paragraph is dropped. Pure noise comes back only tidied. No-break
    // spaces and runs of blanks become single spaces. A date with nothing after it dates nothing.
    const Case cases[] = {
        {"leading day-month-year and reading time removed",
         "Intro words of the post here\n\n12 March 2024 minute read Attackers used a loader.",
         "Attackers used a loader."},
        {"reading time must follow the date directly", "12 March 2024 5 minute read Attackers used it.",
         "5 minute read Attackers used it."},
        {"richest paragraph, the last of equals", "abc def ghi jkl\n\nxyz uvw rst opq", "xyz uvw rst opq"},
        {"tags with a blank after the colon stay",
         "Tags:malware family names listed everywhere again\n\nTags: malware family names listed\n\nAnalysis\n\nShort "
         "one",
         "Tags: malware family names listed"},
        {"a one-word title line is dropped, four words stay", "Analysis\n\nAnalysis of the campaign",
         "Analysis of the campaign"},
        {"only noise comes back tidied", "Posted on 5 May\nAnalysis", "Posted on 5 May\nAnalysis"},
        {"no-break spaces and blank runs", "On\u00A0Mar 5, 2024  we   saw it", "we saw it"},
        {"leading month-day-year removed from the dateline",
         "Intro words of the post here\n\nSep 12, 2023 Attackers used a new loader against banks in several countries.",
         "Attackers used a new loader against banks in several countries."},
        {"dateline date on a line of its own", "Intro words of the post here\n\nSep 12, 2023\nAttackers used a loader.",
         "Attackers used a loader."},
        {"dateline date as a paragraph of its own",
         "Intro words of the post here\n\nSep 12, 2023\n\nAttackers used a loader.\n\nA later and much longer "
         "paragraph.",
         "Attackers used a loader."},
        {"a date alone at the end dates nothing", "Intro words of the post here\n\nSep 12, 2023",
         "Intro words of the post here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_lead_paragraph(c.text), c.expected);
    }
}

TEST(CleanThreatReportPage, KeepsThreeParagraphsFromTheFirstThreatDescription)
{
    // The expected result is the three paragraphs that start at the fixture's first threat
    // description, joined by blank lines.
    const std::string fortiguard =
        "FortiGuard Labs observed a botnet that spreads through unpatched routers and cameras in many regions.";
    const std::string malware =
        "The malware installs a persistence script at boot and hides its process name from casual inspection.";
    const std::string operators = "Operators rotate their command servers every few days to avoid blocking.";
    EXPECT_EQ(clean_threat_report_page(fixture("threat_report.html")),
              fortiguard + "\n\n" + malware + "\n\n" + operators);
}

TEST(CleanThreatReportPage, FiltersParagraphs)
{
    // Eleven helper words plus a threat word give a paragraph that counts as a threat description;
    // it is used only to build the oversized paragraph below.
    const std::string threat = numbered_words(11) + " attack.";
    struct Case {
        const char* name;
        std::string html;
        std::string expected;
    };
    // The first case starts at the paragraph that says exploit, so exploitation and vulnerability
    // do not count as threat words. A bar character alone does not get a paragraph dropped. A
    // short title-cased paragraph is dropped while a sentence with the same words is kept. With no
    // threat paragraph, output starts at the first kept paragraph. Lines that look like script or
    // tag-loader text are removed, and if nothing survives the result is empty.
    const Case cases[] = {
        {"vulnerability is no threat word but exploit is",
         "<p>The vulnerability allows exploitation by many remote users of the product line.</p>"
         "<p>Attackers exploit the flaw in many devices across several countries this month.</p>",
         "Attackers exploit the flaw in many devices across several countries this month."},
        {"bar without twenty stays", "<p>Version 1 | build 7 was released.</p>", "Version 1 | build 7 was released."},
        {"heading-shaped paragraph dropped, a sentence kept",
         "<p>Technical Analysis</p><p>Technical analysis follows.</p>", "Technical analysis follows."},
        {"no threat paragraph starts at the first kept", "<p>One small note.</p><p>Two small notes.</p>",
         "One small note.\n\nTwo small notes."},
        {"nothing kept", "<p>Subscribe</p><p>Read more</p>", ""},
        {"script words", "<p>Call function (x) now.</p><p>Loaded by google tags.</p><p>Kept text.</p>",
         "Kept text."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_threat_report_page(c.html), c.expected);
    }
    // Paragraphs are added only while the result is shorter than 1800 bytes.
    const std::string big = std::string(1790, 'x') + " " + threat;
    // 1790 x's plus a blank and the threat sentence already pass 1800 bytes, so neither later
    // paragraph is appended.
    EXPECT_EQ(clean_threat_report_page("<p>" + big + "</p><p>Second.</p><p>Third.</p>"), big);
}

TEST(CleanVulnerabilityBlog, StartsAtATechnicalParagraphAfterTheOpening)
{
    // The three expected paragraphs begin at the fixture's first technical paragraph after its
    // opening.
    const std::string heap = "The heap overflow happens when the parser trusts a length field taken from the file header.";
    const std::string shape = "An attacker can shape the heap so that the overflow overwrites a function pointer nearby.";
    const std::string fixed = "The vendor fixed the issue in the March update after our report.";
    EXPECT_EQ(clean_vulnerability_blog(fixture("vulnerability_blog.html")), heap + "\n\n" + shape + "\n\n" + fixed);
}

TEST(CleanVulnerabilityBlog, SkipsThirtyFivePercentOrFallsBackToTheMiddle)
{
    // Builds count paragraphs that differ only by index, with the heap topic at technical_at;
    // passing -1 makes every paragraph plain.
    const auto page = [](int count, int technical_at) {
        std::string html;
        for (int i = 0; i < count; ++i) {
            const std::string topic = i == technical_at ? "heap" : "plain";
            html += "<p>Paragraph " + std::to_string(i) + " talks about the " + topic + " side of things at length.</p>";
        }
        return html;
    };
    // The same paragraph text without tags, as the cleaner returns it.
    const auto paragraph = [](int i, const std::string& topic) {
        return "Paragraph " + std::to_string(i) + " talks about the " + topic + " side of things at length.";
    };
    // Ten paragraphs skip four (3.5 rounds up): a technical third paragraph is not a start.
    EXPECT_EQ(clean_vulnerability_blog(page(10, 3)), paragraph(5, "plain") + "\n\n" + paragraph(6, "plain") + "\n\n" +
                                                         paragraph(7, "plain"));
    // Here the technical paragraph sits at index 4, the first one after the four skipped, so it
    // starts the result. In the fallback cases the start is count/2: 5 for ten paragraphs and 3
    // for seven.
    EXPECT_EQ(clean_vulnerability_blog(page(10, 4)), paragraph(4, "heap") + "\n\n" + paragraph(5, "plain") + "\n\n" +
                                                         paragraph(6, "plain"));
    // Seven paragraphs with the technical one among the first 35 percent: the middle three.
    EXPECT_EQ(clean_vulnerability_blog(page(7, 1)), paragraph(3, "plain") + "\n\n" + paragraph(4, "plain") + "\n\n" +
                                                        paragraph(5, "plain"));
    // A single plain paragraph is returned alone instead of nothing.
    EXPECT_EQ(clean_vulnerability_blog(page(1, -1)), paragraph(0, "plain"));
    // A privacy banner counts as boilerplate, so nothing is left.
    EXPECT_EQ(clean_vulnerability_blog("<p>We value your privacy</p>"), "");
    // The upper-case copy is dropped as a duplicate, so the duplicate check ignores case.
    EXPECT_EQ(clean_vulnerability_blog("<p>Same text in two cases here.</p><p>SAME TEXT IN TWO CASES HERE.</p>"),
              "Same text in two cases here.");
}

TEST(SummarizeAdvisory, CollectsTheReleaseBody)
{
    // The fixture's body lines come back joined by single spaces into one run of text.
    EXPECT_EQ(summarize_advisory(fixture("agency_advisory.txt")),
              "WASHINGTON \u2013 The agency announced new guidance today for operators of edge devices. The U.S. agency "
              "said attackers target old devices. It urged owners to patch! Owners should replace unsupported models. "
              "Logs must be kept.");
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Eight one-word sentences, so the next case can show the output closing at the end of the
    // sixth.
    const std::string eight = "One. Two. Three. Four. Five. Six. Seven. Eight.";
    // Without a body marker, the body starts at the second line. Related Topics and Tags and
    // labels do not stop collection, but a bare Tags line, an About heading, Key Recommendations
    // and a notification line do. The dot inside U.S. does not end a sentence. When no body can be
    // found, the whole text comes back unchanged.
    const Case cases[] = {
        {"empty", "", ""},
        {"one line comes back whole", "  Only a title line  ", "Only a title line"},
        {"no marker: the body starts at the second line", "Title\nMenu\nBody starts here. It goes on.",
         "Body starts here. It goes on."},
        {"sixth sentence end closes the result", "Title\n" + eight + "\n\nLater paragraph.", "One. Two. Three. Four. Five. Six."},
        {"related topics is no stop text", "Released today\nFirst. \nRelated Topics\nMore.", "First. Related Topics More."},
        {"tags and labels is no stop", "Title\nBody one.\nTags and labels\nTags\nAfter.", "Body one. Tags and labels"},
        {"about the agency stops", "Title\nBody one.\n### About CISA\nAfter.", "Body one."},
        {"key recommendations stop", "Title\nBody one.\nKey Recommendations\nAfter.", "Body one."},
        {"notification stops", "Title\nBody one.\nEmail notification settings\nAfter.", "Body one."},
        {"the dot of U.S. ends nothing", "Title\nThe U.S. agency said. It acted.", "The U.S. agency said. It acted."},
        {"no body gives the whole text", "Title\nmenu\nfooter", "Title\nmenu\nfooter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summarize_advisory(c.text), c.expected);
    }
}

TEST(StripTrackerMarkup, ReturnsTheRichestLongParagraphWithoutTrackers)
{
    // Only the richest long paragraph of the fixture that is free of tracker code survives.
    EXPECT_EQ(strip_tracker_markup(fixture("vendor_blog.txt")),
              "Researchers observed a botnet that abuses a flaw in old video recorders to spread across many networks "
              "quickly, and the operators keep adding new exploits every few weeks.");
    const std::string a30 = numbered_words(30, "a");
    const std::string b30 = numbered_words(30, "b");
    // Of two thirty-word paragraphs built with different prefixes, the first is returned.
    EXPECT_EQ(strip_tracker_markup(a30 + "\n\n" + b30), a30);
    // With only short paragraphs, the later one comes back here.
    EXPECT_EQ(strip_tracker_markup("abc\n\nxyz"), "xyz");
    // Text made only of tracker code comes back whole instead of empty.
    EXPECT_EQ(strip_tracker_markup("window.dataLayer = window.dataLayer || [];\nBOOMR.init()"),
              "window.dataLayer = window.dataLayer || [];\nBOOMR.init()");
    EXPECT_EQ(strip_tracker_markup(std::string(41, '-')), std::string(41, '-'));
    // Whitespace-only input gives an empty string.
    EXPECT_EQ(strip_tracker_markup("  \n \t "), "");
    // The longer paragraph mentions window.location and is rejected as tracker code, so the
    // 20-word paragraph wins.
    EXPECT_EQ(strip_tracker_markup("Uses window.location " + numbered_words(25, "a") + "\n\n" + numbered_words(20, "b")), numbered_words(20, "b"));
}

TEST(CleanDetectionVendorBlog, ReturnsTheFirstProseParagraph)
{
    EXPECT_EQ(clean_detection_vendor_blog(fixture("detection_vendor.txt")),
              "A new malware loader spreads through fake browser updates. It drops an infostealer that collects saved "
              "passwords and session tokens from the browser.");
    // Seventeen helper words plus a full stop and two more words make 19; eighteen make 20, which
    // is the least that qualifies.
    const std::string w19 = numbered_words(17) + ". x y";
    const std::string w20 = numbered_words(18) + ". x y";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A qualifying paragraph needs at least 20 words, a full stop with a blank after it inside the
    // paragraph, at most three braces and at most five semicolons. When none qualifies, the input
    // comes back unchanged, and blank input gives an empty string.
    const Case cases[] = {
        {"19 words never qualify", w19 + "\n\nTail", w19 + "\n\nTail"},
        {"20 words qualify", w20 + "\n\nTail", w20},
        {"one sentence without a full stop and a blank", numbered_words(25) + ".\n\nTail", numbered_words(25) + ".\n\nTail"},
        {"four braces rejected", numbered_words(20) + ". {{ }}\n\nTail", numbered_words(20) + ". {{ }}\n\nTail"},
        {"three braces and five semicolons allowed", numbered_words(20) + ". {{} ;;;;;", numbered_words(20) + ". {{} ;;;;;"},
        {"six semicolons rejected", numbered_words(20) + ". ;;;;;;\n\nTail", numbered_words(20) + ". ;;;;;;\n\nTail"},
        {"no paragraph", " \n \n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_detection_vendor_blog(c.text), c.expected);
    }
    // The qualifying paragraph runs far past 2000 bytes and contains a two-byte character. The
    // result must be a byte prefix of the input no longer than 2000 bytes, and either 2000 or 1999
    // long, which allows the cut to step back one byte.
    const std::string long_answer = numbered_words(20) + ". " + std::string(1977, 'x') + "\u00E9" + std::string(500, 'y');
    const std::string cut = clean_detection_vendor_blog(long_answer);
    EXPECT_LE(cut.size(), 2000U);
    EXPECT_EQ(cut, long_answer.substr(0, cut.size()));
    EXPECT_EQ(cut.size() == 2000U || cut.size() == 1999U, true);
}

} // namespace
} // namespace vorna::summarizer
