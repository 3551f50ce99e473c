/*
 * Finds the summary part of research articles. extract_section_from_html groups the flattened
 * lines of a page into blocks and finds an executive-summary heading block, using a takeaway
 * heading only when there is none. It then joins the following blocks until a stop block or more
 * than three sentence marks, cut to 1200 bytes. extract_takeaway_block works on plain text: exact
 * heading blocks first, then blocks containing either phrase, then the first prose block of 12 or
 * more words. Both rely on is_body_block, which combines the boilerplate, script, label, bullet
 * and heading tests.
 */
#include "summarizer/sections.h"

#include <algorithm>
#include <vector>

#include "platform/unicode_text.h"
#include "store/sites.h"
#include "summarizer/text_cleaning.h"

namespace vorna::summarizer {

namespace {

// Counted over the whole section and checked after each block is appended, so the block that
// passes three is kept: blocks of two and two marks give a section of both.
constexpr std::size_t SECTION_MAX_MARKS = 3;
constexpr std::size_t SECTION_MAX_BYTES = 1200;
constexpr std::size_t TAKEAWAY_EXTEND_BELOW_BYTES = 300;
constexpr std::size_t SHORT_HEADING_MAX_BYTES = 64;
constexpr std::size_t TAKEAWAY_PROSE_MIN_WORDS = 12;

// Whole-block matches only; extract_takeaway_block also searches for these phrases inside longer
// blocks.
constexpr std::string_view EXEC_SUMMARY_LINE = R"((?i)^\s*executive\s+summary\s*$)";
constexpr std::string_view TAKEAWAY_LINE = R"((?i)^\s*the\s+takeaway\s*$)";

const Regex& exec_summary_line()
{
    static const Regex pattern(EXEC_SUMMARY_LINE);
    return pattern;
}

const Regex& takeaway_line()
{
    static const Regex pattern(TAKEAWAY_LINE);
    return pattern;
}

// A block that starts with a label and a colon ("Author: ...").
const Regex& label_line()
{
    // With (?i), any opening of up to 41 letters, digits and marks followed by a colon and a blank
    // counts, as in "Published on: ...".
    static const Regex pattern(R"((?i)^\s*[A-Z][A-Za-z0-9 /()'-]{1,40}:\s+)");
    return pattern;
}

// A block that starts with a list bullet or a list number.
const Regex& bullet_line()
{
    // Covers "-", "*", "•", en and em dashes, or "1." and "2)", each followed by whitespace.
    static const Regex pattern(R"(^\s*(?:[-*•–—]\s+|\d+[.)]\s+))");
    return pattern;
}

std::string team_name_without_blank()
{
    std::string name(sites::RESEARCH_TEAM_NAME);
    // Removes blanks so the "about" stop also matches the team name written as one word.
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    return name;
}

bool is_section_stop(std::string_view lower)
{
    static const std::string about_team = "about " + std::string(sites::RESEARCH_TEAM_NAME);
    static const std::string about_team_joined = "about " + team_name_without_blank();
    // "tags" must be the whole block or be followed by a blank, so a block starting "tagsmith"
    // does not stop the section.
    return lower.starts_with("additional resources") || lower.starts_with(about_team) ||
           lower.starts_with(about_team_joined) || lower.starts_with("tags ") || lower == "tags";
}

std::size_t count_marks(std::string_view text)
{
    std::size_t count = 0;
    // Counts bytes, so "..." counts three and a decimal such as "3.5" counts one.
    for (const char c : text) {
        if (c == '.' || c == '!' || c == '?') {
            ++count;
        }
    }
    return count;
}

bool is_body_block(std::string_view block)
{
    const std::string_view trimmed = text::trim(block);
    return !trimmed.empty() && !is_boilerplate_block(trimmed) && !is_script_line(trimmed) &&
           !label_line().search(trimmed) && !bullet_line().search(trimmed);
}

// Only the first body block after the heading is considered; if it is itself a short heading, the
// result is empty rather than a later block.
std::optional<std::string> take_block_after(const std::vector<std::string>& blocks, std::size_t heading)
{
    for (std::size_t i = heading + 1; i < blocks.size(); ++i) {
        if (!is_body_block(blocks[i])) {
            continue;
        }
        if (is_short_heading(blocks[i])) {
            return std::nullopt;
        }
        std::string result = blocks[i];
        // A block under 300 bytes is joined once with the next one, when that one is body text and
        // not a heading.
        if (result.size() < TAKEAWAY_EXTEND_BELOW_BYTES && i + 1 < blocks.size() && is_body_block(blocks[i + 1]) &&
            !is_short_heading(blocks[i + 1])) {
            result += ' ';
            result += blocks[i + 1];
        }
        return result;
    }
    return std::nullopt;
}

} // namespace

const Regex& short_heading_pattern()
{
    static const Regex pattern(R"((?i)^\s{0,3}[A-Z][A-Za-z0-9 ,/()'\-]{1,60}\s*$)");
    return pattern;
}

bool is_short_heading(std::string_view block)
{
    return block.size() <= SHORT_HEADING_MAX_BYTES && short_heading_pattern().search(block);
}

std::optional<std::string> extract_section_from_html(std::string_view html)
{
    const std::string flat = flatten_tags(html, false);
    std::vector<std::string> lines;
    for (const auto line : text::split_lines(flat)) {
        lines.push_back(collapse_line_whitespace(line));
    }
    const std::vector<std::string> blocks = group_paragraphs(lines);

    std::optional<std::size_t> heading;
    // Two separate passes, so an executive-summary heading anywhere wins over an earlier takeaway
    // heading.
    for (std::size_t i = 0; i < blocks.size() && !heading; ++i) {
        if (exec_summary_line().search(blocks[i])) {
            heading = i;
        }
    }
    for (std::size_t i = 0; i < blocks.size() && !heading; ++i) {
        if (takeaway_line().search(blocks[i])) {
            heading = i;
        }
    }
    if (!heading) {
        return std::nullopt;
    }

    std::string section;
    std::size_t marks = 0;
    for (std::size_t i = *heading + 1; i < blocks.size(); ++i) {
        const std::string_view block = text::trim(blocks[i]);
        if (block.empty()) {
            continue;
        }
        // The stop test runs before appending, so the stop block itself is left out.
        if (is_section_stop(text::to_lower(block))) {
            break;
        }
        if (!section.empty()) {
            section += ' ';
        }
        section.append(block);
        marks += count_marks(block);
        if (marks > SECTION_MAX_MARKS) {
            break;
        }
    }
    if (section.empty()) {
        return std::nullopt;
    }
    return std::string(text::cut_to_bytes(section, SECTION_MAX_BYTES));
}

std::optional<std::string> extract_takeaway_block(std::string_view input)
{
    const std::string spaced = replace_no_break_spaces(input);
    const std::vector<std::string> blocks = normalize_block_pieces(text::split(spaced, "\n\n"));

    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (exec_summary_line().search(blocks[i]) || takeaway_line().search(blocks[i])) {
            if (auto result = take_block_after(blocks, i)) {
                return result;
            }
            // The first matching heading decides: if nothing usable follows it, later headings are
            // not tried and the search moves to the next strategy.
            break;
        }
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string lower = text::to_lower(blocks[i]);
        // A looser pass: a block merely containing either phrase, such as "The takeaway for
        // defenders", counts as the heading.
        if (contains(lower, "executive summary") || contains(lower, "the takeaway")) {
            if (auto result = take_block_after(blocks, i)) {
                return result;
            }
            break;
        }
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!is_body_block(blocks[i]) || text::word_count(blocks[i]) < TAKEAWAY_PROSE_MIN_WORDS ||
            is_short_heading(blocks[i])) {
            continue;
        }
        std::string result = blocks[i];
        // Keeps adding trimmed following body blocks while under 300 bytes, so the result may end
        // above 300 after its last addition.
        for (std::size_t next = i + 1; result.size() < TAKEAWAY_EXTEND_BELOW_BYTES; ++next) {
            if (next >= blocks.size() || !is_body_block(blocks[next]) || is_short_heading(blocks[next])) {
                break;
            }
            result += ' ';
            result.append(text::trim(blocks[next]));
        }
        return std::string(text::trim(result));
    }
    return std::nullopt;
}

bool is_script_line(std::string_view input)
{
    const std::string lower = text::to_lower(input);
    // Compared on lower-cased text, so "Var " or "Window." also count.
    for (const std::string_view marker : {"var ", "function ", "ajax_url", "window.", "document."}) {
        if (contains(lower, marker)) {
            return true;
        }
    }
    // Any brace or ");" marks a block as script, even inside prose.
    if (contains(input, "{") || contains(input, "}")) {
        return true;
    }
    return contains(input, ");");
}

bool is_boilerplate_block(std::string_view block)
{
    static const std::string team_incident_response = std::string(sites::RESEARCH_TEAM_NAME) + " incident response";
    const std::string lower = text::to_lower(block);
    // Prefixes are compared against the lower-cased block.
    for (const std::string_view prefix :
         {sites::VENDOR_PRODUCT_WORD, std::string_view("categories:"), std::string_view("tags:"),
          std::string_view("author:"), std::string_view(team_incident_response)}) {
        if (lower.starts_with(prefix)) {
            return true;
        }
    }
    for (const std::string_view word :
         {"subscribe", "get updates", "your email", "captcha", "privacy statement", "terms of use"}) {
        if (contains(lower, word)) {
            return true;
        }
    }
    for (const std::string_view prefix : {"share on", "related posts", "read also"}) {
        if (lower.starts_with(prefix)) {
            return true;
        }
    }
    // Matched anywhere, so any block containing "volume" or "seekbar" counts as furniture.
    for (const std::string_view word : {"your browser does not support the video tag", "default heading",
                                        "read the article", "seekbar", "volume"}) {
        if (contains(lower, word)) {
            return true;
        }
    }
    return false;
}

} // namespace vorna::summarizer
