/*
 * Checks extract_main_text on small HTML pages and normalize_for_compare on single strings. The
 * cases pin down which element serves as the content root, which blocks under it yield text and
 * how they are joined, and the byte and word thresholds that drop short lines and lead-in blocks.
 * They also cover the removal of repeated blocks and of a doubled lead sentence, and that deeply
 * nested or malformed input still returns a result.
 */
#include "summarizer/main_text.h"

#include <string>

#include <gtest/gtest.h>

namespace vorna::summarizer {
namespace {

// Both lines clear the 40-byte block limit, so whether each appears in an expected result depends
// only on where the markup places it.
const std::string PROSE_A = "Researchers found a new loader that targets regional banks in Europe.";
const std::string PROSE_B = "The operators reused infrastructure from an older campaign last spring.";

TEST(ExtractMainText, ChoosesTheRootAndItsBlocks)
{
    struct Case {
        const char* name;
        std::string html;
        std::string expected;
    };
    // An article wins over an earlier main, and text sitting directly in the root outside any
    // block is ignored. A br joins its neighbours with no blank. The 39-byte block is dropped
    // while the 40-byte one stays. A block that matches an earlier one after normalising is
    // dropped, and the first keeps its double space.
    const Case cases[] = {
        {"article before main", "<main><p>" + PROSE_B + "</p></main><article><p>" + PROSE_A + "</p></article>", PROSE_A},
        {"content class when neither article nor main",
         "<div class=\"sidebar\"><p>" + PROSE_B + "</p></div><div class=\"entry-content\"><p>" + PROSE_A + "</p></div>",
         PROSE_A},
        {"body as the last resort", "<body><p>" + PROSE_A + "</p></body>", PROSE_A},
        {"root text outside blocks is not used", "<article>" + PROSE_A + " <b>" + PROSE_B + "</b></article>", ""},
        {"pieces split by a line break meet without a blank",
         "<article><p>Researchers found the flaw,<br>and the vendor shipped a fix on Monday.</p></article>",
         "Researchers found the flaw,and the vendor shipped a fix on Monday."},
        {"39-byte block dropped, 40-byte block kept",
         "<article><p>aaaa bbbb cccc dddd eeee ffff gggg hhhh</p><p>aaaa bbbb cccc dddd eeee ffff gggg hhhhh</p></article>",
         "aaaa bbbb cccc dddd eeee ffff gggg hhhhh"},
        {"repeated block after normalising",
         "<article><p>Breaking  News about X and Y happened today.</p><p>breaking news about x and y happened "
         "today.</p></article>",
         "Breaking  News about X and Y happened today."},
        {"script and navigation only",
         "<body><div><script>window.dataLayer = window.dataLayer || [];</script></div><li>Home</li><li>About us</li></body>",
         ""},
        {"a div holding a paragraph yields only its nested blocks",
         "<article><div><h2>" + PROSE_B + "</h2><p>" + PROSE_A + "</p></div></article>", PROSE_A},
        {"no-break spaces become blanks",
         "<article><p>Researchers\u00A0found a new loader that targets regional banks.</p></article>",
         "Researchers found a new loader that targets regional banks."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_main_text(c.html), c.expected);
    }
}

TEST(ExtractMainText, DropsNoiseAndShortLines)
{
    const std::string sixty_bytes_two_words = std::string(30, 'a') + " " + std::string(29, 'b');
    // The paragraph is split into lines, and only PROSE_A and the sixty-byte two-word line are
    // expected to survive, joined by a single blank. The link text, the script and stylesheet
    // lines and the lone closing brace are all dropped.
    const std::string html = "<article><p>Read more\nwindow.dataLayer = window.dataLayer || [];\n.hero { color: red }\n};\n" +
                             PROSE_A + "\n" + sixty_bytes_two_words + "</p></article>";
    EXPECT_EQ(extract_main_text(html), PROSE_A + " " + sixty_bytes_two_words);
}

TEST(ExtractMainText, StartsAtTheFirstBlockOfSevenWords)
{
    const std::string four = "<p>" + std::string("Four words here now and padding") + "</p>";
    const auto block = [](const std::string& words) { return "<p>" + words + "</p>"; };
    const std::string b4 = "Alpha beta gamma deltaepsilonzetaetathetaiota";          // 4 words
    const std::string b5 = "Alpha beta gamma delta epsilonzetaetathetaiotakappa";   // 5 words
    const std::string b9 = "One two three four five six seven eight nine words";   // 10 words
    // b9 has ten words, so the two shorter blocks before it are skipped. In the next call no block
    // reaches seven words, so both blocks are kept, separated by a blank line.
    EXPECT_EQ(extract_main_text("<article>" + block(b4) + block(b5) + block(b9) + "</article>"), b9);
    EXPECT_EQ(extract_main_text("<article>" + block(b4) + block(b5) + "</article>"), b4 + "\n\n" + b5);
    (void)four;
}

TEST(ExtractMainText, RemovesADoubledLeadSentence)
{
    const std::string first = "Attackers hit three regional banks this week.";
    // The first block repeats the opening sentence of the second, so only the second block is
    // kept. The single-sentence case shows that a text with one full stop is left whole.
    EXPECT_EQ(extract_main_text("<article><p>" + first + "</p><p>" + first + " Losses grew by millions.</p></article>"),
              first + " Losses grew by millions.");
    const std::string single = "A single sentence without any second mark in it";
    EXPECT_EQ(extract_main_text("<article><p>" + single + ".</p></article>"), single + ".");
}

TEST(ExtractMainText, NestedBlocksEachCount)
{
    // A list item inside a list item, and the paragraphs of a list item, each give a block of
    // their own, and the entry around them only its own words: each entry is stored once. A div
    // inside a div gives its text once.
    EXPECT_EQ(
        extract_main_text("<article><ul><li>" + PROSE_A + "<ul><li>" + PROSE_B + "</li></ul></li></ul></article>"),
        PROSE_A + "\n\n" + PROSE_B);
    // The two paragraphs of one list item and the paragraph of the next give three blocks in
    // document order. The final "Again." keeps the repeated PROSE_B from counting as a duplicate.
    EXPECT_EQ(extract_main_text("<article><div class=\"body markup\"><ul><li><p>" + PROSE_A + "</p><p>" + PROSE_B +
                                "</p></li><li>\n<p>" + PROSE_B + " Again.</p>\n</li></ul></div></article>"),
              PROSE_A + "\n\n" + PROSE_B + "\n\n" + PROSE_B + " Again.");
    // Three nested divs with no paragraph inside give their text once, not once per level.
    EXPECT_EQ(extract_main_text("<article><div><div><div>" + PROSE_A + "</div></div></div></article>"), PROSE_A);
}

TEST(NormalizeForCompare, TrimsLowerCasesAndJoinsWords)
{
    // The no-break space, newline and tab collapse into single blanks, the outer blanks are
    // trimmed, and the accented capital is lower-cased like an ASCII letter.
    EXPECT_EQ(normalize_for_compare("  Breaking\u00A0 NEWS\n\tÉté "), "breaking news été");
    EXPECT_EQ(normalize_for_compare(""), "");
}

TEST(ExtractMainText, HostilePagesComplete)
{
    std::string deep;
    // A hundred thousand unclosed divs around the prose must still yield exactly PROSE_A.
    for (int i = 0; i < 100000; ++i) {
        deep += "<div>";
    }
    deep += PROSE_A;
    EXPECT_EQ(extract_main_text(deep), PROSE_A);

    std::string deep_lists = "<article>";
    // Each level opens a list and an item that starts with its number, giving 100000 nested items;
    // the result only has to be non-empty.
    for (int i = 0; i < 100000; ++i) {
        deep_lists += "<ul><li>" + std::to_string(i) + " ";
    }
    deep_lists += PROSE_A;
    EXPECT_FALSE(extract_main_text(deep_lists).empty());

    std::string big_nested = "<article>";
    for (int i = 0; i < 1000; ++i) {
        big_nested += "<div>";
    }
    // Twenty thousand copies of PROSE_A plus a blank come to about 1.4 MB under a thousand divs,
    // which tests input size rather than depth.
    for (int i = 0; i < 20000; ++i) {
        big_nested += PROSE_A + " ";
    }
    EXPECT_FALSE(extract_main_text(big_nested).empty());

    // Broken tags and the bytes FF FE, which are not valid UTF-8, must produce an empty string
    // rather than a failure.
    EXPECT_EQ(extract_main_text("<<<>>><p <div class=\"entry-content\" <p>\xFF\xFE"), "");
}

} // namespace
} // namespace vorna::summarizer
