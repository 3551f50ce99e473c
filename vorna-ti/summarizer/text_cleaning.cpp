/*
 * Turns HTML and page text into tidied lines and paragraphs: flattening swaps block tags for blank
 * lines and removes script and style blocks, optionally comments, and then all remaining tags;
 * line tidying collapses blank runs and can drop analytics lines; grouping joins lines into
 * paragraphs; and the richest-paragraph pick chooses among them. Every pattern is a function-local
 * static, compiled on first use and then shared by all callers. The steps chain: flattened text
 * split into lines can be tidied, the tidied lines grouped, and the paragraphs ranked.
 */
#include "summarizer/text_cleaning.h"

#include <algorithm>
#include <array>

#include "platform/unicode_text.h"
#include "store/sites.h"

namespace vorna::summarizer {

namespace {

constexpr std::string_view NO_BREAK_SPACE = "\u00A0";

/// Block-level tag texts that become blank lines when HTML is flattened (exact, case-sensitive).
constexpr std::array<std::string_view, 14> TAG_BREAKS = {
    "</p>", "</div>", "</li>", "</section>", "<br>",  "<br/>",  "<br />",
    "</h1>", "</h2>", "</h3>", "</h4>",      "<p>",   "<div>",  "<section>",
};

const Regex& script_block() { static const Regex pattern(R"((?is)<script[^>]*>.*?</script>)"); return pattern; }
const Regex& style_block() { static const Regex pattern(R"((?is)<style[^>]*>.*?</style>)"); return pattern; }

/// Markers tested on the lower-cased line; "NREUM" is tested on the line as it is.
const std::array<std::string_view, 14>& lower_case_analytics_markers()
{
    // Each entry is compared with the lower-cased line, so an entry holding capitals can never
    // match. The "window." and "function(" entries drop any prose line that quotes script text.
    static const std::array<std::string_view, 14> markers = {
        sites::ANALYTICS_COLLECTOR_HOST,
        sites::ANALYTICS_BEACON_HOST,
        "newrelic",
        "window.",
        "function(",
        "function (",
        "function loadadbtgt",
        "document.createelement('script'",
        "document.createelement(\"script\"",
        sites::THREAT_REPORT_DESIGN_PATH,
        "table.details-tbl",
        "table.",
        "tr th {",
        "tr td {",
    };
    return markers;
}

} // namespace

const Regex& html_comment_pattern()
{
    static const Regex pattern(R"((?is)<!--.*?-->)");
    return pattern;
}

const Regex& any_tag_pattern()
{
    static const Regex pattern(R"((?is)<[^>]+>)");
    return pattern;
}

// An empty line matches the pattern with zero characters, so it counts as junk, and callers that
// keep blank lines as paragraph breaks must test for emptiness first. For example, a line of 40
// dashes is junk, but a line of 41 dashes is not.
bool is_junk_line(std::string_view line)
{
    // An unbounded run and a character count: a class repeated 40 times in the pattern would
    // cost the first caller several milliseconds of compiling for the same answer.
    constexpr std::size_t MAX_JUNK_CHARACTERS = 40;
    // \p{Pc} already excludes the underscore, so the explicit "_" alternative lets underscore rows
    // count as junk.
    static const Regex pattern(R"(^(?:_|[^\p{L}\p{M}\p{Nd}\p{Pc}])*$)");
    if (!pattern.search(line)) {
        return false;
    }
    // Every byte but a UTF-8 continuation byte starts a character.
    const auto characters = static_cast<std::size_t>(std::count_if(
        line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
    return characters <= MAX_JUNK_CHARACTERS;
}

const Regex& cookie_words_pattern()
{
    static const Regex pattern(R"((?i)\b(cookie|cookies|consent|privacy|gdpr|preferences)\b)");
    return pattern;
}

std::string break_at_block_tags(std::string_view html)
{
    std::string out(html);
    for (const auto tag : TAG_BREAKS) {
        // The replacements run one tag after another, so a tag written with attributes or in
        // capitals (such as "<p class=x>" or "<BR>") is left for the later tag pattern and becomes
        // a blank, not a paragraph break.
        out = text::replace_all(out, tag, "\n\n");
    }
    return out;
}

const Regex& space_run_pattern()
{
    static const Regex pattern("[ \\t\\r]+");
    return pattern;
}

std::string collapse_line_whitespace(std::string_view line, const Regex& run_pattern)
{
    // Trimming before the replacement keeps leading and trailing runs from turning into blanks.
    // The second trim removes anything the replacement leaves at the ends. For example, " a \t
    // b\r" becomes "a b".
    const std::string collapsed = run_pattern.replace_all(text::trim(line), " ");
    return std::string(text::trim(collapsed));
}

std::string collapse_line_whitespace(std::string_view line)
{
    return collapse_line_whitespace(line, space_run_pattern());
}

std::string collapse_line_drop_analytics(std::string_view line)
{
    std::string tidied = collapse_line_whitespace(line);
    // This test runs before lower-casing because "NREUM" is matched with its exact case. In the
    // lower-cased copy it would no longer be found.
    if (tidied.find("NREUM") != std::string::npos) {
        return {};
    }
    const std::string lower = text::to_lower(tidied);
    for (const auto marker : lower_case_analytics_markers()) {
        if (lower.find(marker) != std::string::npos) {
            return {};
        }
    }
    return tidied;
}

std::vector<std::string> normalize_block_pieces(const std::vector<std::string_view>& pieces)
{
    std::vector<std::string> blocks;
    for (const auto piece : pieces) {
        std::string block = collapse_line_whitespace(piece);
        if (!block.empty()) {
            blocks.push_back(std::move(block));
        }
    }
    return blocks;
}

std::vector<std::string> next_nonempty_trimmed(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    for (const auto& piece : texts) {
        const std::string_view trimmed = text::trim(piece);
        if (!trimmed.empty()) {
            out.emplace_back(trimmed);
        }
    }
    return out;
}

std::optional<std::string> pick_richest_paragraph(std::vector<std::string> texts)
{
    std::optional<std::size_t> best;
    std::size_t best_count = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t count = text::count_letters(texts[i]);
        // The `!best` check makes the first text the initial pick even when it has no letters. The
        // `>=` lets a later text with an equal count replace it, so the scores ["ab", "cd"] pick
        // "cd".
        if (!best || count >= best_count) {
            best = i;
            best_count = count;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return std::move(texts[*best]);
}

std::string flatten_tags(std::string_view html, bool drop_comments)
{
    // Block tags turn into blank lines before the tag pattern runs. If the tag pattern ran first,
    // every "</p>" would become one blank and the paragraph breaks would be lost.
    std::string flat = break_at_block_tags(replace_no_break_spaces(html));
    flat = script_block().replace_all(flat, " ");
    flat = style_block().replace_all(flat, " ");
    if (drop_comments) {
        flat = html_comment_pattern().replace_all(flat, " ");
    }
    // Scripts and styles are removed as whole blocks before this step; running it first would
    // strip only their tags and leave the code as text.
    return any_tag_pattern().replace_all(flat, " ");
}

std::vector<std::string> group_paragraphs(const std::vector<std::string>& lines)
{
    std::vector<std::string> paragraphs;
    std::string current;
    for (const auto& line : lines) {
        // Several empty lines in a row close only one paragraph, because `current` is already
        // empty after the first of them.
        if (line.empty()) {
            if (!current.empty()) {
                paragraphs.push_back(std::move(current));
                current.clear();
            }
            continue;
        }
        if (!current.empty()) {
            current += ' ';
        }
        current += line;
    }
    if (!current.empty()) {
        paragraphs.push_back(std::move(current));
    }
    return paragraphs;
}

std::string replace_no_break_spaces(std::string_view text) { return text::replace_all(text, NO_BREAK_SPACE, " "); }

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

} // namespace vorna::summarizer
