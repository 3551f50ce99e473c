#include "summarizer/summary.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/regex.h"
#include "platform/unicode_text.h"
#include "summarizer/bylines.h"
#include "summarizer/sentences.h"
#include "summarizer/text_cleaning.h"

namespace vorna::summarizer {

namespace {

constexpr std::array<std::string_view, 9> HEADING_PREFIXES = {
    "executive summary", "summary",    "overview",    "highlights", "key findings",
    "key takeaways",     "key points", "at a glance", "in brief",
};

constexpr std::size_t LONGEST_HEADING_PREFIX = 17;
constexpr std::size_t HEADING_MIN_BYTES = 30;
constexpr std::size_t HEADING_MAX_BYTES = 1000;
constexpr std::size_t HEADING_MIN_WORDS = 5;
constexpr std::size_t TITLE_COMPARE_BYTES = 200;
constexpr std::size_t SOCIAL_LINE_MAX_BYTES = 40;
constexpr std::size_t SHORT_LINE_BYTES = 6;
constexpr std::size_t SCRIPT_SAMPLE_BYTES = 1024;

// Dates, clock times, reading-time labels, tables of contents, author labels,
// sharing prompts, update stamps, editor's notes and contact prompts: one line each.
constexpr const char* NOISE_LINE_PATTERNS[] = {
    R"((?i)^\s*\d{1,2}\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)\w*\s+\d{4}.*$)",
    R"((?i)^\s*\d{1,2}:\d{2}\s*(am|pm)?\b.*$)",
    R"((?i)^\s*minute read\s*$)",
    R"((?i)^\s*table of contents\s*$)",
    R"((?i)^\s*authors?\s*$)",
    R"((?i)^\s*share( this)?\s*$)",
    R"((?i)^\s*(flipboard|reddit|whatsapp|email|twitter|facebook|linkedin)\s*$)",
    R"((?i)^\s*(flipboard|reddit|whatsapp|email|twitter|facebook|linkedin)\s*[:\-]?$)",
    R"((?i)^\s*(updated|published|last\s+updated)\s*:?.*$)",
    R"((?i)^\s*(\d{1,2}\s+[A-Za-z]{3,9}\s+\d{4})(.*)$)",
    R"((?i)^\s*(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)\w*\s+\d{1,2},\s+\d{4}.*$)",
    R"((?i)^\s*\d{1,2}:\d{2}(\s*[ap]m)?\s*(ist|utc|gmt|et|pt)?\b.*$)",
    R"((?i)^\s*minute\s+read\s*$)",
    R"((?i)^\s*table\s+of\s+contents\s*$)",
    R"((?i)^\s*editor[’']s\s+note\s*:?.*$)",
    R"((?i)^\s*(get\s+in\s+touch|learn\s+more|talk\s+to\s+a\s+chrome(?:os)?\s*expert)\s*$)",
};

// Tested one by one, after the bylines (tested on their own, see bylines.h).
bool is_noise_line(std::string_view line)
{
    if (is_byline_line(line)) {
        return true;
    }
    static const auto patterns = [] {
        std::vector<std::unique_ptr<Regex>> compiled;
        for (const char* pattern : NOISE_LINE_PATTERNS) {
            compiled.push_back(std::make_unique<Regex>(pattern));
        }
        return compiled;
    }();
    return std::any_of(patterns.begin(), patterns.end(), [&](const auto& pattern) { return pattern->search(line); });
}

// A sharing word anywhere in a short line.
const Regex& social_word()
{
    static const Regex pattern(R"((?i)\b(flipboard|reddit|whatsapp|email|share|twitter|facebook|linkedin)\b)");
    return pattern;
}

// A numeric date at the very start, with an optional section name and download tail.
const Regex& lead_date()
{
    static const Regex pattern(
        R"((?is)^\s*[-–—]?\s*\d{1,2}[/-]\d{1,2}[/-]\d{2,4}\s*(?:[-–—]\s*in\s+[A-Za-z0-9 &/]+)?\s*(?:[-–—]\s*(download|read more))?\s*)");
    return pattern;
}

/// The characters stripped between a heading prefix and its sentence.
bool is_heading_separator(char32_t c) { return text::is_white_space(c) || c == ':' || c == '-' || c == 0x2013 || c == 0x2014; }

std::optional<std::string> heading_summary(std::string_view input)
{
    const std::string copy = text::replace_all(text::replace_all(input, "\r\n", "\n"), "\r", "\n");
    const std::string_view view = copy;
    std::optional<std::size_t> rest_offset;
    std::size_t line_start = 0;
    while (line_start <= view.size()) {
        std::size_t line_end = view.find('\n', line_start);
        if (line_end == std::string_view::npos) {
            line_end = view.size();
        }
        const std::string_view line = view.substr(line_start, line_end - line_start);
        const std::string_view content = text::trim_start(line);
        if (!content.empty()) {
            const std::string lowered = text::ascii_lower(content.substr(0, LONGEST_HEADING_PREFIX));
            const auto prefix = std::find_if(HEADING_PREFIXES.begin(), HEADING_PREFIXES.end(),
                                             [&](std::string_view p) { return lowered.starts_with(p); });
            if (prefix != HEADING_PREFIXES.end()) {
                rest_offset = line_start + (line.size() - content.size()) + prefix->size();
                break;
            }
        }
        line_start = line_end + 1;
    }
    if (!rest_offset) {
        return std::nullopt;
    }
    std::string_view rest = view.substr(*rest_offset);
    while (!rest.empty()) {
        const auto decoded = text::decode_at(rest, 0);
        if (!is_heading_separator(decoded.code_point)) {
            break;
        }
        rest.remove_prefix(decoded.length);
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    std::string candidate;
    bool in_space = false;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const auto decoded = text::decode_at(rest, pos);
        if (text::is_white_space(decoded.code_point)) {
            if (!in_space) {
                candidate += ' ';
                in_space = true;
            }
        } else {
            in_space = false;
            candidate.append(rest.substr(pos, decoded.length));
            if (decoded.code_point == '.') {
                break;
            }
        }
        pos += decoded.length;
    }
    const std::string_view trimmed = text::trim(candidate);
    if (trimmed.empty() || (trimmed.back() != '.' && trimmed.size() < HEADING_MIN_BYTES)) {
        return std::nullopt;
    }
    const std::string_view cut = text::cut_to_bytes(trimmed, HEADING_MAX_BYTES);
    if (text::word_count(cut) < HEADING_MIN_WORDS) {
        return std::nullopt;
    }
    return std::string(cut);
}

/// Lines without page noise, with "\n\n" where paragraph marks stood between kept lines.
std::string filter_lines(std::string_view input)
{
    std::string out;
    bool pending_mark = false;
    for (const auto raw : text::split(input, "\n")) {
        const std::string_view line = text::trim(raw);
        if (line.empty()) {
            // Marks before the first kept line are ignored.
            pending_mark = pending_mark || !out.empty();
            continue;
        }
        if (is_noise_line(line)) {
            continue;
        }
        if (line.size() < SOCIAL_LINE_MAX_BYTES && social_word().search(line)) {
            continue;
        }
        if (line.size() < SHORT_LINE_BYTES || is_junk_line(line)) {
            continue;
        }
        if (!out.empty()) {
            out += pending_mark ? "\n\n" : "\n";
        }
        pending_mark = false;
        out.append(line);
    }
    return std::string(text::trim(out));
}

std::string remove_leading_title(std::string cleaned, std::string_view title)
{
    const std::string_view t = text::trim(title);
    if (t.empty()) {
        return cleaned;
    }
    const std::size_t n = std::min(TITLE_COMPARE_BYTES, t.size());
    if (cleaned.size() < n || !text::is_char_boundary(cleaned, n) || !text::is_char_boundary(t, n) ||
        !text::equals_ignore_ascii_case(std::string_view(cleaned).substr(0, n), t.substr(0, n))) {
        return cleaned;
    }
    if (!text::to_lower(cleaned).starts_with(text::to_lower(t))) {
        return cleaned;
    }
    // A title whose length does not fall on a character boundary of the text (possible only
    // for long titles whose lower-cased forms differ in length) is left in place.
    if (t.size() > cleaned.size() || !text::is_char_boundary(cleaned, t.size())) {
        return cleaned;
    }
    return std::string(text::trim_start(std::string_view(cleaned).substr(t.size())));
}

std::string remove_leading_match(std::string text_value, const Regex& pattern)
{
    const auto match = pattern.find(text_value);
    if (!match || match->data() != text_value.data()) {
        return text_value;
    }
    return text_value.substr(match->size());
}

bool is_list_marker(char32_t c)
{
    return c == ' ' || c == '*' || c == '-' || c == 0x2022 || (c >= '0' && c <= '9') || c == '.' || c == ')';
}

/// For a lead sentence that ends with a colon: the paragraph's second non-blank line without
/// its list marker, or the empty text.
std::string colon_continuation(std::string_view paragraph)
{
    bool passed_first = false;
    for (const auto line : text::split(paragraph, "\n")) {
        if (text::is_blank(line)) {
            continue;
        }
        if (!passed_first) {
            passed_first = true;
            continue;
        }
        std::string_view rest = line;
        while (!rest.empty()) {
            const auto decoded = text::decode_at(rest, 0);
            if (!is_list_marker(decoded.code_point)) {
                break;
            }
            rest.remove_prefix(decoded.length);
        }
        return std::string(text::trim(rest));
    }
    return {};
}

/// True when, in the first `SCRIPT_SAMPLE_BYTES` of the text, letters without case (Han,
/// kana, Hangul, Thai, Devanagari, Arabic...) outnumber the upper- and lower-case ones.
bool is_mostly_caseless(std::string_view text)
{
    // An article keeps to one script, and its start tells which at a small fixed cost.
    const std::string_view sample = text.substr(0, SCRIPT_SAMPLE_BYTES);
    std::size_t cased = 0;
    std::size_t caseless = 0;
    std::size_t pos = 0;
    while (pos < sample.size()) {
        // A letter without case takes at least two bytes: once the cased letters make up
        // half the bytes left, the rest cannot outnumber them.
        if (cased >= caseless + (sample.size() - pos) / 2) {
            return false;
        }
        const auto byte = static_cast<unsigned char>(sample[pos]);
        if (byte < 0x80) {
            cased += static_cast<std::size_t>(((byte | 0x20U) - 'a') < 26U);
            ++pos;
            continue;
        }
        const auto decoded = text::decode_at(sample, pos);
        pos += decoded.length;
        if (text::is_uppercase(decoded.code_point) || text::is_lowercase(decoded.code_point)) {
            ++cased;
        } else if (text::is_alphabetic(decoded.code_point)) {
            ++caseless;
        }
    }
    return caseless > cased;
}

/// The sentences of each paragraph in turn: a paragraph break ends a sentence.
std::vector<std::string> paragraph_sentences(std::string_view text_value)
{
    std::vector<std::string> sentences;
    for (const auto paragraph : text::split(text_value, "\n\n")) {
        auto more = split_sentences(paragraph);
        std::move(more.begin(), more.end(), std::back_inserter(sentences));
    }
    return sentences;
}

/// The number of times `summary` holds `part` with white space or an end on both sides.
std::size_t count_whole(std::string_view summary, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = summary.find(part); at != std::string_view::npos; at = summary.find(part, at + 1)) {
        const std::size_t after = at + part.size();
        const bool starts = at == 0 || text::is_white_space(text::decode_before(summary, at).code_point);
        const bool ends = after == summary.size() || text::is_white_space(text::decode_at(summary, after).code_point);
        if (starts && ends) {
            ++count;
        }
    }
    return count;
}

/// True when `summary` holds a part of the picks twice: a paragraph of a pick (a top-up
/// sentence can run over a paragraph break) that also stands in another, or the line that
/// extends a colon lead, which that lead holds already (`extensions` gives each pick's).
bool holds_a_repeat(std::string_view summary, const std::vector<std::string>& picks,
                    const std::vector<std::size_t>& extensions)
{
    std::vector<std::string_view> parts;
    std::vector<std::string_view> suspects;
    const auto suspect = [&](std::string_view part) {
        if (std::find(suspects.begin(), suspects.end(), part) == suspects.end()) {
            suspects.push_back(part);
        }
    };
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const std::string_view pick = picks[i];
        if (i < extensions.size() && extensions[i] > 0) {
            suspect(pick.substr(pick.size() - extensions[i]));
        }
        std::size_t start = 0;
        while (start <= pick.size()) {
            std::size_t end = pick.find("\n\n", start);
            if (end == std::string_view::npos) {
                end = pick.size();
            }
            const std::string_view part = text::trim(pick.substr(start, end - start));
            if (!part.empty()) {
                if (std::find(parts.begin(), parts.end(), part) == parts.end()) {
                    parts.push_back(part);
                } else {
                    suspect(part);
                }
            }
            start = end + 2;
        }
    }
    return std::any_of(suspects.begin(), suspects.end(),
                       [&](std::string_view part) { return count_whole(summary, part) > 1; });
}

/// The bytes of `text` that are not ASCII white space: joining sentences adds blanks, so a
/// summary outgrows its text only when it holds more than these.
std::size_t printed_bytes(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f' && c != '\v';
    }));
}

/// A summary and whether it holds a part of its text twice (asked only of cased text).
struct PickedSummary {
    std::string text;
    bool repeats = false;
};

/// Lead sentences of the paragraphs, topped up from the start, less the first, cut. With
/// `by_paragraph` a paragraph break ends every sentence, every pick stays a sentence of its
/// own and a colon lead is not extended; otherwise the result tells whether it repeats.
PickedSummary pick_summary(std::string_view cleaned, const SummaryOptions& options, bool by_paragraph)
{
    std::vector<std::string> picks;
    // The bytes of each pick that extend a colon lead.
    std::vector<std::size_t> extensions;
    for (const auto paragraph : text::split(cleaned, "\n\n")) {
        if (picks.size() >= options.max_sentences) {
            break;
        }
        auto sentences = split_sentences(paragraph);
        if (sentences.empty()) {
            continue;
        }
        std::string lead = std::move(sentences.front());
        // A lead that ends with a colon is its whole paragraph, so the line added here is in
        // it already: only the summaries that keep that repeat out of their result extend it.
        if (!by_paragraph && !lead.empty() && lead.back() == ':') {
            const std::string continuation = colon_continuation(paragraph);
            if (!continuation.empty()) {
                lead += ' ';
                lead += continuation;
                extensions.resize(picks.size());
                extensions.push_back(continuation.size());
            }
        }
        picks.push_back(std::move(lead));
    }
    if (picks.size() < options.min_sentences) {
        // Topped up from the start of the text, whatever was picked already; repeats are
        // removed from the final list below, so the count and the dropped lead stay as picked.
        for (auto& sentence : by_paragraph ? paragraph_sentences(cleaned) : split_sentences(cleaned)) {
            if (picks.size() >= options.min_sentences) {
                break;
            }
            picks.push_back(std::move(sentence));
        }
    }
    std::string joined = text::join(picks, " ");
    // Without paragraph breaks the picks are split again, which joins a pick without a
    // closing mark to the next one; with them every pick stays a sentence of its own. The
    // picks are kept for the repeat check.
    auto resplit = by_paragraph ? picks : split_sentences(joined);
    if (resplit.size() > 1) {
        resplit.erase(resplit.begin());
        // A sentence that comes again is left out; its first occurrence stays.
        std::vector<std::string> unique;
        for (auto& sentence : resplit) {
            if (std::find(unique.begin(), unique.end(), sentence) == unique.end()) {
                unique.push_back(std::move(sentence));
            }
        }
        joined = join_sentences(unique);
    }
    // Caseless sentences can follow each other without a blank ("。" then the next one), which
    // joining must not make longer than the text they came from.
    const std::size_t limit = by_paragraph ? std::min(options.max_bytes, cleaned.size()) : options.max_bytes;
    PickedSummary result{std::string(text::trim(text::cut_to_bytes(joined, limit)))};
    if (!by_paragraph) {
        result.repeats = (result.text.size() > cleaned.size() && printed_bytes(result.text) > printed_bytes(cleaned)) ||
                         holds_a_repeat(result.text, picks, extensions);
    }
    return result;
}

std::string general_summary(std::string_view title, std::string_view input, const SummaryOptions& options)
{
    std::string cleaned = filter_lines(input);
    cleaned = remove_leading_title(std::move(cleaned), title);
    if (const auto byline = lead_byline_length(cleaned)) {
        cleaned.erase(0, *byline);
    }
    cleaned = remove_leading_match(std::move(cleaned), lead_date());
    cleaned = std::string(text::trim_start(cleaned));

    // Without capitals the split cannot tell a paragraph's unmarked last sentence from the
    // start of the next one, so there every paragraph break ends a sentence. Cased text keeps
    // the summary it has always had unless that holds a part of the text twice (a pick
    // without a closing mark hides a repeat from the sentence comparison) or outgrows the
    // text; then it is made as caseless text is.
    if (!is_mostly_caseless(cleaned)) {
        auto summary = pick_summary(cleaned, options, false);
        if (!summary.repeats) {
            return std::move(summary.text);
        }
    }
    return pick_summary(cleaned, options, true).text;
}

} // namespace

std::string summarize(std::string_view title, std::string_view text, const SummaryOptions& options)
{
    if (auto heading = heading_summary(text)) {
        return std::move(*heading);
    }
    return general_summary(title, text, options);
}

std::string summary_or_fallback(std::optional<std::string> summary, std::string_view title, std::string_view text,
                                const SummaryOptions& options)
{
    if (summary) {
        return std::move(*summary);
    }
    return summarize(title, text, options);
}

} // namespace vorna::summarizer
