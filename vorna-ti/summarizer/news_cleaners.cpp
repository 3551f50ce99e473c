/*
 * Strips two publishers' page furniture from article text. clean_news_article cuts the text at the
 * earliest related-stories marker, reads a byline name from the first non-empty line after a lone
 * "by" line, then filters every line once and joins the survivors with "\n".
 * extract_lead_paragraph tidies lines, drops lead noise and short title lines, and groups the rest
 * into paragraphs. It prefers the first paragraph that opens with a month-first date, else uses
 * pick_richest_paragraph, and strips a leading date from whichever paragraph it chooses. Each
 * pattern is a function-local static built on first use.
 */
#include "summarizer/publisher_cleaners.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/regex.h"
#include "platform/unicode_text.h"
#include "summarizer/text_cleaning.h"

namespace vorna::summarizer {

namespace {

// Matched case-sensitively anywhere in the text, and the earliest hit of any marker ends the
// article.
constexpr std::array<std::string_view, 4> RELATED_MARKERS = {"More Like This", "Top Stories", "Related Stories",
                                                             "Read More"};
constexpr std::size_t SHORT_LINE_MAX_WORDS = 3;
constexpr std::size_t SHORT_TITLE_MAX_BYTES = 30;

// One to four capitalised ASCII words and nothing else (letter case counts).
const Regex& name_line()
{
    static const Regex pattern(R"(^[A-Z][a-z]+(?:\s+[A-Z][a-z]+){0,3}\s*$)");
    return pattern;
}

const Regex& by_line()
{
    static const Regex pattern(R"((?i)^\s*by\s*$)");
    return pattern;
}

const Regex& social_link_line()
{
    static const Regex pattern(R"((?i)^\s*(facebook|linkedin|twitter|copy link)\s*$)");
    return pattern;
}

const Regex& lead_noise()
{
    // Anchored at the line start and followed by a word boundary, so "Thanks for reading" is
    // dropped but "Thanksgiving plans" is kept.
    static const Regex pattern(R"((?i)^\s*(posted on|thanks|categories:|tags:|share on|subscribe|author:)\b)");
    return pattern;
}

const Regex& short_title_line()
{
    static const Regex pattern(R"((?i)^[A-Z][A-Za-z0-9 ./'()-]{1,25}$)");
    return pattern;
}

const Regex& month_day_year_prefix()
{
    // The month must be the bare abbreviation, optionally dotted, so "Mar. 5, 2024" and "on Mar 5
    // 2024" match.
    static const Regex pattern(
        R"((?i)^\s*(on\s+)?(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)\.?\s+\d{1,2},?\s+\d{4})");
    return pattern;
}

const Regex& day_month_year_prefix()
{
    // Unlike the month-first pattern, the month word may run on (\w*), so "5 March 2024" matches.
    static const Regex pattern(
        R"((?i)^\s*\d{1,2}\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)\w*\s+\d{4}\s*(minute read\s*)?)");
    return pattern;
}

// Decodes UTF-8 code points, so a non-ASCII capital such as É also counts.
bool has_upper_case_letter(std::string_view line)
{
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto decoded = text::decode_at(line, pos);
        if (text::is_uppercase(decoded.code_point)) {
            return true;
        }
        pos += decoded.length;
    }
    return false;
}

/// True when more than one consecutive group of `name`'s word count equals `name`.
bool repeats_name(std::string_view line, std::string_view name)
{
    const std::size_t group_size = text::word_count(name);
    if (group_size == 0) {
        return false;
    }
    const auto words = text::split_words(line);
    std::size_t equal_groups = 0;
    // Groups are taken at fixed offsets rather than sliding, and are compared case-sensitively.
    // With the name "Jane Doe", "Jane Doe Jane Doe" gives two equal groups and is true. "By Jane
    // Doe Jane Doe" groups as "By Jane", "Doe Jane", "Doe" and is false.
    for (std::size_t start = 0; start < words.size(); start += group_size) {
        std::string group;
        for (std::size_t i = start; i < words.size() && i < start + group_size; ++i) {
            if (!group.empty()) {
                group += ' ';
            }
            group.append(words[i]);
        }
        if (group == name) {
            ++equal_groups;
        }
    }
    return equal_groups > 1;
}

} // namespace

std::string clean_news_article(std::string input)
{
    std::size_t cut = input.size();
    for (const auto marker : RELATED_MARKERS) {
        cut = std::min(cut, input.find(marker));
    }
    input.resize(std::min(cut, input.size()));

    // The views point into input, which stays unchanged from here on, so both passes and kept may
    // hold them.
    const auto lines = text::split_lines(input);
    std::optional<std::string> byline_name;
    bool after_by = false;
    for (const auto raw : lines) {
        const std::string_view line = text::trim(raw);
        if (line.empty()) {
            continue;
        }
        if (after_by) {
            byline_name = std::string(line);
            break;
        }
        // Every non-empty line overwrites this flag, so the "by" line must be directly followed by
        // the name, with only blank lines between.
        after_by = by_line().search(line);
    }

    std::vector<std::string_view> kept;
    for (const auto raw : lines) {
        const std::string_view line = text::trim(raw);
        // Any line shaped like a short name is dropped, whether it is the byline or not; a heading
        // such as "Latest News" goes too.
        if (line.empty() || name_line().search(line) || by_line().search(line)) {
            continue;
        }
        // A whole line matching the name ignoring ASCII case is dropped, but a repeated name only
        // matches with exact case.
        if (byline_name &&
            (text::equals_ignore_ascii_case(line, *byline_name) || repeats_name(line, *byline_name))) {
            continue;
        }
        if (social_link_line().search(line)) {
            continue;
        }
        // For example, "share this" (two words, no capital) goes, while "Read now" stays.
        if (text::word_count(line) <= SHORT_LINE_MAX_WORDS && !has_upper_case_letter(line)) {
            continue;
        }
        // Only neighbouring duplicates among kept lines are removed; a repeat further down
        // survives.
        if (!kept.empty() && kept.back() == line) {
            continue;
        }
        kept.push_back(line);
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out.append(kept[i]);
    }
    return out;
}

std::string extract_lead_paragraph(std::string_view input)
{
    const std::string spaced = replace_no_break_spaces(input);
    std::vector<std::string> lines;
    for (const auto raw : text::split_lines(spaced)) {
        std::string line = collapse_line_whitespace(raw);
        // Empty lines are still pushed, so they stay in the sequence handed to group_paragraphs.
        if (!line.empty()) {
            if (lead_noise().search(line)) {
                continue;
            }
            // All three tests must hold: "About Us" is dropped, but a three-word line of 30 bytes
            // or more is kept.
            if (text::word_count(line) <= SHORT_LINE_MAX_WORDS && line.size() < SHORT_TITLE_MAX_BYTES &&
                short_title_line().search(line)) {
                continue;
            }
        }
        lines.push_back(std::move(line));
    }
    std::vector<std::string> paragraphs = group_paragraphs(lines);
    if (paragraphs.empty()) {
        // With no paragraphs, the whole spaced text is returned with its space runs collapsed and
        // trimmed.
        return std::string(text::trim(space_run_pattern().replace_all(spaced, " ")));
    }
    // The date goes in either order, so that the paragraph's prose is what remains: the
    // summary drops a line that begins with a date as a date line.
    const auto without_date = [](std::string_view paragraph) {
        for (const Regex* prefix : {&month_day_year_prefix(), &day_month_year_prefix()}) {
            // Only a date at the paragraph's first byte is removed, and the month-first form is
            // tried before the day-first one.
            if (const auto date = prefix->find(paragraph); date && date->data() == paragraph.data()) {
                paragraph.remove_prefix(date->size());
                break;
            }
        }
        return text::trim(paragraph);
    };
    std::optional<std::string> chosen;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        // Only a month-first date selects a paragraph here; day-first dates are left to the
        // richest-paragraph fallback.
        if (!month_day_year_prefix().search(paragraphs[i])) {
            continue;
        }
        // A date that stands as a paragraph of its own dates the one after it; at the end of
        // the text it dates nothing.
        if (!without_date(paragraphs[i]).empty()) {
            // For example, with paragraphs "Mar 5, 2024" then "Researchers found ...", the first
            // is date-only, so the second is chosen.
            chosen = paragraphs[i];
        } else if (i + 1 < paragraphs.size()) {
            chosen = paragraphs[i + 1];
        } else {
            continue;
        }
        break;
    }
    if (!chosen) {
        chosen = pick_richest_paragraph(std::move(paragraphs));
    }
    return std::string(without_date(*chosen));
}

} // namespace vorna::summarizer
