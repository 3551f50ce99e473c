#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "core/app_state.h"

/// Which characters the window's fonts hold: the fixed ranges of the text faces, and the
/// characters beyond them that the shown texts need (Hebrew, Arabic, Thai, Devanagari,
/// Chinese, Japanese, Korean...), which come from the text faces where they hold them and
/// from the faces fontconfig finds for them otherwise.
namespace vorna::ui {

/// The toolkit draws characters of the basic plane, as 16-bit units.
using GlyphCode = std::uint16_t;

/// Pairs of first and last character, ending with a zero: Latin, Greek, Cyrillic,
/// punctuation, currency, letter-like symbols, arrows, mathematical operators, box drawing,
/// shapes, miscellaneous symbols, dingbats and the replacement character.
inline constexpr std::array<GlyphCode, 25> TEXT_RANGES = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x1E00, 0x1EFF, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100,
    0x214F, 0x2190, 0x22FF, 0x2500, 0x25FF, 0x2600, 0x27BF, 0x2B00, 0x2BFF, 0xFFFD, 0xFFFD, 0,
};

/// Adds to `glyphs` every character of `text` that the text faces' ranges leave out and the
/// toolkit can draw: of the basic plane, outside the private-use area, not a control.
void collect_glyphs(std::string_view text, std::set<char32_t>& glyphs);

/// The characters beyond the text faces' ranges that the window shows now: the rows of the
/// grid, the status line, the windows' texts and errors, the toast and the About record.
std::set<char32_t> shown_glyphs(const AppState& state);

/// `glyphs` as the toolkit's ranges: pairs of first and last character, neighbours joined
/// into one pair, ending with a zero; a lone zero when there are none.
std::vector<GlyphCode> glyph_ranges(const std::set<char32_t>& glyphs);

} // namespace vorna::ui
