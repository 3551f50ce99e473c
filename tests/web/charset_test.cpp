#include "web/charset.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

TEST(CharsetTest, DecodesToWellFormedUtf8)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* charset;
        const char* text;
    };
    const Case cases[] = {
        {"utf-8 passes through", "caf\xC3\xA9 \xF0\x9F\x94\x92", "utf-8", "caf\u00e9 \U0001F512"},
        {"no label means utf-8", "caf\xC3\xA9", "", "caf\u00e9"},
        {"unknown label means utf-8", "caf\xC3\xA9", "x-no-such-charset", "caf\u00e9"},
        {"label with an iconv suffix is not passed on", "caf\xC3\xA9", "latin2//IGNORE", "caf\u00e9"},
        {"stray byte", "a\xFF" "b", "utf-8", "a\uFFFD" "b"},
        {"truncated sequence gives one replacement", "a\xF0\x9F\x94", "UTF-8", "a\uFFFD"},
        {"truncated sequence before ascii", "\xE2\x82" "x", "utf-8", "\uFFFD" "x"},
        {"overlong form", "\xC0\xAF", "utf-8", "\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", "utf-8", "\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "utf-8", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"windows-1252 punctuation", "\x93hi\x94 \x80 \x99", "windows-1252", "\u201chi\u201d \u20ac \u2122"},
        {"latin-1 label reads as windows-1252", "\xE9\x85", "ISO-8859-1", "\u00e9\u2026"},
        {"quoted label", "\xE9", "\"latin1\"", "\u00e9"},
        {"undefined windows-1252 byte", "\x81", "cp1252", "\u0081"},
        {"koi8-r through iconv", "\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r", "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"shift_jis through iconv", "\x93\xFA\x96\x7B", "Shift_JIS", "\u65e5\u672c"},
        {"undecodable shift_jis byte", "\x93\xFA\xFF", "shift_jis", "\u65e5\uFFFD"},
        {"utf-8 bom wins over the label and goes", "\xEF\xBB\xBF\xC3\xA9", "windows-1252", "\u00e9"},
        {"utf-16le bom", std::string("\xFF\xFEh\0i\0", 6), "", "hi"},
        {"utf-16be bom", std::string("\xFE\xFF\0h\0i", 6), "utf-8", "hi"},
        {"empty body", "", "windows-1252", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_to_utf8(c.bytes, c.charset), c.text);
    }
}

} // namespace
} // namespace vorna
