/*
 * Checks the two readers that turn command-line text into integers: read_unsigned, which takes an
 * inclusive range from the caller, and read_signed, which covers the whole 64-bit signed range.
 * Each table row pairs a text with the value it should give, or with nullopt when the reader must
 * refuse it. The loops check the value on success and, for unsigned refusals, that the message
 * quotes the text. A final test fixes the exact refusal wording for a non-decimal text and for
 * values outside a range.
 */
#include "cli/number.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vorna::cli {
namespace {

// These limits let the edge rows state the largest and smallest accepted values exactly, with
// their one-past neighbours refused.
constexpr auto U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();

TEST(ReadUnsigned, AcceptsOnlyPlainDecimalWithinRange)
{
    // A row holds the text, the inclusive bounds passed to the reader, and the value to expect;
    // nullopt means the reader must return an error.
    struct Case {
        std::string text;
        std::uint64_t min;
        std::uint64_t max;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"0", 0, U64_MAX, 0},
        {"42", 0, U64_MAX, 42},
        {"+8", 0, U64_MAX, 8},
        {"010", 0, U64_MAX, 10},  // leading zeros are decimal, not octal
        {"18446744073709551615", 0, U64_MAX, U64_MAX},
        {"18446744073709551616", 0, U64_MAX, std::nullopt},  // overflow is refused, not saturated
        {"99999999999999999999999", 0, U64_MAX, std::nullopt},
        {"0x10", 0, U64_MAX, std::nullopt},
        {"-1", 0, U64_MAX, std::nullopt},
        {"-0", 0, U64_MAX, std::nullopt},
        {"", 0, U64_MAX, std::nullopt},
        {"+", 0, U64_MAX, std::nullopt},
        {"++1", 0, U64_MAX, std::nullopt},
        {" 5", 0, U64_MAX, std::nullopt},
        {"5 ", 0, U64_MAX, std::nullopt},
        {"1.5", 0, U64_MAX, std::nullopt},
        {"5.0", 0, U64_MAX, std::nullopt},
        {"1e3", 0, U64_MAX, std::nullopt},
        {"12x", 0, U64_MAX, std::nullopt},
        {"\xd9\xa3", 0, U64_MAX, std::nullopt},  // an Arabic-Indic digit
        {"255", 0, 255, 255},
        {"256", 0, 255, std::nullopt},
        {"0", 1, 1024, std::nullopt},
        {"1", 1, 1024, 1},
        {"1024", 1, 1024, 1024},
        {"1025", 1, 1024, std::nullopt},
    };
    for (const auto& c : cases) {
        // All rows share one loop body, so this names the failing text in the test output.
        SCOPED_TRACE(c.text);
        const auto result = read_unsigned(c.text, c.min, c.max);
        if (c.expected) {
            // ASSERT rather than EXPECT ends the row before a result holding an error is
            // dereferenced; the streamed message, shown only on failure, gives the reader's
            // reason.
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(*result, *c.expected);
        } else {
            ASSERT_FALSE(result.has_value());
            // Whether the text is refused for its form or for its range, the message must quote
            // it, so a user can see which value was wrong.
            EXPECT_NE(result.error().message.find(c.text), std::string::npos) << result.error().message;
        }
    }
}

TEST(ReadSigned, AcceptsSignedDecimalOverTheFullRange)
{
    struct Case {
        std::string text;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"14", 14},
        {"+14", 14},
        {"-3", -3},
        {"0", 0},
        {"-0", 0},
        {"9223372036854775807", I64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", I64_MIN},
        {"-9223372036854775809", std::nullopt},
        {"-18446744073709551616", std::nullopt},
        {"--3", std::nullopt},
        {"+-3", std::nullopt},
        {"-", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = read_signed(c.text);
        if (c.expected) {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(*result, *c.expected);
        } else {
            EXPECT_FALSE(result.has_value());
        }
    }
}

TEST(ReadNumber, ErrorsSayWhyTheTextWasRefused)
{
    // With the default bounds, "0x10" fails on its form, so the message speaks of decimal rather
    // than range.
    EXPECT_EQ(read_unsigned("0x10").error().message, "'0x10' is not a decimal integer");
    EXPECT_EQ(read_unsigned("256", 0, 255).error().message, "'256' is not in the range 0 to 255");
    // "-1" is reported as out of range rather than as malformed, so a leading minus is read as a
    // sign and the bounds then refuse it.
    EXPECT_EQ(read_unsigned("-1", 0, 255).error().message, "'-1' is not in the range 0 to 255");
    // For read_signed the message states the full signed range, from the minimum to the maximum.
    EXPECT_EQ(read_signed("9223372036854775808").error().message,
              "'9223372036854775808' is not in the range -9223372036854775808 to 9223372036854775807");
}

} // namespace
} // namespace vorna::cli
