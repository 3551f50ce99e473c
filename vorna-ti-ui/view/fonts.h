#pragma once

#include <filesystem>
#include <optional>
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

/// The face that holds Chinese, Japanese and Korean characters, as fontconfig finds it: its
/// file and its index in a collection.
struct FallbackFace {
    std::filesystem::path file;
    int index = 0;
};

/// The system's face for Chinese, Japanese and Korean text, or nothing when fontconfig
/// knows none that holds them.
std::optional<FallbackFace> find_fallback_face();

/// Loads the faces into the toolkit's font atlas (cleared first) and builds it, with the two
/// pictograms of the top bar drawn as glyphs of their own and, when there is a fallback face,
/// its glyphs for the characters of `extra` (`glyph_ranges`) merged into every face. The
/// faces' files are let go once the atlas is built.
Fonts load_fonts(ImGuiIO& io, const FallbackFace* fallback, const std::vector<GlyphCode>& extra);

/// The text as the fonts can draw it: the two pictograms outside the toolkit's character
/// range are mapped to their own glyphs.
std::string drawable(std::string_view text);

} // namespace vorna::ui
