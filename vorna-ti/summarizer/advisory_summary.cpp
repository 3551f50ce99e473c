/*
 * Reduces the text of an advisory page to its opening sentences. Lines are trimmed, and the body
 * starts after the first line that holds a release or topics marker. Lines are then skipped until
 * one has a sentence mark or a dateline word. From there lines are gathered into paragraphs split
 * at blank lines, up to a stop text. Paragraphs are joined until more than three sentence ends are
 * counted, and the result is cut after the sixth. When no body text is found, the whole trimmed
 * input is given.
 */
#include "summarizer/publisher_cleaners.h"

#include <array>
#include <vector>

#include "platform/unicode_text.h"
#include "store/sites.h"
#include "summarizer/text_cleaning.h"

namespace vorna::summarizer {

namespace {

constexpr std::array<std::string_view, 3> ADVISORY_BODY_MARKERS = {"released", "release date", "related topics"};
constexpr std::array<std::string_view, 2> DATELINE_WORDS = {"today", "washington"};
// Joining stops once the count exceeds this. With paragraphs of 2, 3 and 5 ends, the first two are
// joined (total 5) and the third is left out.
constexpr std::size_t BODY_SENTENCE_ENDS = 3;
constexpr std::size_t RESULT_SENTENCE_ENDS = 6;

// Takes an already lower-cased line. "notification" anywhere in it ends the body, while "tags"
// ends it only as the whole line.
bool is_stop_text(std::string_view lower)
{
    static const std::string about_agency = "about " + std::string(sites::AGENCY_SHORT_NAME);
    static const std::string heading_about_agency = "### about " + std::string(sites::AGENCY_SHORT_NAME);
    return lower.starts_with("key recommendations") || lower.starts_with(about_agency) ||
           lower.starts_with(heading_about_agency) || contains(lower, "privacy & use") ||
           contains(lower, "notification") || lower == "tags";
}

/// True when the byte at `i` ends a sentence: "!" or "?", or a "." followed by a blank, a
/// line break or the end, unless it closes "U.S.".
bool is_sentence_end(std::string_view text, std::size_t i)
{
    const char c = text[i];
    if (c == '!' || c == '?') {
        return true;
    }
    if (c != '.') {
        return false;
    }
    const bool followed_by_break = i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n';
    if (!followed_by_break) {
        return false;
    }
    // The "U.S." test keeps a place name from ending a sentence. In "the U.S. agency", the last
    // point has "U.S" before it, so it is not counted.
    return !(i >= 3 && text.substr(i - 3, 3) == "U.S");
}

std::size_t count_sentence_ends(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_sentence_end(text, i)) {
            ++count;
        }
    }
    return count;
}

} // namespace

std::string summarize_advisory(std::string_view input)
{
    std::vector<std::string_view> lines;
    for (const auto line : text::split_lines(input)) {
        lines.push_back(text::trim(line));
    }

    std::size_t start = 1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string lower = text::to_lower(lines[i]);
        bool marked = false;
        for (const auto marker : ADVISORY_BODY_MARKERS) {
            marked = marked || contains(lower, marker);
        }
        if (marked) {
            start = i + 1;
            break;
        }
    }

    std::vector<std::string> paragraphs;
    std::string current;
    bool started = false;
    for (std::size_t i = start; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string lower = text::to_lower(line);
        if (is_stop_text(lower)) {
            break;
        }
        // A "read guidance" line is skipped without closing the current paragraph.
        if (lower.starts_with("read guidance")) {
            continue;
        }
        if (!started) {
            // Until the body opens, only a line with ".", "!" or "?", or with a dateline word, is
            // taken. Every line before it, blank ones included, is dropped.
            bool opens = line.find_first_of(".!?") != std::string_view::npos;
            for (const auto word : DATELINE_WORDS) {
                opens = opens || contains(lower, word);
            }
            if (!opens) {
                continue;
            }
        }
        if (!line.empty()) {
            if (!current.empty()) {
                current += ' ';
            }
            current.append(line);
            started = true;
        } else if (!current.empty()) {
            paragraphs.emplace_back(text::trim(current));
            current.clear();
        }
    }
    if (!current.empty()) {
        paragraphs.emplace_back(text::trim(current));
    }

    std::string joined;
    std::size_t ends = 0;
    for (const auto& paragraph : paragraphs) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += paragraph;
        ends += count_sentence_ends(paragraph);
        if (ends > BODY_SENTENCE_ENDS) {
            break;
        }
    }
    // When nothing was gathered, the trimmed input is given as it stands.
    if (text::trim(joined).empty()) {
        return std::string(text::trim(input));
    }
    std::size_t count = 0;
    std::size_t cut = joined.size();
    for (std::size_t i = 0; i < joined.size(); ++i) {
        // The text is cut just after the sixth sentence end. With fewer ends, cut stays at the
        // full size.
        if (is_sentence_end(joined, i) && ++count == RESULT_SENTENCE_ENDS) {
            cut = i + 1;
            break;
        }
    }
    return std::string(text::trim(std::string_view(joined).substr(0, cut)));
}

} // namespace vorna::summarizer
