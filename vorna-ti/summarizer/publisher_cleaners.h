#pragma once

#include <string>
#include <string_view>

/// Cleaners that strip one outside publisher's page furniture from a stored article before
/// it is summarised (the agency's advisory summary stands in for the summary itself). All
/// are pure functions of the text and never fail.
namespace vorna::summarizer {

/// Security-news site: drops the related-stories tail, the byline and name lines, sharing
/// links, short lines without capitals and repeated neighbouring lines; lines joined by "\n".
std::string clean_news_article(std::string text);

/// Lab research blog: the dateline paragraph that opens a post, else the paragraph with the
/// most letters, without a leading date; the tidied whole text when there is no paragraph.
std::string extract_lead_paragraph(std::string_view text);

/// Network-security vendor's threat reports: up to three paragraphs from the first one that
/// reads like a threat description; the empty text when no paragraph survives the filters.
std::string clean_threat_report_page(std::string_view text);

/// Vulnerability research blog: up to three paragraphs from the first technical paragraph
/// after the opening 35 percent, else three from the middle; empty when nothing survives.
std::string clean_vulnerability_blog(std::string_view text);

/// Government agency release: the opening sentences of the release body (up to the sixth
/// sentence end); the whole text trimmed when no body is found.
std::string summarize_advisory(std::string_view text);

/// Security vendor's blog: the richest long paragraph free of tracker code, else the
/// richest paragraph; the tidied whole text when every line is tracker code.
std::string strip_tracker_markup(std::string_view text);

/// Detection-content vendor's blog: the first paragraph of 20 or more words that reads as
/// prose, else the whole text trimmed; at most 2000 bytes.
std::string clean_detection_vendor_blog(std::string_view text);

} // namespace vorna::summarizer
