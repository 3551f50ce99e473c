/*
 * Tests the sentence splitter and joiner. split_sentences cuts after a full stop, question mark or
 * exclamation mark only when what follows starts a new sentence: a capital, a digit, a line break,
 * or a caseless letter after a blank. Known abbreviations, decimals and lower-case follow-ups keep
 * the text together, and ideographic marks cut with no blank needed. join_sentences puts the
 * pieces back with a single blank, except after ideographic marks. The later tests cover the
 * next_non_space helper and long inputs without whitespace.
 */
#include "summarizer/sentences.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorna::summarizer {
namespace {

using Sentences = std::vector<std::string>;

TEST(SplitSentences, CutsAtMarksThatStartANewSentence)
{
    // Each case pairs an input with the exact list of trimmed sentences expected.
    struct Case {
        const char* name;
        std::string text;
        Sentences expected;
    };
    // Empty, whitespace-only and zero-width-only input give no sentences. Inside a sentence, a
    // no-break space becomes a blank and a zero-width space vanishes. Closing brackets and quotes
    // after a mark stay with the sentence they end. A dotted abbreviation such as U.S. protects
    // only its last dot, so the first dot still cuts. A caseless letter directly after the mark,
    // or after an abbreviation, does not start a sentence, and an ASCII dot waits for a later
    // ideographic mark.
    const Case cases[] = {
        {"empty", "", {}},
        {"whitespace only", " \n\t\u00A0 ", {}},
        {"zero-width characters only", "\u200B\u200C\u200D\uFEFF", {}},
        {"no mark", "  no mark here  ", {"no mark here"}},
        {"decimal number", "It rose 3.5 percent. Then it fell.", {"It rose 3.5 percent.", "Then it fell."}},
        {"title abbreviation", "Mr. Smith arrived. He left.", {"Mr. Smith arrived.", "He left."}},
        {"Dr.", "Dr. Who came. He went.", {"Dr. Who came.", "He went."}},
        {"No.", "See No. Five now. Done.", {"See No. Five now.", "Done."}},
        {"etc.", "Files, logs etc. Were taken. Yes.", {"Files, logs etc. Were taken.", "Yes."}},
        {"e.g.", "Tools e.g. Mimikatz ran. Next.", {"Tools e.g. Mimikatz ran.", "Next."}},
        {"Prof.", "Prof. Lee spoke. Then Q&A.", {"Prof. Lee spoke.", "Then Q&A."}},
        {"closing bracket joins", "He left (again.) Then he came back.", {"He left (again.)", "Then he came back."}},
        {"closing quote joins",
         "She said \u201cstop.\u201d Then it stopped.",
         {"She said \u201cstop.\u201d", "Then it stopped."}},
        {"lower-case follow-up", "Versions a. b. c.", {"Versions a. b. c."}},
        {"line break before lower case", "Done.\nnext steps", {"Done.", "next steps"}},
        {"ellipsis", "Wait... What?", {"Wait...", "What?"}},
        {"dotted abbreviation protects only its last dot",
         "The U.S. agency said so.",
         {"The U.", "S. agency said so."}},
        {"question then lower case", "Is it? yes", {"Is it? yes"}},
        {"question then capital", "Is it? Yes", {"Is it?", "Yes"}},
        {"digit after the mark", "Step one. 2 steps follow.", {"Step one.", "2 steps follow."}},
        {"non-ASCII capital", "Fin. Élan vital.", {"Fin.", "Élan vital."}},
        {"no-break space and zero-width space", "A\u00A0b. Wo\u200Brd here.", {"A b.", "Word here."}},
        {"ideographic marks need no blank after them",
         "\u7B2C\u4E00\u53E5\u3002\u7B2C\u4E8C\uFF01\u7B2C\u4E09\uFF1F\u5C3E",
         {"\u7B2C\u4E00\u53E5\u3002", "\u7B2C\u4E8C\uFF01", "\u7B2C\u4E09\uFF1F", "\u5C3E"}},
        {"half-width ideographic full stop", "\uFF71\uFF72\uFF61\uFF73", {"\uFF71\uFF72\uFF61", "\uFF73"}},
        {"marks and closing quotes after an ideographic mark stay with it",
         "\u300C\u4E3A\u4EC0\u4E48\uFF1F\uFF01\u300D\u4ED6\u95EE\u3002\u300E\u597D\u3002\u300F",
         {"\u300C\u4E3A\u4EC0\u4E48\uFF1F\uFF01\u300D", "\u4ED6\u95EE\u3002", "\u300E\u597D\u3002\u300F"}},
        {"danda before a caseless word",
         "\u0915\u0916\u0964 \u0917\u0918\u0965 \u0919",
         {"\u0915\u0916\u0964", "\u0917\u0918\u0965", "\u0919"}},
        {"an ASCII mark before an ideographic one waits for it",
         "Windows 10.\u5FAE\u8F6F\u3002\u5C3E",
         {"Windows 10.\u5FAE\u8F6F\u3002", "\u5C3E"}},
        // Letters without case after a blank start a sentence as capitals do.
        {"Korean full stop",
         "\uD328\uCE58\uD588\uB2E4. \uACF5\uACA9\uC774\uB2E4.",
         {"\uD328\uCE58\uD588\uB2E4.", "\uACF5\uACA9\uC774\uB2E4."}},
        {"Korean question mark",
         "\uC65C\uC77C\uAE4C? \uBAA8\uB978\uB2E4.",
         {"\uC65C\uC77C\uAE4C?", "\uBAA8\uB978\uB2E4."}},
        {"Hebrew full stop and a closing quote",
         "\u05D4\u05D5\u05D0 \u05D4\u05DC\u05DA.\" \u05D4\u05D9\u05D0 \u05D1\u05D0\u05D4.",
         {"\u05D4\u05D5\u05D0 \u05D4\u05DC\u05DA.\"", "\u05D4\u05D9\u05D0 \u05D1\u05D0\u05D4."}},
        {"Arabic question mark",
         "\u0623\u064A\u0646 \u0647\u0648\u061F \u0644\u0627 \u0623\u062D\u062F. \u0646\u0639\u0645",
         {"\u0623\u064A\u0646 \u0647\u0648\u061F", "\u0644\u0627 \u0623\u062D\u062F.", "\u0646\u0639\u0645"}},
        {"Arabic full stop before a line break and a digit",
         "\u06CC\u06C1\u06D4\n\u0627\u0628\u06D4 2 \u062C\u0645\u0644\u06D2",
         {"\u06CC\u06C1\u06D4", "\u0627\u0628\u06D4", "2 \u062C\u0645\u0644\u06D2"}},
        {"caseless letter right after the mark", "\uAC00.\uB098 \u0627.\u0628", {"\uAC00.\uB098 \u0627.\u0628"}},
        {"abbreviation before a caseless word", "Dr. \uAE40 \uC2A4\uBBF8\uC2A4", {"Dr. \uAE40 \uC2A4\uBBF8\uC2A4"}},
        // Chinese, Japanese, Thai and Hindi end sentences at their own marks or not at all; a
        // "." there follows a Latin word or an abbreviation.
        {"Chinese after a Latin word",
         "Microsoft Corp. \u53D1\u5E03\u4E86\u8865\u4E01\u3002",
         {"Microsoft Corp. \u53D1\u5E03\u4E86\u8865\u4E01\u3002"}},
        {"Japanese kana after a Latin word",
         "Acme Inc. \u306B\u3088\u308B\u3068",
         {"Acme Inc. \u306B\u3088\u308B\u3068"}},
        {"Thai abbreviation",
         "\u0E14\u0E23. \u0E2A\u0E21\u0E0A\u0E32\u0E22 \u0E01\u0E25\u0E48\u0E32\u0E27",
         {"\u0E14\u0E23. \u0E2A\u0E21\u0E0A\u0E32\u0E22 \u0E01\u0E25\u0E48\u0E32\u0E27"}},
        {"Devanagari abbreviation",
         "\u0921\u0949. \u0936\u0930\u094D\u092E\u093E \u0906\u090F\u0964",
         {"\u0921\u0949. \u0936\u0930\u094D\u092E\u093E \u0906\u090F\u0964"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison covers order, count and each trimmed sentence.
        EXPECT_EQ(split_sentences(c.text), c.expected);
    }
}

TEST(JoinSentences, PutsNoBlankAfterAnIdeographicMark)
{
    // An empty list joins to an empty string.
    EXPECT_EQ(join_sentences({}), "");
    EXPECT_EQ(join_sentences({"One.", "Two.", "Three"}), "One. Two. Three");
    // No blank follows an ideographic full stop or the closing quote after it, but a blank does
    // follow the danda and a sentence with no mark.
    EXPECT_EQ(join_sentences({"\u4E00\u3002", "\u4E8C\u3002\u300D", "\u4E09", "\u56DB\u0964", "\u4E94"}),
              "\u4E00\u3002\u4E8C\u3002\u300D\u4E09 \u56DB\u0964 \u4E94");
}

TEST(SplitSentences, FindsTheNextNonSpaceCharacter)
{
    // Bytes: a at 0, a blank at 1, a two-byte no-break space at 2 and 3, a two-byte é at 4 and 5,
    // and a blank at 6. Starting from 1, the first non-space is therefore é at offset 4, so the
    // no-break space counts as space.
    const std::string text = "a \u00A0\u00E9 ";
    const auto found = next_non_space(text, 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->offset, 4U);
    EXPECT_EQ(found->code_point, U'\u00E9');
    // Only a blank remains from offset 6, and an offset past the end also gives no value instead
    // of failing.
    EXPECT_FALSE(next_non_space(text, 6).has_value());
    EXPECT_FALSE(next_non_space(text, 99).has_value());
}

TEST(SplitSentences, LongRunsWithoutWhitespaceStayLinear)
{
    std::string text;
    // 400000 bytes of a. with no blank anywhere: every dot is followed by a caseless letter, so
    // none cuts and a single sentence results; at this size, repeated rescanning would show up as
    // a slow test.
    for (int i = 0; i < 200000; ++i) {
        text += "a.";
    }
    EXPECT_EQ(split_sentences(text).size(), 1U);
}

} // namespace
} // namespace vorna::summarizer
