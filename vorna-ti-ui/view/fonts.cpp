#include "view/fonts.h"

#include <fontconfig/fontconfig.h>
#include <imgui.h>

#include <array>
#include <filesystem>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/unicode_text.h"

namespace vorna::ui {

namespace {

constexpr const char* FONT_FOLDER = "/usr/share/fonts/truetype/dejavu/";
constexpr float REGULAR_SIZE = 16.0F;
constexpr float HEADING_SIZE = 20.0F;
constexpr float MONO_SIZE = 15.0F;

static_assert(std::is_same_v<ImWchar, GlyphCode>, "the glyph ranges are handed to the toolkit as they are");

// What fontconfig is asked for, and a character the face it offers must hold: fontconfig
// always answers with some face, a Latin one when nothing better is installed.
constexpr const char* FALLBACK_PATTERN = ":lang=zh-cn";
constexpr FcChar32 HAN_PROBE = 0x4E2D;

// The pictograms of the top bar lie beyond the toolkit's 16-bit characters; they are drawn
// into private-use glyphs of the regular face.
constexpr char32_t BAR_CHART = 0x1F4CA;
constexpr char32_t CALENDAR = 0x1F4C5;
constexpr ImWchar BAR_CHART_GLYPH = 0xE001;
constexpr ImWchar CALENDAR_GLYPH = 0xE002;
constexpr int GLYPH_SIZE = 14;

ImFont* add_face(ImGuiIO& io, const char* file, float size, const FallbackFace* fallback,
                 const std::vector<GlyphCode>& extra)
{
    const std::string path = std::string(FONT_FOLDER) + file;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return nullptr;
    }
    ImFontConfig config;
    config.OversampleH = 2;
    config.OversampleV = 1;
    ImFont* face = io.Fonts->AddFontFromFileTTF(path.c_str(), size, &config, TEXT_RANGES.data());
    if (face == nullptr || fallback == nullptr || extra.size() < 2) {
        return face;
    }
    ImFontConfig merged;
    merged.MergeMode = true;
    merged.FontNo = fallback->index;
    merged.OversampleH = 1;
    merged.OversampleV = 1;
    io.Fonts->AddFontFromFileTTF(fallback->file.c_str(), size, &merged, extra.data());
    return face;
}

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ConfigDeleter {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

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

std::optional<FallbackFace> find_fallback_face()
{
    const std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfigAndFonts());
    if (!config) {
        return std::nullopt;
    }
    const PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8*>(FALLBACK_PATTERN)));
    if (!pattern) {
        return std::nullopt;
    }
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const PatternPtr match(FcFontMatch(config.get(), pattern.get(), &result));
    if (!match) {
        return std::nullopt;
    }
    FcCharSet* characters = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &characters) != FcResultMatch ||
        FcCharSetHasChar(characters, HAN_PROBE) == FcFalse ||
        FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
        return std::nullopt;
    }
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) != FcResultMatch) {
        index = 0;
    }
    return FallbackFace{reinterpret_cast<const char*>(file), index};
}

Fonts load_fonts(ImGuiIO& io, const FallbackFace* fallback, const std::vector<GlyphCode>& extra)
{
    io.Fonts->Clear();
    Fonts fonts;
    fonts.regular = add_face(io, "DejaVuSans.ttf", REGULAR_SIZE, fallback, extra);
    if (fonts.regular == nullptr) {
        ImFont* fallback_font = io.Fonts->AddFontDefault();
        io.Fonts->Build();
        return Fonts{fallback_font, fallback_font, fallback_font, fallback_font};
    }
    fonts.strong = add_face(io, "DejaVuSans-Bold.ttf", REGULAR_SIZE, fallback, extra);
    fonts.heading = add_face(io, "DejaVuSans-Bold.ttf", HEADING_SIZE, fallback, extra);
    fonts.mono = add_face(io, "DejaVuSansMono.ttf", MONO_SIZE, fallback, extra);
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
    // The atlas keeps a copy of each face's file, one per face the fallback is merged into;
    // the glyphs are drawn now, and a new glyph means a new atlas from the files anyway.
    io.Fonts->ClearInputData();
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
