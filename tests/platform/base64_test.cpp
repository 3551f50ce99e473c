/*
 * Checks base64_encode and base64_decode with the standard alphabet and padding; decoding returns
 * nothing unless the text is exactly what encoding would produce.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

TEST(Base64, EncodesWithTheStandardAlphabetAndPadding)
{
    EXPECT_EQ(base64_encode("a"), "YQ==");
    EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
    EXPECT_EQ(base64_encode(""), "");
}

// The concatenated case fails because padding may only end the text. The spaced case fails because
// characters outside the alphabet are not skipped.
TEST(Base64, DecodesOnlyCanonicalText)
{
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"YQ==", "a"},
        {"+/8=", "\xfb\xff"},
        {"", ""},
        {"YQ", std::nullopt},   // padding missing
        {"YR==", std::nullopt}, // trailing bits not zero
        {"YQ==YQ==", std::nullopt},
        {"Y Q==", std::nullopt},
        {"-_8=", std::nullopt}, // URL-safe alphabet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes);
    }
}

// 64 characters form 16 four-character groups of 3 bytes each, so the result is 48 bytes.
// Re-encoding gives the same text because there is no padding and there are no spare bits.
TEST(Base64, AHexKeyIsValidBase64)
{
    const std::string hex_key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const auto decoded = base64_decode(hex_key);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->size(), 48u);
    EXPECT_EQ(base64_encode(*decoded), hex_key);
}

} // namespace
} // namespace vorna
