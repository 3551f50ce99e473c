#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regex.h"

/// Small steps shared by the publisher cleaners, the summaries and the lead-text extraction:
/// line and block tidying, the analytics line filter, the richest-paragraph pick, HTML tag
/// flattening and the tag, comment, junk-line and cookie-wording patterns.
namespace vorna::summarizer {

/// The pattern "[ \t\r]+": runs of blanks, tabs and carriage returns (no line breaks, no
/// no-break spaces).
const Regex& space_run_pattern();

/// Trims the line, replaces every match of `run_pattern` by one blank and trims again.
std::string collapse_line_whitespace(std::string_view line, const Regex& run_pattern);

/// `collapse_line_whitespace` with the space-run pattern.
std::string collapse_line_whitespace(std::string_view line);

/// Tidies the line as `collapse_line_whitespace` does; the empty text when the tidied line
/// holds an analytics or page-design marker.
std::string collapse_line_drop_analytics(std::string_view line);

/// Tidies each piece (trim, space runs to one blank, trim) and keeps the non-empty ones.
std::vector<std::string> normalize_block_pieces(const std::vector<std::string_view>& pieces);

/// Each text trimmed, those empty after trimming left out.
std::vector<std::string> next_nonempty_trimmed(const std::vector<std::string>& texts);

/// The text with the most letters (Alphabetic characters); the last of equals wins;
/// nothing for an empty list.
std::optional<std::string> pick_richest_paragraph(std::vector<std::string> texts);

/// The pattern of an HTML comment: "<!--" up to the first "-->".
const Regex& html_comment_pattern();

/// The pattern of one tag: "<", anything but ">", then ">".
const Regex& any_tag_pattern();

/// The text with each block-level tag text that flattening breaks at ("</p>", "<br>",
/// "<div>" and the like; exact, case-sensitive) replaced by a blank line ("\n\n").
std::string break_at_block_tags(std::string_view html);

/// Plain text of HTML: no-break spaces to blanks, block tags to blank lines, script and
/// style blocks (and comments when `drop_comments`) and then every tag to one blank.
/// Character references are left as they are.
std::string flatten_tags(std::string_view html, bool drop_comments);

/// Groups tidied lines into paragraphs: consecutive non-empty lines joined by one blank; an
/// empty line ends a paragraph; empty paragraphs are left out.
std::vector<std::string> group_paragraphs(const std::vector<std::string>& lines);

/// True for a junk line: at most 40 characters, none of them a letter, mark or digit
/// (underscores count as junk).
bool is_junk_line(std::string_view line);

/// The pattern of cookie and consent wording ("cookie", "consent", "privacy", "gdpr" ...).
const Regex& cookie_words_pattern();

/// True when `needle` occurs in `text`.
bool contains(std::string_view text, std::string_view needle);

/// The text with every U+00A0 no-break space replaced by a blank.
std::string replace_no_break_spaces(std::string_view text);

} // namespace vorna::summarizer
