#include "ioc_scan/indicator_pattern.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorna::ioc_scan {
namespace {

using Values = std::vector<std::string_view>;

// An e-mail address may begin with punctuation, so its first boundary is the one a word
// character ends: the value then begins after a non-word character with a word character, or
// after a word character with the punctuation.
TEST(IndicatorPattern, ValuesThatMayBeginWithPunctuation)
{
    const IndicatorPattern email(R"((?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)");
    struct Case {
        const char* name;
        const char* text;
        Values values;
    };
    const Case cases[] = {
        {"plain", "mail a.b@c.example now", {"a.b@c.example"}},
        {"a leading hyphen at the start is no part of it", "-foo@bar.example", {"foo@bar.example"}},
        {"nor a dot after a bracket", "(.foo@bar.example)", {"foo@bar.example"}},
        {"nor a dot after Han text", "邮件.foo@bar.example。", {"foo@bar.example"}},
        {"a dot after a Latin letter is", "é.foo@bar.example", {".foo@bar.example"}},
        {"one right after another", "a@b.example.c@d.example", {"a@b.example", ".c@d.example"}},
        {"a letter after the end", "a@b.examplé", {}},
        {"Han after the end", "a@b.example下载", {"a@b.example"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(email.find_all(c.text), c.values);
    }
}

TEST(IndicatorPattern, PatternsItCannotBoundAreProgramFaults)
{
    for (const char* pattern :
         {R"(abc\b)", R"(\ba\bc\b)", R"(\b[a.]x\b)", R"(\b[^a]+\b)", R"(\b.x\b)", R"((?i\bx)", R"(\b\b)"}) {
        SCOPED_TRACE(pattern);
        EXPECT_THROW(IndicatorPattern{pattern}, std::logic_error);
    }
    EXPECT_EQ(IndicatorPattern(R"(\bx\p{Unspaced}+)").find_all("x下。 xa"), (Values{"x下。"}));
    EXPECT_EQ(IndicatorPattern(R"(\bx[^\p{Unspaced}\s]+)").find_all("xa下 xb"), (Values{"xa", "xb"}));
}

TEST(IndicatorPattern, LargeHostileTextEnds)
{
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += "下.a@";
    }
    const IndicatorPattern email(R"((?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)");
    EXPECT_TRUE(email.find_all(text).empty());
}

} // namespace
} // namespace vorna::ioc_scan
