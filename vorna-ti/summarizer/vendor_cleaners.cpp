/*
 * Picks the readable part from publisher pages full of page chrome. The tracker cleaner drops
 * lines that match tracker, script or chrome patterns, as well as junk lines. It groups what
 * remains into paragraphs and keeps the tracker-free paragraph of at least 20 words that has the
 * most letters. The detection-vendor cleaner instead returns the first paragraph that passes a
 * prose test of word count, markup fragments, cookie and promo wording, punctuation budgets and a
 * sentence break, cut to 2000 bytes. Both cleaners fall back to the whole text when nothing
 * qualifies.
 */
#include "summarizer/publisher_cleaners.h"

#include <array>
#include <optional>
#include <vector>

#include "platform/regex.h"
#include "platform/unicode_text.h"
#include "store/sites.h"
#include "summarizer/text_cleaning.h"

namespace vorna::summarizer {

namespace {

constexpr std::size_t LONG_PARAGRAPH_MIN_WORDS = 20;
constexpr std::size_t PROSE_MIN_WORDS = 20;
constexpr std::size_t DETECTION_MAX_BYTES = 2000;
constexpr std::size_t MAX_SEMICOLONS = 5;
constexpr std::size_t MAX_BRACES = 3;
constexpr std::size_t MAX_JSON_MEMBERS = 3;

// The patterns are built once into a set so each line needs only one `any` call. Host names and
// chrome texts are passed through quote_pattern before `(?i)` is added, so they match as literal
// text without regard to case.
const RegexSet& tracker_patterns()
{
    static const RegexSet patterns = [] {
        std::vector<std::string> list = {
            R"((?i)window\.addEventListener)",
            R"((?i)CustomEvent\()",
            "(?i)" + quote_pattern(sites::TAG_MANAGER_HOST),
            R"((?i)\bGTM-[A-Z0-9]+)",
            R"((?i)BOOMR)",
            "(?i)" + quote_pattern(sites::RUM_BEACON_HOST),
            R"((?i)dataLayer)",
            R"((?i)<iframe)",
            R"((?i)\.cls-1\{fill:)",
        };
        for (const auto chrome : sites::VENDOR_BLOG_CHROME_TEXTS) {
            list.push_back("(?i)" + quote_pattern(chrome));
        }
        list.emplace_back(R"((?i)English Español Deutsch Português Français)");
        return RegexSet(list);
    }();
    return patterns;
}

const std::vector<std::string>& paragraph_tracker_words()
{
    static const std::vector<std::string> words = [] {
        std::string_view tag_manager = sites::TAG_MANAGER_HOST;
        // Only the part before the last dot of the tag-manager host is kept, so "tag.example"
        // becomes "tag". Mentions without the domain ending still mark a paragraph.
        if (const auto dot = tag_manager.rfind('.'); dot != std::string_view::npos) {
            tag_manager = tag_manager.substr(0, dot);
        }
        return std::vector<std::string>{"window.", std::string(tag_manager), "datalayer", "boomerang",
                                        "gtm-",    "boomr",                  "<iframe"};
    }();
    return words;
}

const Regex& promo_pattern()
{
    static const Regex pattern("(?i)\\b(threat detection marketplace|fortify siem posture|accelerate mdr services|"
                               "hyperscale siem migration|bear fence|professional services overview|"
                               "mitre att&ck audit|custom content engineering|why " +
                               std::string(sites::DETECTION_VENDOR_NAME) + ")\\b");
    return pattern;
}

std::size_t count_occurrences(std::string_view text, std::string_view needle)
{
    std::size_t count = 0;
    // Each search resumes after the previous match, so matches never overlap. For example, "{{{"
    // holds one "{{", not two.
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

bool is_prose_paragraph(std::string_view paragraph)
{
    static const std::string image_sizing = "img:is([sizes=\"auto\"";
    static const std::string template_assignment =
        "templateUrl = '" + std::string(sites::DETECTION_VENDOR_THEME_URL) + "'";
    static const std::string json_ld_opening = "{\"@context\":\"" + std::string(sites::JSON_LD_CONTEXT_URL) + "\"";
    // The word count is the cheapest test, so it runs first, and short captions and menu lines are
    // rejected before any pattern search.
    if (text::word_count(paragraph) < PROSE_MIN_WORDS) {
        return false;
    }
    if (paragraph.find(image_sizing) != std::string_view::npos ||
        paragraph.find("contain-intrinsic-size") != std::string_view::npos ||
        paragraph.find(template_assignment) != std::string_view::npos ||
        paragraph.find(json_ld_opening) != std::string_view::npos) {
        return false;
    }
    if (cookie_words_pattern().search(paragraph) || promo_pattern().search(paragraph)) {
        return false;
    }
    // These limits reject code and data that get past the earlier tests. A paragraph with six ";"
    // fails, and so does one with two "{" and two "}", since 2 + 2 = 4 is more than 3. Four `":`
    // pairs mark it as JSON.
    if (count_occurrences(paragraph, ";") > MAX_SEMICOLONS ||
        count_occurrences(paragraph, "{") + count_occurrences(paragraph, "}") > MAX_BRACES ||
        count_occurrences(paragraph, "\":") > MAX_JSON_MEMBERS) {
        return false;
    }
    // Requiring ". " asks for at least two sentences, or a sentence followed by more text, so a
    // single long heading-like line without a full stop inside it is rejected.
    return paragraph.find(". ") != std::string_view::npos;
}

} // namespace

std::string strip_tracker_markup(std::string_view input)
{
    const std::string spaced = replace_no_break_spaces(input);
    std::vector<std::string> lines;
    for (const auto raw : text::split_lines(spaced)) {
        std::string line = collapse_line_whitespace(raw);
        // Empty lines are kept, because group_paragraphs needs them as breaks, and is_junk_line
        // would otherwise throw them away.
        if (!line.empty() && (tracker_patterns().any(line) || is_junk_line(line))) {
            continue;
        }
        lines.push_back(std::move(line));
    }
    std::vector<std::string> paragraphs = group_paragraphs(lines);
    if (paragraphs.empty()) {
        // When every line was dropped, the whole input is returned with its blank runs collapsed.
        // Line breaks stay, since the run pattern does not match them.
        return std::string(text::trim(space_run_pattern().replace_all(spaced, " ")));
    }
    std::optional<std::size_t> best;
    std::size_t best_letters = 0;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const std::string lower = text::to_lower(paragraphs[i]);
        bool tracked = false;
        for (const auto& word : paragraph_tracker_words()) {
            // Every word is tested against the lower-cased copy, so the test ignores case in the
            // paragraph.
            tracked = tracked || lower.find(word) != std::string::npos;
        }
        if (tracked || text::word_count(paragraphs[i]) < LONG_PARAGRAPH_MIN_WORDS) {
            continue;
        }
        const std::size_t letters = text::count_letters(paragraphs[i]);
        // The strict `>` keeps the earliest paragraph among equals, unlike pick_richest_paragraph,
        // which keeps the last.
        if (letters > best_letters) {
            best = i;
            best_letters = letters;
        }
    }
    if (best) {
        return paragraphs[*best];
    }
    // No paragraph was both tracker-free and at least 20 words long, so the richest of all the
    // paragraphs is used, tracker text included.
    return pick_richest_paragraph(std::move(paragraphs)).value_or(std::string());
}

std::string clean_detection_vendor_blog(std::string_view input)
{
    const std::string spaced = replace_no_break_spaces(input);
    std::vector<std::string> lines;
    for (const auto raw : text::split_lines(spaced)) {
        // Lines are only trimmed, not collapsed, so a line of nothing but blanks becomes empty and
        // ends a paragraph.
        lines.emplace_back(text::trim(raw));
    }
    const std::vector<std::string> paragraphs = group_paragraphs(lines);
    if (paragraphs.empty()) {
        return {};
    }
    // The first qualifying paragraph in page order wins, not the longest one, so an early short
    // sentence pair beats a later, richer paragraph.
    for (const auto& paragraph : paragraphs) {
        const std::string_view trimmed = text::trim(paragraph);
        if (is_prose_paragraph(trimmed)) {
            return std::string(text::cut_to_bytes(trimmed, DETECTION_MAX_BYTES));
        }
    }
    // When no paragraph passes the prose test, the whole trimmed text is cut to the same byte
    // limit.
    return std::string(text::cut_to_bytes(text::trim(spaced), DETECTION_MAX_BYTES));
}

} // namespace vorna::summarizer
