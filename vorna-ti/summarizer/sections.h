#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/regex.h"

/// Executive-summary and takeaway sections of research articles.
namespace vorna::summarizer {

/// The text of the blocks that follow an executive-summary (or, failing that, a takeaway)
/// heading block of an HTML page, up to a stop block or a few sentences, at most 1200 bytes;
/// nothing when the page has no such heading or nothing usable follows it.
std::optional<std::string> extract_section_from_html(std::string_view html);

/// The block after an executive-summary or takeaway heading of an article text, or failing
/// that its first substantial prose block (extended to about 300 bytes); nothing when none.
std::optional<std::string> extract_takeaway_block(std::string_view text);

/// True for subscription, consent, sharing, category or video-player furniture.
bool is_boilerplate_block(std::string_view block);

/// True when the text looks like script code.
bool is_script_line(std::string_view text);

/// The pattern of a block shaped like a heading (a capital, then up to 60 letters, digits,
/// blanks and a few marks, on one line).
const Regex& short_heading_pattern();

/// True for a block of at most 64 bytes shaped like a heading (`short_heading_pattern`).
bool is_short_heading(std::string_view block);

} // namespace vorna::summarizer
