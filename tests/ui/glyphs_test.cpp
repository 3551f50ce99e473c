// The characters the window's fonts must hold beyond their fixed ranges.
#include "core/glyphs.h"

#include <gtest/gtest.h>

#include "support/temp_store.h"

namespace vorna::ui {
namespace {

// A character goes into the set only when the text faces lack it: ideographs, kana, Hangul and
// full-width punctuation. Each is added once, even when it repeats. ASCII, Latin, Cyrillic,
// dashes, blanks, controls, private-use characters and characters beyond U+FFFF add nothing.
// Invalid bytes become the replacement character, which the faces already hold.
TEST(Glyphs, CollectsTheCharactersTheTextFacesLeaveOut)
{
    struct Case {
        std::string name;
        std::string text;
        std::set<char32_t> glyphs;
    };
    const std::vector<Case> cases = {
        {"Latin, Cyrillic and dashes are in the text faces", "Caf\u00E9 \u2014 \u041D\u043E\u0432\u0430\u044F", {}},
        {"Chinese", "\u65B0\u578B\u52D2\u7D22", {0x65B0, 0x578B, 0x52D2, 0x7D22}},
        {"Japanese kana and a repeated ideograph", "\u30D5\u30A3\u6CE8\u6CE8", {0x30D5, 0x30A3, 0x6CE8}},
        {"Korean, with blanks between words", "\uAD6D\uB0B4 \uAE30\uC5C5", {0xAD6D, 0xB0B4, 0xAE30, 0xC5C5}},
        {"full-width punctuation", "\u3001\uFF08x\uFF09", {0x3001, 0xFF08, 0xFF09}},
        {"characters beyond the basic plane and private use are left out", "\U0001F4CA\uE001\U00020000", {}},
        {"controls are left out", std::string("a\tb\u0085c") + '\x7F', {}},
        {"invalid UTF-8 becomes the replacement character, which the text faces hold", "\xff\xfe", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // collect_glyphs adds into a set that the caller owns, so a fresh set per case keeps one
        // case's characters out of the next.
        std::set<char32_t> glyphs;
        collect_glyphs(c.text, glyphs);
        EXPECT_EQ(glyphs, c.glyphs);
    }
}

TEST(Glyphs, RangesJoinNeighboursAndEndWithAZero)
{
    struct Case {
        std::string name;
        std::set<char32_t> glyphs;
        std::vector<GlyphCode> ranges;
    };
    // Each run of consecutive code points becomes one inclusive first,last pair, and a lone point
    // gives two equal bounds. A single 0 always ends the list, so an empty set gives just {0}.
    // Example: 0x4E2D..0x4E2F collapses to 0x4E2D, 0x4E2F, 0. The last case checks that a run
    // ending at 0xFFFF still closes.
    const std::vector<Case> cases = {
        {"none", {}, {0}},
        {"one", {0x4E2D}, {0x4E2D, 0x4E2D, 0}},
        {"neighbours", {0x4E2D, 0x4E2E, 0x4E2F}, {0x4E2D, 0x4E2F, 0}},
        {"apart", {0x3001, 0x4E2D, 0x4E2E, 0xFFE5}, {0x3001, 0x3001, 0x4E2D, 0x4E2E, 0xFFE5, 0xFFE5, 0}},
        {"the last of the plane", {0xFFFE, 0xFFFF}, {0xFFFE, 0xFFFF, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(glyph_ranges(c.glyphs), c.ranges);
    }
}

TEST(Glyphs, TheShownTextsAreTheGridTheStatusLineTheWindowsAndTheToast)
{
    vorna::testing::TempStore store;
    // Each shown field gets its own ideograph, so the expected set tells exactly which fields are
    // counted. The date "2025", the empty about fields and the ASCII version add nothing.
    AppState state(store.path(), store.open_another(),
                   {ItemListRow{1, "\u4E00 title", "https://\u4E01.example/", std::nullopt, "\u4E02 source", "2025"}},
                   AboutInfo{"\u4E03", "", "1.0.0", ""});
    state.status = "\u4E04";
    state.status_detail = "\u4E05";
    state.stats_text = "\u4E06";
    state.summary_error = "\u4E07";
    state.techniques = {"T1566 \u4E08"};
    state.weekly_text = "\u4E09";
    state.toast_text = "\u4E0A";
    // A URL is copied, never drawn.
    const std::set<char32_t> expected = {0x4E00, 0x4E02, 0x4E03, 0x4E04, 0x4E05,
                                         0x4E06, 0x4E07, 0x4E08, 0x4E09, 0x4E0A};

    // The expected set takes the title, source, about name, status, detail, statistics, summary
    // error, techniques, weekly text and toast, but not the item's URL.
    EXPECT_EQ(shown_glyphs(state), expected);
}

} // namespace
} // namespace vorna::ui
