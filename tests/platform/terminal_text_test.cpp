#include "platform/terminal_text.h"

#include <gtest/gtest.h>

namespace vorna::text {
namespace {

TEST(EscapeControls, WritesOutEveryControlButTheTab)
{
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // A backslash already in the text is left alone, and text after an escaped C1 control, such as
    // 31m, stays literal; the first character past the C1 block is kept.
    const Case cases[] = {
        {"plain text stays", "Wiper hits ports \xE2\x80\x94 caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87",
         "Wiper hits ports \xE2\x80\x94 caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87"},
        {"tab and backslash stay", "a\tb\\x1b", "a\tb\\x1b"},
        {"window title and screen clear", "\x1b]0;PWNED\x07\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J"},
        {"line breaks", "one\r\ntwo\n", "one\\r\\ntwo\\n"},
        {"NUL, other C0 and DEL", std::string("a\0b\x01\x1f\x7f", 6), "a\\x00b\\x01\\x1f\\x7f"},
        {"C1 controls", "\xC2\x80 \xC2\x85 \xC2\x9B" "31m \xC2\x9F", "\\u0080 \\u0085 \\u009b31m \\u009f"},
        {"first character past C1 stays", "\xC2\xA0", "\xC2\xA0"},
        {"bytes that are no UTF-8", "\x9B" "2J \xFF \xC3", "\\x9b2J \\xff \\xc3"},
        {"replacement character itself stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_controls(c.text), c.shown);
    }
}

} // namespace
} // namespace vorna::text
