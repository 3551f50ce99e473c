/*
 * Tests the Unicode text helpers. These cover trimming and blank checks by the White_Space
 * property, full lower-casing beside ASCII-only case handling, and cuts on UTF-8 character
 * boundaries. They also cover word and letter counts, character classes, line splitting and UTF-8
 * repair. A group of cases checks the two code point range tables that tell word characters from
 * word breaks.
 */
#include "platform/unicode_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorna::text {
namespace {

TEST(UnicodeText, TrimsWhiteSpaceOfEveryKind)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // White_Space covers the no-break, ideographic and em spaces and next line but not the
    // zero-width space, so the third row loses both ends and the zero-width row stays whole.
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\u00A0\u3000a b\u2003\u0085", "a b"},
        {"\u200Bx\u200B", "\u200Bx\u200B"}, // zero-width space is no White_Space
        {"\x0B\x0C" "x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim(c.input), c.expected);
    }
    // trim_start and trim_end each strip only their own side.
    EXPECT_EQ(trim_start("  a "), "a ");
    EXPECT_EQ(trim_end("  a "), "  a");
    EXPECT_TRUE(is_blank("\u00A0 \n"));
    // A period is not white space, so the text is not blank.
    EXPECT_FALSE(is_blank(" . "));
}

TEST(UnicodeText, LowerCasesWithFullMapping)
{
    EXPECT_EQ(to_lower("ABC déf"), "abc déf");
    EXPECT_EQ(to_lower("CAFÉ"), "café");
    EXPECT_EQ(to_lower("\u0130"), "i\u0307"); // İ maps to two characters
    EXPECT_EQ(to_lower("ΣΑΣ"), "σας");       // final sigma
    // Only A to Z change, so À stays as it is.
    EXPECT_EQ(ascii_lower("ÀB"), "Àb");
    EXPECT_TRUE(equals_ignore_ascii_case("TheRecord.Media", "therecord.media"));
    // The ASCII-only comparison treats É and é as different.
    EXPECT_FALSE(equals_ignore_ascii_case("É", "é"));
    // Returns the byte offset of the first match, ignoring ASCII case: <MAIN starts at offset 2.
    EXPECT_EQ(find_ignore_ascii_case("x <MAIN y", "<main"), 2U);
}

TEST(UnicodeText, CutsOnCharacterBoundaries)
{
    const std::string text = "ab\u00E9c"; // é is two bytes at offsets 2 and 3
    EXPECT_EQ(cut_to_bytes(text, 10), text);
    EXPECT_EQ(cut_to_bytes(text, 4), "ab\u00E9");
    // A limit of 3 falls inside é, so the cut backs off to the last whole character and keeps 2
    // bytes.
    EXPECT_EQ(cut_to_bytes(text, 3), "ab");
    EXPECT_EQ(cut_to_bytes(text, 0), "");
    // Each € is three bytes, so 5 bytes hold one whole €.
    EXPECT_EQ(cut_to_bytes("\u20AC\u20AC", 5), "\u20AC");
}

TEST(UnicodeText, CountsWordsLettersAndCharacters)
{
    EXPECT_EQ(word_count(""), 0U);
    // Any white space separates words, the no-break space included, giving three words.
    EXPECT_EQ(word_count(" a\u00A0b\tc\n"), 3U);
    EXPECT_EQ(split_words("x  y").size(), 2U);
    // Only letters count: a, b, é, ж and 中 make five, while digits, spaces and the underscore do
    // not.
    EXPECT_EQ(count_letters("ab 99 é ж 中 _"), 5U);
    // Counts code points, not bytes: 3 characters in 6 bytes.
    EXPECT_EQ(char_count("aé中"), 3U);
    // Collapses runs of white space to single spaces and drops both ends.
    EXPECT_EQ(join_words("  a \n b  "), "a b");
}

TEST(UnicodeText, ClassifiesCharacters)
{
    EXPECT_TRUE(is_uppercase(U'A'));
    EXPECT_TRUE(is_uppercase(U'\u00C9'));
    EXPECT_FALSE(is_uppercase(U'a'));
    EXPECT_TRUE(is_lowercase(U'\u00E9'));
    EXPECT_TRUE(is_alphabetic(U'\u4E2D'));
    EXPECT_FALSE(is_alphabetic(U'7'));
    EXPECT_TRUE(is_alphanumeric(U'7'));
    EXPECT_TRUE(is_alphanumeric(U'\u00BD')); // a number of another kind
    EXPECT_FALSE(is_alphanumeric(U'.'));
    EXPECT_TRUE(is_white_space(U'\u00A0'));
    EXPECT_FALSE(is_white_space(U'\u200B'));
}

TEST(UnicodeText, ScriptsWithoutBlanksPartWords)
{
    // Tells whether a code point lies in any of the closed ranges from first to last.
    const auto in = [](const std::vector<CodePointRange>& ranges, char32_t code_point) {
        for (const auto& range : ranges) {
            if (code_point >= range.first && code_point <= range.last) {
                return true;
            }
        }
        return false;
    };
    struct Case {
        const char* name;
        char32_t code_point;
        bool breaks; // otherwise a word character
    };
    // Each character must sit in exactly one table. Letters and marks of scripts written without
    // spaces, including the shared prolonged sound mark, are breaks. Digits of those scripts and
    // the listed letters of other scripts are word characters.
    const Case cases[] = {
        {"Han", U'\u4E0B', true},
        {"ideographic iteration mark", U'\u3005', true},
        {"Hiragana", U'\u304B', true},
        {"Katakana", U'\u30B5', true},
        {"prolonged sound mark, shared by kana", U'\u30FC', true},
        {"half-width prolonged sound mark", U'\uFF70', true},
        {"Hangul syllable", U'\uC11C', true},
        {"Thai letter", U'\u0E01', true},
        {"Thai tone mark", U'\u0E48', true},
        {"Lao letter", U'\u0E81', true},
        {"Khmer letter", U'\u1780', true},
        {"Myanmar letter", U'\u1000', true},
        {"Thai digit", U'\u0E51', false},
        {"Myanmar digit", U'\u1041', false},
        {"full-width low line", U'\uFF3F', true},
        {"full-width latin letter", U'\uFF21', false},
        {"full-width digit", U'\uFF11', false},
        {"Latin letter", U'\u00E9', false},
        {"Cyrillic letter", U'\u0436', false},
        {"Greek letter", U'\u03B1', false},
        {"Arabic-Indic digit", U'\u0661', false},
        {"underscore", U'_', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in(unspaced_script_breaks(), c.code_point), c.breaks);
        EXPECT_EQ(in(spaced_word_characters(), c.code_point), !c.breaks);
    }
    // Punctuation and blanks are no word characters; those of CJK text are breaks as well.
    for (const char32_t mark : {U'\u3000', U'\u3001', U'\u3002', U'\u300C', U'\u300D', U'\uFF01', U'\uFF08', U'\uFF09',
                                U'\uFF0C', U'\uFF1A', U'\uFF1B', U'\uFF1F', U'\uFF5E', U'\uFF61'}) {
        SCOPED_TRACE(static_cast<unsigned>(mark));
        EXPECT_TRUE(in(unspaced_script_breaks(), mark));
        EXPECT_FALSE(in(spaced_word_characters(), mark));
    }
    // Latin punctuation, the space, « and the em dash are in neither table.
    for (const char32_t other : {U'.', U' ', U'\u00AB', U'\u2014'}) {
        EXPECT_FALSE(in(unspaced_script_breaks(), other));
        EXPECT_FALSE(in(spaced_word_characters(), other));
    }
    // Arabic and Hebrew letters and marks are no word characters beside a value, their digits are.
    for (const char32_t letter : {U'\u0648', U'\u0628', U'\u064E', U'\u05D5', U'\u05D4'}) {
        SCOPED_TRACE(static_cast<unsigned>(letter));
        EXPECT_FALSE(in(unspaced_script_breaks(), letter));
        EXPECT_FALSE(in(spaced_word_characters(), letter));
    }
    // The Arabic-Indic digit is in the word table even though Arabic letters are not.
    EXPECT_TRUE(in(spaced_word_characters(), U'\u0661'));
}

TEST(UnicodeText, SplitsLines)
{
    // Splits on \n and drops a \r before it and the empty piece after a final \n, but keeps empty
    // lines in between.
    EXPECT_EQ(split_lines("a\r\nb\n\nc\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
    // A lone \r is not a line break.
    EXPECT_EQ(split_lines("a\rb"), (std::vector<std::string_view>{"a\rb"}));
    EXPECT_TRUE(split_lines("").empty());
    // Unlike split_lines, split keeps the empty piece after a trailing separator.
    EXPECT_EQ(split("a\n\nb\n\n", "\n\n"), (std::vector<std::string_view>{"a", "b", ""}));
}

TEST(UnicodeText, RepairsInvalidUtf8)
{
    EXPECT_TRUE(is_valid_utf8("plain é"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    // A lead byte cut short becomes one U+FFFD, and the next byte is decoded afresh.
    EXPECT_EQ(make_valid_utf8("a\xC3(b"), "a\uFFFD(b");
    EXPECT_EQ(make_valid_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD"); // an encoded surrogate
    EXPECT_EQ(make_valid_utf8("\xF0\x9F\x98\x80"), "\U0001F600");
    // Decodes the character ending at byte offset 3, here é at offsets 1 and 2.
    EXPECT_EQ(decode_before("a\u00E9", 3).code_point, U'\u00E9');
}

} // namespace
} // namespace vorna::text
