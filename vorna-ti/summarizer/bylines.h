#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

/// Byline tests of the summaries. A byline allows up to 80 name characters; a bounded
/// repetition of a Unicode word class compiles into a program 80 times its size, so the
/// tests match an unbounded run and count its characters instead, with the same result.
namespace vorna::summarizer {

/// True for a whole line that is a byline: "by", blanks, a letter and at most 80 more word
/// characters, hyphens, points, apostrophes or blanks (case-insensitive), then white space;
/// or "by", blanks, a capital and 1 to 80 such characters (with the typographic apostrophe).
bool is_byline_line(std::string_view line);

/// The length in bytes of a byline at the very start of `text` ("by" or "written by", a
/// capital and 2 to 80 name characters, white space and an optional dash or bar), or nothing.
std::optional<std::size_t> lead_byline_length(std::string_view text);

} // namespace vorna::summarizer
