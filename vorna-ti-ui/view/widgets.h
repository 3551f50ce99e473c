#pragma once

#include <string_view>

namespace vorna::ui {

struct UiContext;

/// An animated spinner of `size` points at the cursor; it keeps frames coming while shown.
void spinner(UiContext& ui, float size);

/// A label in the link style; true when it was clicked in this frame.
bool hyperlink(std::string_view text);

/// A label in one colour (0-255 channels); the text is drawn as it is, never as a format.
void colored_label(std::string_view text, int red, int green, int blue);

/// The same, wrapped at the right edge of the window (or of its visible part when it scrolls
/// sideways), so that long texts stay readable.
void colored_wrapped_label(std::string_view text, int red, int green, int blue);

/// Moves the cursor so that an item `width` points wide is centred in `available` points.
void center_next(float width, float available);

} // namespace vorna::ui
