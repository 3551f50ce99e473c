#pragma once

#include <string>
#include <string_view>

namespace vorna::text {

/// The text as it may be shown on a terminal: every control character but the tab (C0,
/// DEL and C1, so ESC too) and every byte that starts no valid UTF-8 sequence is written
/// out as an escape ("\n", "\r", "\x1b", "\u009b", "\xff"), so that text from the network
/// can neither move the cursor, retitle the window nor break a line. Other text is kept.
std::string escape_controls(std::string_view text);

/// `escape_controls` on each line of a text made of several: the line feeds between the
/// lines stay, everything else is escaped.
std::string escape_controls_per_line(std::string_view text);

} // namespace vorna::text
