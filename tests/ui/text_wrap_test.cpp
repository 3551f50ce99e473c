/*
 * Checks wrap_text against a monospace measure: lines break at the last blank that fits, overlong
 * words are cut between characters, existing breaks stay, and a long text loses no word.
 */
#include "core/text_wrap.h"

#include <gtest/gtest.h>

namespace vorna::ui {
namespace {

/// One unit per character, as in a monospace face.
float characters(std::string_view text)
{
    float width = 0.0F;
    for (const unsigned char c : text) {
        // Counts only bytes that don't begin with the bits 10, the UTF-8 continuation pattern, so
        // each encoded character adds one unit and the two-byte é counts once.
        if ((c & 0xC0U) != 0x80U) {
            width += 1.0F;
        }
    }
    return width;
}

TEST(TextWrap, BreaksLongLinesForTheViewsWidth)
{
    struct Case {
        std::string name;
        std::string text;
        float width;
        std::string expected;
    };
    // Worked case: at width 9, "one two" measures 7 and adding " three" would reach 13, so the
    // line breaks there; "three four" measures 10, so "four" moves down too. Width 0 means no
    // wrapping, while 0.5 still gives each character a line of its own.
    const std::vector<Case> cases = {
        {"fits", "short line", 20, "short line"},
        {"at the last blank that fits", "one two three four", 9, "one two\nthree\nfour"},
        {"blanks at a break are dropped", "one    two", 5, "one\ntwo"},
        {"existing breaks and empty lines stay", "a b\n\nc d e f", 3, "a b\n\nc d\ne f"},
        {"indentation of a fitting line stays", "  - item", 10, "  - item"},
        {"a word wider than the view is cut", "see https://example.org/a/very/long/path now", 12,
         "see\nhttps://exam\nple.org/a/ve\nry/long/path\nnow"},
        {"characters are never split", "\u00E9\u00E9\u00E9\u00E9\u00E9", 2, "\u00E9\u00E9\n\u00E9\u00E9\n\u00E9"},
        {"a view narrower than one character still shows each", "abc", 0.5F, "a\nb\nc"},
        {"no width leaves the text alone", "one two", 0, "one two"},
        {"a final line break stays", "one two\n", 3, "one\ntwo\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrap_text(c.text, c.width, characters), c.expected);
    }
}

TEST(TextWrap, ALongSummaryKeepsEveryWord)
{
    std::string summary;
    for (int i = 0; i < 40; ++i) {
        summary += "word" + std::to_string(i) + " ";
    }
    // The summary ends in a blank, so rejoining with blanks in place of breaks matches it only if
    // each break replaced exactly one blank and the final blank stayed.
    const auto wrapped = wrap_text(summary, 95, characters);

    std::string rejoined = wrapped;
    for (auto& c : rejoined) {
        if (c == '\n') {
            c = ' ';
        }
    }
    EXPECT_EQ(rejoined, summary);
    std::size_t start = 0;
    while (start < wrapped.size()) {
        // find gives npos on the last line; min clamps it to the text's end, and start then passes
        // the end, which stops the loop.
        const auto end = std::min(wrapped.find('\n', start), wrapped.size());
        EXPECT_LE(end - start, 95U);
        start = end + 1;
    }
}

} // namespace
} // namespace vorna::ui
