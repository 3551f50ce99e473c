#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/glyphs.h"

struct ImFont;
struct ImGuiIO;

namespace vorna::ui {

/// The faces the window draws with; all point to the toolkit's default font when the
/// system's DejaVu fonts are missing.
struct Fonts {
    ImFont* regular = nullptr;
    ImFont* strong = nullptr;
    ImFont* heading = nullptr;
    ImFont* mono = nullptr;
};

/// A face in a font file as fontconfig knows it: the file and the face's index in a collection.
struct FaceFile {
    std::filesystem::path file;
    int index = 0;

    bool operator==(const FaceFile&) const = default;
};

/// The window's text faces, each loaded from its own file (the heading is the bold face).
enum class TextFace { Regular, Bold, Mono };

/// A face merged into a text face for characters the text face lacks.
struct MergedFace {
    FaceFile face;
    std::set<char32_t> characters;

    bool operator==(const MergedFace&) const = default;
};

/// What fontconfig knows of the text faces, asked once: the characters each holds, and the
/// faces it offers, best first, for the characters a text face lacks. Knows nothing when
/// fontconfig cannot load its configuration; every character then stays with the text faces.
class FaceSources {
public:
    FaceSources();
    ~FaceSources();
    FaceSources(const FaceSources&) = delete;
    FaceSources& operator=(const FaceSources&) = delete;

    /// The characters of `glyphs` that `face` lacks, grouped by the face fontconfig offers for
    /// each: the first of its faces for `face` that holds the character. A character that no
    /// installed face holds is left out (the toolkit draws its replacement mark).
    [[nodiscard]] std::vector<MergedFace> merged_faces(TextFace face, const std::set<char32_t>& glyphs) const;

private:
    struct Known;
    std::unique_ptr<Known> m_known;
};

/// Loads the faces into the toolkit's font atlas (cleared first) and builds it, with the two
/// pictograms of the top bar drawn as glyphs of their own. Each text face holds its fixed
/// ranges and whichever characters of `glyphs` its file has; with `sources`, the characters
/// it lacks are merged in from the faces fontconfig offers for them (only those characters).
/// The faces' files are let go once the atlas is built.
Fonts load_fonts(ImGuiIO& io, const FaceSources* sources, const std::set<char32_t>& glyphs);

/// The text as the fonts can draw it: the two pictograms outside the toolkit's character
/// range are mapped to their own glyphs.
std::string drawable(std::string_view text);

} // namespace vorna::ui
