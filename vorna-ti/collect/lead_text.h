#pragma once

#include <string>
#include <string_view>

/// Lead-text extraction over raw page markup, for research pages whose plain extraction
/// gives script code or nothing.
namespace vorna::collect {

/// The lead of a research page: the good paragraphs under an "Executive Summary" heading
/// when the page has one, else its h2, h3 and paragraph blocks in page order, else its whole
/// flattened text; the empty text when nothing has 120 letters.
std::string extract_lead_text(std::string_view page);

/// True when a paragraph reads like prose: at least 12 words or a full stop, and at least a
/// quarter of its letters lower-case.
bool is_good_paragraph(std::string_view paragraph);

/// True when an extracted text is really script or configuration code: a script marker in
/// its first 800 characters, where letters make less than 45% of the bytes.
bool looks_like_script(std::string_view text);

} // namespace vorna::collect
