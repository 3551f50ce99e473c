/*
 * Two page cleaners share one pipeline. kept_paragraphs flattens the tags, tidies each line with
 * the cleaner's own function and groups the lines into paragraphs. It keeps those that pass the
 * cleaner's keep predicate and repeat no earlier kept paragraph. Threat reports then start at the
 * first paragraph with 12 or more words, a full stop and a threat word, and join_from adds up to
 * two more. The vulnerability blog skips the first 35 percent and looks for a technical paragraph
 * of 10 or more words; failing that, it takes three paragraphs from the middle.
 */
#include "summarizer/publisher_cleaners.h"

#include <cmath>
#include <functional>
#include <unordered_set>
#include <vector>

#include "platform/regex.h"
#include "platform/unicode_text.h"
#include "store/sites.h"
#include "summarizer/sections.h"
#include "summarizer/text_cleaning.h"

namespace vorna::summarizer {

namespace {

// A soft limit, checked before each append, so the result may exceed it by one paragraph.
constexpr std::size_t RESULT_FULL_BYTES = 1800;
constexpr std::size_t MAX_PARAGRAPHS = 3;
constexpr std::size_t THREAT_MIN_WORDS = 12;
constexpr std::size_t TECHNICAL_MIN_WORDS = 10;
constexpr float TECHNICAL_SKIP_SHARE = 0.35F;

const Regex& report_noise()
{
    static const Regex pattern(
        R"((?i)\b(affected platforms|impact(ed)? users|impact:|severity level|severity:|summary:|author:|posted|figure\b|victim industries|table of contents|read more|subscribe|share\b|copyright|global threat landscape report|download now)\b)");
    return pattern;
}

const Regex& script_text()
{
    // The beacon host goes through quote_pattern so its dots match literally. Any mention of
    // "google" drops a paragraph.
    static const Regex pattern("(?i)(window\\.|function\\s*\\(|newrelic|google|gtag|" +
                               quote_pattern(sites::ANALYTICS_BEACON_HOST) + "|licen[cs]e|nr-loader)");
    return pattern;
}

const Regex& report_label_line()
{
    static const Regex pattern(R"((?i)^[A-Z][A-Za-z0-9 /()'-]{1,30}:\s+)");
    return pattern;
}

const Regex& report_heading_line()
{
    // Matches a whole paragraph that is one line of at most 81 characters from this set. A full
    // stop or colon anywhere keeps a paragraph out of the match.
    static const Regex pattern(R"((?i)^\s{0,3}[A-Z][A-Za-z0-9 ,/()'\-\|]{1,80}\s*$)");
    return pattern;
}

const Regex& report_year_line()
{
    // A 20xx year and the word "report" in either order, as in "2024 Threat Report".
    static const Regex pattern(R"((?i)\b20\d{2}\b.*\breport\b|\breport\b.*\b20\d{2}\b)");
    return pattern;
}

const Regex& threat_words()
{
    // Built once on first use, with the vendor words spliced into the alternation.
    static const Regex pattern = [] {
        std::string alternatives = "threat|attack|campaign|malware|botnet|iot|device|actor|adversar|exploit|vulnerab";
        for (const auto word : sites::THREAT_REPORT_VENDOR_WORDS) {
            alternatives += '|';
            alternatives += word;
        }
        alternatives += "|observed|identified|infection|spread|propagat|registry|forensic|autologger|startup|boot|"
                        "persistence|dll|logging|wmi|event|timeline";
        return Regex("(?i)\\b(" + alternatives + ")\\b");
    }();
    return pattern;
}

const Regex& subscribe_words()
{
    static const Regex pattern(R"((?i)\b(subscribe|register|captcha|your email)\b)");
    return pattern;
}

const Regex& blog_label_line()
{
    static const Regex pattern(R"((?i)^[A-Z][A-Za-z0-9 /()'-]{1,40}:\s+)");
    return pattern;
}

const Regex& technical_topic()
{
    static const Regex pattern("(?i)\\b(windows|graphics|gdi|rce|code execution|memory|exposure|cve|vulnerab|exploit|"
                               "heap|overflow|out-of-bounds|" +
                               std::string(sites::VULNERABILITY_BLOG_NAME) + "|technical details)\\b");
    return pattern;
}

/// Flattened page, tidied lines, paragraphs; the paragraphs that pass `keep` and repeat no
/// kept paragraph (compared lower-cased).
std::vector<std::string> kept_paragraphs(std::string_view page, std::string (*tidy_line)(std::string_view),
                                         const std::function<bool(const std::string&)>& keep)
{
    const std::string flat = flatten_tags(page, true);
    std::vector<std::string> lines;
    for (const auto line : text::split_lines(flat)) {
        lines.push_back(tidy_line(line));
    }
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    // keep runs before the duplicate check, so a rejected paragraph never enters seen. Of equal
    // paragraphs, the first one wins.
    for (auto& paragraph : next_nonempty_trimmed(group_paragraphs(lines))) {
        if (!keep(paragraph)) {
            continue;
        }
        if (!seen.insert(text::to_lower(paragraph)).second) {
            continue;
        }
        kept.push_back(std::move(paragraph));
    }
    return kept;
}

std::string tidy_plain(std::string_view line) { return collapse_line_whitespace(line); }

std::string tidy_without_analytics(std::string_view line) { return collapse_line_drop_analytics(line); }

/// The paragraph at `start` and, while the result is shorter than 1800 bytes, up to two that follow.
std::string join_from(const std::vector<std::string>& paragraphs, std::size_t start)
{
    // Precondition: start indexes an existing paragraph; both callers return early on an empty
    // list.
    std::string result = paragraphs[start];
    // With paragraphs of 1000, 900 and 500 bytes, 1000 < 1800 admits the second (1902 bytes with
    // the separator), then the limit stops the third.
    for (std::size_t next = start + 1; next < paragraphs.size() && next < start + MAX_PARAGRAPHS; ++next) {
        if (result.size() >= RESULT_FULL_BYTES) {
            break;
        }
        result += "\n\n";
        result += paragraphs[next];
    }
    return result;
}

} // namespace

std::string clean_threat_report_page(std::string_view page)
{
    const auto keep = [](const std::string& paragraph) {
        if (report_noise().search(paragraph) || script_text().search(paragraph) ||
            report_label_line().search(paragraph) || report_year_line().search(paragraph) ||
            report_heading_line().search(paragraph)) {
            return false;
        }
        // Catches the phrase in any case, even without the "global" that report_noise requires.
        if (text::to_lower(paragraph).find("threat landscape report") != std::string::npos) {
            return false;
        }
        // A paragraph with both a '|' and "20" anywhere, such as "Home | Reports 2024", is
        // dropped.
        return !(paragraph.find('|') != std::string::npos && paragraph.find("20") != std::string::npos);
    };
    const std::vector<std::string> paragraphs = kept_paragraphs(page, tidy_without_analytics, keep);
    if (paragraphs.empty()) {
        return {};
    }
    // Stays 0 when no paragraph qualifies, so the output then starts at the first kept paragraph.
    std::size_t start = 0;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const std::string& paragraph = paragraphs[i];
        if (text::word_count(paragraph) >= THREAT_MIN_WORDS && paragraph.find('.') != std::string::npos &&
            threat_words().search(paragraph)) {
            start = i;
            break;
        }
    }
    return join_from(paragraphs, start);
}

std::string clean_vulnerability_blog(std::string_view page)
{
    const auto keep = [](const std::string& paragraph) {
        if (cookie_words_pattern().search(paragraph) || subscribe_words().search(paragraph) ||
            blog_label_line().search(paragraph)) {
            return false;
        }
        return !is_short_heading(paragraph);
    };
    const std::vector<std::string> paragraphs = kept_paragraphs(page, tidy_plain, keep);
    if (paragraphs.empty()) {
        return {};
    }
    const std::size_t count = paragraphs.size();
    // Single precision, halves rounded away from zero.
    const float share = static_cast<float>(count) * TECHNICAL_SKIP_SHARE;
    const auto skip = static_cast<std::size_t>(std::lround(share));
    // The rounded share is always below count, so skip never passes the end; for a single
    // paragraph it is 0.
    for (std::size_t i = skip; i < count; ++i) {
        if (technical_topic().search(paragraphs[i]) && text::word_count(paragraphs[i]) >= TECHNICAL_MIN_WORDS) {
            return join_from(paragraphs, i);
        }
    }
    std::string result;
    // This fallback has no byte limit: it takes up to three paragraphs from index count/2, for
    // example indices 2 to 4 of 5, or just index 0 of 1.
    for (std::size_t i = count / 2; i < count && i < count / 2 + MAX_PARAGRAPHS; ++i) {
        if (!result.empty()) {
            result += "\n\n";
        }
        result += paragraphs[i];
    }
    return result;
}

} // namespace vorna::summarizer
