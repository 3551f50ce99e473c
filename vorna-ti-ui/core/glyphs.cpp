/*
 * Finds the characters the window's texts need beyond the fixed text-face ranges and turns them
 * into the toolkit's zero-ended range list. shown_glyphs walks every shown text of the state
 * through collect_glyphs, which decodes non-ASCII characters and keeps those that wanted lets
 * through. glyph_ranges then folds the sorted set into first and last pairs.
 */
#include "core/glyphs.h"

#include "platform/unicode_text.h"

namespace vorna::ui {

namespace {

constexpr char32_t FIRST_PRINTABLE = 0x20;
constexpr char32_t DELETE_CHAR = 0x7F;
constexpr char32_t LAST_C1_CONTROL = 0x9F;
constexpr char32_t PRIVATE_USE_FIRST = 0xE000;
constexpr char32_t PRIVATE_USE_LAST = 0xF8FF;
constexpr char32_t SURROGATE_FIRST = 0xD800;
constexpr char32_t SURROGATE_LAST = 0xDFFF;
constexpr char32_t BASIC_PLANE_LAST = 0xFFFF;

bool in_text_ranges(char32_t code_point)
{
    // TEXT_RANGES is read as pairs and the loop stops at the zero that ends it; i + 1 < size keeps
    // the odd trailing zero from being read as the start of a pair.
    for (std::size_t i = 0; i + 1 < TEXT_RANGES.size() && TEXT_RANGES[i] != 0; i += 2) {
        if (code_point >= TEXT_RANGES[i] && code_point <= TEXT_RANGES[i + 1]) {
            return true;
        }
    }
    return false;
}

bool wanted(char32_t code_point)
{
    if (code_point < FIRST_PRINTABLE || (code_point >= DELETE_CHAR && code_point <= LAST_C1_CONTROL)) {
        return false;
    }
    // Characters above 0xFFFF do not fit the 16-bit GlyphCode, and values in the surrogate block
    // are not characters on their own.
    if (code_point > BASIC_PLANE_LAST || (code_point >= SURROGATE_FIRST && code_point <= SURROGATE_LAST)) {
        return false;
    }
    // The top bar's pictograms are drawn into private-use glyphs of their own.
    if (code_point >= PRIVATE_USE_FIRST && code_point <= PRIVATE_USE_LAST) {
        return false;
    }
    return !in_text_ranges(code_point);
}

} // namespace

void collect_glyphs(std::string_view text, std::set<char32_t>& glyphs)
{
    for (std::size_t pos = 0; pos < text.size();) {
        // ASCII is always in the text faces; most texts are mostly ASCII.
        if (static_cast<unsigned char>(text[pos]) < DELETE_CHAR) {
            ++pos;
            continue;
        }
        // decode_at gives the code point and the number of bytes it took, so pos always advances
        // by whole characters.
        const auto decoded = text::decode_at(text, pos);
        if (wanted(decoded.code_point)) {
            glyphs.insert(decoded.code_point);
        }
        pos += decoded.length;
    }
}

std::set<char32_t> shown_glyphs(const AppState& state)
{
    std::set<char32_t> glyphs;
    const auto add = [&](std::string_view text) { collect_glyphs(text, glyphs); };
    const auto add_optional = [&](const std::optional<std::string>& text) {
        if (text) {
            add(*text);
        }
    };
    for (const auto& row : state.items) {
        add(row.title);
        add(row.source);
        add_optional(row.confidence);
    }
    add_optional(state.status);
    add(state.status_detail);
    add(state.stats_text);
    add_optional(state.stats_error);
    add(state.summary_text);
    add_optional(state.summary_error);
    for (const auto& line : state.techniques) {
        add(line);
    }
    add_optional(state.techniques_error);
    add(state.weekly_text);
    add_optional(state.weekly_error);
    add_optional(state.toast_text);
    for (const auto* text : {&state.about.company, &state.about.notice, &state.about.version, &state.about.contact}) {
        add(*text);
    }
    return glyphs;
}

std::vector<GlyphCode> glyph_ranges(const std::set<char32_t>& glyphs)
{
    std::vector<GlyphCode> ranges;
    for (const char32_t code_point : glyphs) {
        const auto code = static_cast<GlyphCode>(code_point);
        // The set is sorted, so a character one past the last pair's end extends that pair:
        // 0x05D0, 0x05D1, 0x05D3 become 0x05D0, 0x05D1, 0x05D3, 0x05D3 and the closing 0.
        if (!ranges.empty() && ranges.back() + 1U == code) {
            ranges.back() = code;
            continue;
        }
        ranges.push_back(code);
        ranges.push_back(code);
    }
    ranges.push_back(0);
    return ranges;
}

} // namespace vorna::ui
