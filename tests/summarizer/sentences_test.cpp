#include "summarizer/sentences.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorna::summarizer {
namespace {

using Sentences = std::vector<std::string>;

TEST(SplitSentences, CutsAtMarksThatStartANewSentence)
{
    struct Case {
        const char* name;
        std::string text;
        Sentences expected;
    };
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_sentences(c.text), c.expected);
    }
}

TEST(JoinSentences, PutsNoBlankAfterAnIdeographicMark)
{
    EXPECT_EQ(join_sentences({}), "");
    EXPECT_EQ(join_sentences({"One.", "Two.", "Three"}), "One. Two. Three");
    EXPECT_EQ(join_sentences({"\u4E00\u3002", "\u4E8C\u3002\u300D", "\u4E09", "\u56DB\u0964", "\u4E94"}),
              "\u4E00\u3002\u4E8C\u3002\u300D\u4E09 \u56DB\u0964 \u4E94");
}

TEST(SplitSentences, FindsTheNextNonSpaceCharacter)
{
    const std::string text = "a \u00A0\u00E9 ";
    const auto found = next_non_space(text, 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->offset, 4U);
    EXPECT_EQ(found->code_point, U'\u00E9');
    EXPECT_FALSE(next_non_space(text, 6).has_value());
    EXPECT_FALSE(next_non_space(text, 99).has_value());
}

TEST(SplitSentences, LongRunsWithoutWhitespaceStayLinear)
{
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text += "a.";
    }
    EXPECT_EQ(split_sentences(text).size(), 1U);
}

} // namespace
} // namespace vorna::summarizer
