#include "summarizer/bylines.h"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/regex.h"
#include "summarizer/text_cleaning.h"
#include "support/sanitizer.h"

namespace vorna::summarizer {
namespace {

// Each search of the Unicode-wide bounded patterns takes fresh large allocations, which
// AddressSanitizer maps and unmaps one by one: the sanitizer build samples fewer lines.
constexpr int ROUNDS = vorna::testing::UNDER_ADDRESS_SANITIZER ? 2000 : 20000;

// The bounded patterns that the cheaper tests stand for: they must agree on every line.
const Regex& bounded_plain_byline()
{
    static const Regex pattern(R"((?i)^\s*by\s+[A-Za-z][\w\-\.' ]{0,80}\s*$)");
    return pattern;
}
const Regex& bounded_capital_byline()
{
    static const Regex pattern(R"((?i)^\s*by\s+[A-Z][\w\.\-’' ]{1,80}\s*$)");
    return pattern;
}
const Regex& bounded_lead_byline()
{
    static const Regex pattern(R"((?is)^\s*(?:written\s+by|by)\s+[A-Z][\w .,'’\-]{2,80}\s*(?:[-–—|]\s*)?)");
    return pattern;
}
const Regex& bounded_junk_line()
{
    static const Regex pattern(R"(^(?:_|[^\p{L}\p{M}\p{Nd}\p{Pc}]){0,40}$)");
    return pattern;
}

std::optional<std::size_t> bounded_lead_length(std::string_view text)
{
    const auto match = bounded_lead_byline().find(text);
    if (!match) {
        return std::nullopt;
    }
    return match->size();
}

// Pieces that sit on either side of the bounds: name characters of the class and outside
// it, white space the class holds (a blank) and white space it does not, separators, a
// Kelvin sign and a long s (which fold to ASCII letters), a combining mark, an Arabic digit,
// invalid bytes (a lone lead byte, a lone continuation byte, a cut sequence).
const std::vector<std::string> PREFIXES = {"by ",           "By  ", " \tby ", "BY\u00A0", "written by ",
                                           "Written\n By ", "by",   "bye ",   "x by ",    ""};
const std::vector<std::string> FIRSTS = {"J", "j", "\u017F", "\u212A", "1", "\u00C9", "-", " "};
const std::vector<std::string> PIECES = {"a",    " ",      "-",      ".",  "'",  "\u2019", "\u00E9",
                                         "_",    "\u0301", "\u0663", ",",  "\t", "\u00A0", "!",
                                         "\xFF", "|",      "\u2014", "\n", "Z",  "\x80",   "\xE2\x80"};
const std::vector<std::size_t> RUN_LENGTHS = {0, 1, 2, 3, 39, 40, 41, 78, 79, 80, 81, 82, 120};
const std::vector<std::string> TAILS = {"", " ", "  \t", " - ", " | rest", "\n", "\u2014 x", "\u00A0", "a"};

std::string random_line(std::mt19937& random)
{
    const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    std::string line = pick(PREFIXES) + pick(FIRSTS);
    const std::size_t length = RUN_LENGTHS[random() % RUN_LENGTHS.size()];
    // Mostly one piece repeated, sometimes a mix, so that long runs of name characters occur.
    const std::string main_piece = pick(PIECES);
    for (std::size_t i = 0; i < length; ++i) {
        line += random() % 8 == 0 ? pick(PIECES) : main_piece;
    }
    return line + pick(TAILS);
}

TEST(Bylines, AgreeWithTheBoundedPatterns)
{
    std::mt19937 random(12);
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string line = random_line(random);
        SCOPED_TRACE(line);
        ASSERT_EQ(is_byline_line(line), bounded_plain_byline().search(line) || bounded_capital_byline().search(line));
        ASSERT_EQ(lead_byline_length(line), bounded_lead_length(line));
    }
}

TEST(Bylines, KnownLines)
{
    struct Case {
        std::string line;
        bool byline;
        std::optional<std::size_t> lead;
    };
    const std::string eighty(80, 'a');
    const Case cases[] = {
        {"By Jane Doe", true, 11},
        {"by jane o'neil-smith", true, 20},
        {"By J" + eighty, true, 84},
        {"By J" + eighty + "a", false, 84},
        {"By J" + eighty + "a - rest", false, 84},
        {"Written by Jane Doe | Staff", false, 22},
        {"By Jane Doe, Reporter", false, 21},
        {"Bypass", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_byline_line(c.line), c.byline);
        EXPECT_EQ(lead_byline_length(c.line), c.lead);
    }
}

TEST(JunkLines, AgreeWithTheBoundedPattern)
{
    const std::vector<std::string> pieces = {"_",      "-",    " ",    "*",    "a",  "\u0663", "\u0301",
                                             "\u20AC", "\xFF", "\x80", "\xC3", "\n", "\u00A0"};
    std::mt19937 random(5);
    for (int round = 0; round < ROUNDS; ++round) {
        std::string line;
        const std::size_t length = random() % 46;
        const std::string main_piece = pieces[random() % pieces.size()];
        for (std::size_t i = 0; i < length; ++i) {
            line += random() % 10 == 0 ? pieces[random() % pieces.size()] : main_piece;
        }
        SCOPED_TRACE(line);
        ASSERT_EQ(is_junk_line(line), bounded_junk_line().search(line));
    }
}

} // namespace
} // namespace vorna::summarizer
