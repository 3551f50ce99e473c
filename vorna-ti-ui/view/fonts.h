#pragma once

#include <string>
#include <string_view>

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

/// Loads the faces into the toolkit's font atlas and builds it, with the two pictograms of
/// the top bar drawn as glyphs of their own.
Fonts load_fonts(ImGuiIO& io);

/// The text as the fonts can draw it: the two pictograms outside the toolkit's character
/// range are mapped to their own glyphs.
std::string drawable(std::string_view text);

} // namespace vorna::ui
