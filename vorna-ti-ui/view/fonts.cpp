#include "view/fonts.h"

#include <imgui.h>

#include <array>
#include <filesystem>
#include <vector>

#include "platform/unicode_text.h"

namespace vorna::ui {

namespace {

constexpr const char* FONT_FOLDER = "/usr/share/fonts/truetype/dejavu/";
constexpr float REGULAR_SIZE = 16.0F;
constexpr float HEADING_SIZE = 20.0F;
constexpr float MONO_SIZE = 15.0F;

// Latin, Greek, Cyrillic, punctuation, currency, letter-like symbols, arrows, mathematical
// operators, box drawing, shapes, miscellaneous symbols and dingbats.
constexpr std::array<ImWchar, 29> TEXT_RANGES = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x1E00, 0x1EFF, 0x2000, 0x206F,
    0x20A0, 0x20CF, 0x2100, 0x214F, 0x2190, 0x22FF, 0x2500, 0x25FF, 0x2600, 0x27BF,
    0x2B00, 0x2BFF, 0xFFFD, 0xFFFD, 0,      0,      0,      0,      0,
};

// The pictograms of the top bar lie beyond the toolkit's 16-bit characters; they are drawn
// into private-use glyphs of the regular face.
constexpr char32_t BAR_CHART = 0x1F4CA;
constexpr char32_t CALENDAR = 0x1F4C5;
constexpr ImWchar BAR_CHART_GLYPH = 0xE001;
constexpr ImWchar CALENDAR_GLYPH = 0xE002;
constexpr int GLYPH_SIZE = 14;

ImFont* add_face(ImGuiIO& io, const char* file, float size)
{
    const std::string path = std::string(FONT_FOLDER) + file;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return nullptr;
    }
    ImFontConfig config;
    config.OversampleH = 2;
    config.OversampleV = 1;
    return io.Fonts->AddFontFromFileTTF(path.c_str(), size, &config, TEXT_RANGES.data());
}

/// Writes one white pixel of the given coverage into the atlas.
void put(unsigned char* pixels, int atlas_width, int x, int y, unsigned char alpha)
{
    unsigned char* pixel = pixels + (static_cast<std::ptrdiff_t>(y) * atlas_width + x) * 4;
    pixel[0] = 255;
    pixel[1] = 255;
    pixel[2] = 255;
    pixel[3] = alpha;
}

void fill(unsigned char* pixels, int atlas_width, int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            put(pixels, atlas_width, x, y, 255);
        }
    }
}

/// Three bars of rising height on a base line.
void draw_bar_chart(unsigned char* pixels, int atlas_width, int left, int top)
{
    constexpr int BASE = GLYPH_SIZE - 1;
    fill(pixels, atlas_width, left, top + BASE, left + GLYPH_SIZE, top + GLYPH_SIZE);
    const std::array<std::array<int, 2>, 3> bars = {{{1, 7}, {5, 3}, {9, 0}}};
    for (const auto& [x, height_top] : bars) {
        fill(pixels, atlas_width, left + x + 1, top + height_top + 1, left + x + 4, top + BASE);
    }
}

/// A calendar sheet: an outline, a filled top band and a grid of days.
void draw_calendar(unsigned char* pixels, int atlas_width, int left, int top)
{
    const int right = left + GLYPH_SIZE;
    const int bottom = top + GLYPH_SIZE;
    fill(pixels, atlas_width, left, top + 1, right, top + 4);
    fill(pixels, atlas_width, left, bottom - 1, right, bottom);
    fill(pixels, atlas_width, left, top + 1, left + 1, bottom);
    fill(pixels, atlas_width, right - 1, top + 1, right, bottom);
    fill(pixels, atlas_width, left + 3, top, left + 5, top + 2);
    fill(pixels, atlas_width, right - 5, top, right - 3, top + 2);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            const int x = left + 3 + column * 3;
            const int y = top + 6 + row * 3;
            fill(pixels, atlas_width, x, y, x + 2, y + 2);
        }
    }
}

} // namespace

Fonts load_fonts(ImGuiIO& io)
{
    Fonts fonts;
    fonts.regular = add_face(io, "DejaVuSans.ttf", REGULAR_SIZE);
    if (fonts.regular == nullptr) {
        ImFont* fallback = io.Fonts->AddFontDefault();
        io.Fonts->Build();
        return Fonts{fallback, fallback, fallback, fallback};
    }
    fonts.strong = add_face(io, "DejaVuSans-Bold.ttf", REGULAR_SIZE);
    fonts.heading = add_face(io, "DejaVuSans-Bold.ttf", HEADING_SIZE);
    fonts.mono = add_face(io, "DejaVuSansMono.ttf", MONO_SIZE);
    for (ImFont** face : {&fonts.strong, &fonts.heading, &fonts.mono}) {
        if (*face == nullptr) {
            *face = fonts.regular;
        }
    }

    const float advance = static_cast<float>(GLYPH_SIZE) + 2.0F;
    const ImVec2 offset(1.0F, (REGULAR_SIZE - static_cast<float>(GLYPH_SIZE)) * 0.5F);
    const int chart_rect =
        io.Fonts->AddCustomRectFontGlyph(fonts.regular, BAR_CHART_GLYPH, GLYPH_SIZE, GLYPH_SIZE, advance, offset);
    const int calendar_rect =
        io.Fonts->AddCustomRectFontGlyph(fonts.regular, CALENDAR_GLYPH, GLYPH_SIZE, GLYPH_SIZE, advance, offset);
    io.Fonts->Build();

    unsigned char* pixels = nullptr;
    int atlas_width = 0;
    int atlas_height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &atlas_width, &atlas_height);
    if (const ImFontAtlasCustomRect* rect = io.Fonts->GetCustomRectByIndex(chart_rect)) {
        draw_bar_chart(pixels, atlas_width, rect->X, rect->Y);
    }
    if (const ImFontAtlasCustomRect* rect = io.Fonts->GetCustomRectByIndex(calendar_rect)) {
        draw_calendar(pixels, atlas_width, rect->X, rect->Y);
    }
    return fonts;
}

std::string drawable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = text::decode_at(text, pos);
        if (decoded.code_point == BAR_CHART) {
            text::append_utf8(out, BAR_CHART_GLYPH);
        } else if (decoded.code_point == CALENDAR) {
            text::append_utf8(out, CALENDAR_GLYPH);
        } else {
            out.append(text.substr(pos, decoded.length));
        }
        pos += decoded.length;
    }
    return out;
}

} // namespace vorna::ui
