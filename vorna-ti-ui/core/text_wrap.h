#pragma once

#include <functional>
#include <string>
#include <string_view>

/// Word wrapping for the viewer's text views, independent of the toolkit: the caller says
/// how wide a piece of text is.
namespace vorna::ui {

/// The width of a piece of text, in the units of the wrap width.
using TextMeasure = std::function<float(std::string_view)>;

/// `text` with line breaks added so that no line is wider than `width`: a line breaks at
/// its last blank that still fits (the blanks at the break are dropped), and inside a word
/// only when that word alone is wider than the view. Existing line breaks stay; a UTF-8
/// character is never split. A width of zero or less leaves the text unchanged.
std::string wrap_text(std::string_view text, float width, const TextMeasure& measure);

} // namespace vorna::ui
