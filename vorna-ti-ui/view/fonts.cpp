#include "view/fonts.h"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <stb_truetype.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/file_io.h"
#include "platform/unicode_text.h"

namespace vorna::ui {

/// Owners of fontconfig's objects; outside the unnamed namespace, as the sources' state holds them.
namespace fontconfig_owned {

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ConfigDeleter {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;
using ConfigPtr = std::unique_ptr<FcConfig, ConfigDeleter>;
using FontSetPtr = std::unique_ptr<FcFontSet, FontSetDeleter>;
using ObjectSetPtr = std::unique_ptr<FcObjectSet, ObjectSetDeleter>;

} // namespace fontconfig_owned

namespace {

using fontconfig_owned::ConfigPtr;
using fontconfig_owned::FontSetPtr;
using fontconfig_owned::ObjectSetPtr;
using fontconfig_owned::PatternPtr;

constexpr const char* FONT_FOLDER = "/usr/share/fonts/truetype/dejavu/";
constexpr float REGULAR_SIZE = 16.0F;
constexpr float HEADING_SIZE = 20.0F;
constexpr float MONO_SIZE = 15.0F;

static_assert(std::is_same_v<ImWchar, GlyphCode>, "the glyph ranges are handed to the toolkit as they are");

/// A text face's file and the fontconfig name that sorts the faces offered for what it lacks.
struct TextFaceFile {
    const char* file;
    const char* pattern;
};

constexpr std::array<TextFaceFile, 3> TEXT_FACE_FILES = {{
    {"DejaVuSans.ttf", "DejaVu Sans"},
    {"DejaVuSans-Bold.ttf", "DejaVu Sans:bold"},
    {"DejaVuSansMono.ttf", "DejaVu Sans Mono"},
}};

// A face's index in a collection; the bits above it number a variable font's instances.
constexpr int FACE_INDEX_MASK = 0xFFFF;

// The pictograms of the top bar lie beyond the toolkit's 16-bit characters; they are drawn
// into private-use glyphs of the regular face.
constexpr char32_t BAR_CHART = 0x1F4CA;
constexpr char32_t CALENDAR = 0x1F4C5;
constexpr ImWchar BAR_CHART_GLYPH = 0xE001;
constexpr ImWchar CALENDAR_GLYPH = 0xE002;
constexpr int GLYPH_SIZE = 14;

std::filesystem::path text_face_path(TextFace face)
{
    return std::filesystem::path(FONT_FOLDER) / TEXT_FACE_FILES.at(static_cast<std::size_t>(face)).file;
}

FcCharSet* characters_of(FcPattern* font)
{
    FcCharSet* characters = nullptr;
    return FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) == FcResultMatch ? characters : nullptr;
}

/// True for a face the toolkit's rasteriser draws: scalable outlines, no colour bitmaps.
bool drawable_face(FcPattern* font)
{
    FcBool scalable = FcFalse;
    FcBool colour = FcFalse;
    FcChar8* format = nullptr;
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || scalable == FcFalse) {
        return false;
    }
    if (FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour == FcTrue) {
        return false;
    }
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) {
        return false;
    }
    const auto* name = reinterpret_cast<const char*>(format);
    return std::strcmp(name, "TrueType") == 0 || std::strcmp(name, "CFF") == 0;
}

/// The faces fontconfig offers for `pattern`, best first, each adding characters the ones
/// before it lack.
FontSetPtr sorted_faces(FcConfig* config, const char* pattern)
{
    const PatternPtr wanted(FcNameParse(reinterpret_cast<const FcChar8*>(pattern)));
    if (!wanted) {
        return nullptr;
    }
    FcConfigSubstitute(config, wanted.get(), FcMatchPattern);
    FcDefaultSubstitute(wanted.get());
    FcResult result = FcResultNoMatch;
    return FontSetPtr(FcFontSort(config, wanted.get(), FcTrue, nullptr, &result));
}

/// The font files an atlas is built from, each read once and kept until the atlas is built.
class FontFiles {
public:
    /// The bytes of the file at `path`, or nothing when it cannot be read.
    std::string* bytes(const std::filesystem::path& path)
    {
        auto found = m_read.find(path);
        if (found == m_read.end()) {
            auto read = read_whole_file(path);
            found = m_read.emplace(path, read ? std::optional<std::string>(std::move(*read)) : std::nullopt).first;
        }
        return found->second ? &*found->second : nullptr;
    }

private:
    std::map<std::filesystem::path, std::optional<std::string>> m_read;
};

/// A face's height from its ascent to its descent, in ems: the toolkit sizes a face by that
/// height. Nothing when the bytes hold no face at `index` that the rasteriser reads.
std::optional<float> height_in_ems(const std::string& bytes, int index)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const int offset = stbtt_GetFontOffsetForIndex(data, index);
    stbtt_fontinfo info;
    if (offset < 0 || stbtt_InitFont(&info, data, offset) == 0) {
        return std::nullopt;
    }
    return stbtt_ScaleForMappingEmToPixels(&info, 1.0F) / stbtt_ScaleForPixelHeight(&info, 1.0F);
}

/// The font file at `path` as fontconfig lists it, with its characters.
FontSetPtr listed_face(FcConfig* config, const std::filesystem::path& path)
{
    const PatternPtr wanted(FcPatternCreate());
    const ObjectSetPtr objects(FcObjectSetBuild(FC_CHARSET, nullptr));
    if (!wanted || !objects ||
        FcPatternAddString(wanted.get(), FC_FILE, reinterpret_cast<const FcChar8*>(path.c_str())) == FcFalse) {
        return nullptr;
    }
    return FontSetPtr(FcFontList(config, wanted.get(), objects.get()));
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

/// For each text face: fontconfig's listing of its file, and the faces it offers for it.
struct FaceSources::Known {
    fontconfig_owned::ConfigPtr config;
    std::array<fontconfig_owned::FontSetPtr, TEXT_FACE_FILES.size()> own;
    std::array<fontconfig_owned::FontSetPtr, TEXT_FACE_FILES.size()> offered;
};

FaceSources::FaceSources() : m_known(std::make_unique<Known>())
{
    m_known->config.reset(FcInitLoadConfigAndFonts());
    if (!m_known->config) {
        return;
    }
    for (std::size_t i = 0; i < TEXT_FACE_FILES.size(); ++i) {
        m_known->own.at(i) = listed_face(m_known->config.get(), text_face_path(static_cast<TextFace>(i)));
        m_known->offered.at(i) = sorted_faces(m_known->config.get(), TEXT_FACE_FILES.at(i).pattern);
    }
}

FaceSources::~FaceSources() = default;

std::vector<MergedFace> FaceSources::merged_faces(TextFace face, const std::set<char32_t>& glyphs) const
{
    std::vector<MergedFace> merged;
    const auto slot = static_cast<std::size_t>(face);
    const FcFontSet* offered = m_known->offered.at(slot).get();
    if (offered == nullptr) {
        return merged;
    }
    const FcFontSet* own = m_known->own.at(slot).get();
    FcCharSet* own_characters = own != nullptr && own->nfont > 0 ? characters_of(own->fonts[0]) : nullptr;
    for (const char32_t code_point : glyphs) {
        if (own_characters != nullptr && FcCharSetHasChar(own_characters, code_point) == FcTrue) {
            continue;
        }
        for (int i = 0; i < offered->nfont; ++i) {
            FcPattern* font = offered->fonts[i];
            FcCharSet* characters = characters_of(font);
            FcChar8* file = nullptr;
            if (characters == nullptr || FcCharSetHasChar(characters, code_point) == FcFalse || !drawable_face(font) ||
                FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) {
                continue;
            }
            int index = 0;
            if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) {
                index = 0;
            }
            const FaceFile source{reinterpret_cast<const char*>(file), index & FACE_INDEX_MASK};
            auto group = std::find_if(merged.begin(), merged.end(),
                                      [&](const MergedFace& candidate) { return candidate.face == source; });
            if (group == merged.end()) {
                group = merged.insert(merged.end(), MergedFace{source, {}});
            }
            group->characters.insert(code_point);
            break;
        }
    }
    return merged;
}

Fonts load_fonts(ImGuiIO& io, const FaceSources* sources, const std::set<char32_t>& glyphs)
{
    io.Fonts->Clear();
    // The toolkit reads the ranges when the atlas is built, below.
    std::vector<GlyphCode> own_ranges(TEXT_RANGES.begin(), TEXT_RANGES.end() - 1);
    const auto extra = glyph_ranges(glyphs);
    own_ranges.insert(own_ranges.end(), extra.begin(), extra.end());
    std::deque<std::vector<GlyphCode>> merged_ranges;

    FontFiles files;

    const auto add_face = [&](TextFace kind, float size) -> ImFont* {
        std::string* own = files.bytes(text_face_path(kind));
        const auto own_height = own != nullptr ? height_in_ems(*own, 0) : std::nullopt;
        if (!own_height) {
            return nullptr;
        }
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        config.OversampleH = 2;
        config.OversampleV = 1;
        ImFont* face = io.Fonts->AddFontFromMemoryTTF(own->data(), static_cast<int>(own->size()), size, &config,
                                                      own_ranges.data());
        if (face == nullptr || sources == nullptr) {
            return face;
        }
        // The toolkit keeps the first glyph it meets for a character: the text face's own
        // glyphs win over the merged ones. Merged faces are drawn at the text face's em, so
        // that their letters match its letters in size whatever room each face reserves
        // above and below them.
        const float em = size / *own_height;
        for (const auto& merged : sources->merged_faces(kind, glyphs)) {
            std::string* bytes = files.bytes(merged.face.file);
            const auto height = bytes != nullptr ? height_in_ems(*bytes, merged.face.index) : std::nullopt;
            if (!height) {
                continue;
            }
            ImFontConfig merged_config;
            merged_config.FontDataOwnedByAtlas = false;
            merged_config.MergeMode = true;
            merged_config.FontNo = merged.face.index;
            merged_config.OversampleH = 1;
            merged_config.OversampleV = 1;
            merged_ranges.push_back(glyph_ranges(merged.characters));
            io.Fonts->AddFontFromMemoryTTF(bytes->data(), static_cast<int>(bytes->size()), em * *height, &merged_config,
                                           merged_ranges.back().data());
        }
        return face;
    };

    Fonts fonts;
    fonts.regular = add_face(TextFace::Regular, REGULAR_SIZE);
    if (fonts.regular == nullptr) {
        ImFont* fallback_font = io.Fonts->AddFontDefault();
        io.Fonts->Build();
        return Fonts{fallback_font, fallback_font, fallback_font, fallback_font};
    }
    fonts.strong = add_face(TextFace::Bold, REGULAR_SIZE);
    fonts.heading = add_face(TextFace::Bold, HEADING_SIZE);
    fonts.mono = add_face(TextFace::Mono, MONO_SIZE);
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
    // The glyphs are drawn now, and the files go with `files`; a new glyph means a new atlas
    // from the files anyway.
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
