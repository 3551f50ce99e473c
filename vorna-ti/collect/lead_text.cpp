/*
 * Pulls a lead text from raw page markup after stripping script, style, noscript, link and comment
 * markup. An "Executive Summary" heading, when present, decides alone through `section_paragraphs`
 * and `select_lead`; otherwise `block_pass` joins h2, h3 and paragraph blocks in page order, and
 * last the whole page is flattened. All passes share one compiled `Patterns` and the 120-letter
 * floor.
 */
#include "collect/lead_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/regex.h"
#include "platform/unicode_text.h"
#include "store/sites.h"
#include "summarizer/text_cleaning.h"

namespace vorna::collect {

namespace {

// LEAD_EXTEND_BELOW_BYTES and LEAD_MAX_BYTES count bytes while LEAD_MIN_LETTERS counts letters, so
// a lead that clears 120 letters may still be cut at 1500 bytes.
constexpr std::size_t LEAD_EXTEND_BELOW_BYTES = 240;
constexpr std::size_t LEAD_MIN_LETTERS = 120;
constexpr std::size_t LEAD_MAX_BYTES = 1500;
constexpr std::size_t BLOCK_MIN_BYTES = 10;
constexpr std::size_t GOOD_PARAGRAPH_WORDS = 12;
constexpr float GOOD_PARAGRAPH_LOWER_SHARE = 0.25F;
constexpr std::size_t SCRIPT_HEAD_CHARS = 800;
constexpr float SCRIPT_LETTER_SHARE = 0.45F;

constexpr std::array<std::string_view, 9> SCRIPT_MARKERS = {
    "var ", "function(", "ajax_url", "<script", "clientlibs", "webData.", "globalConfig", "navigator.", "document.",
};

// Built once through `patterns()`; `(?is)` makes tag matches case-blind and lets `.` cross line
// breaks, so an element split over lines still matches.
struct Patterns {
    Regex link_tag{R"((?is)<link[^>]*>)"};
    Regex script_element{R"((?is)<script.*?>.*?</script>)"};
    Regex style_element{R"((?is)<style.*?>.*?</style>)"};
    Regex noscript_element{R"((?is)<noscript.*?>.*?</noscript>)"};
    Regex paragraph_element{R"((?is)<p[^>]*>(.*?)</p>)"};
    Regex blank_run{"[ \\t\\x0B\\f\\r]+"};
    Regex h2_element{R"((?is)<h2[^>]*>(.*?)</h2>)"};
    Regex h3_element{R"((?is)<h3[^>]*>(.*?)</h3>)"};
    Regex exec_summary_heading{
        R"((?is)<h[1-4][^>]*>\s*(?:<[^>]+>)*\s*Executive\s+Summary\s*(?:<[^>]+>)*\s*</h[1-4]>)"};
    Regex section_end_heading{R"((?is)<h2[^>]*>.*?</h2>|<h3[^>]*>.*?</h3>)"};
    // `block_noise` lacks "your email": the block pass keeps a paragraph that only asks for an
    // address, while section paragraphs drop it.
    Regex block_noise{R"((?i)\b(video|seekbar|volume|read the article|subscribe|captcha)\b)"};
    Regex paragraph_noise{R"((?i)\b(video|seekbar|volume|read the article|subscribe|captcha|your email)\b)"};
    Regex vendor_marketing{vendor_marketing_pattern()};

    // Splices each term in as regex text between the two fixed phrases, inside one word-bounded
    // group, so any metacharacter in a term acts as one.
    static std::string vendor_marketing_pattern()
    {
        std::string pattern = R"((?i)\b(related\s+products|code\s+to\s+cloud\s+platform)";
        for (const auto term : sites::VENDOR_MARKETING_TERMS) {
            pattern += '|';
            pattern += term;
        }
        pattern += R"()\b)";
        return pattern;
    }
};

const Patterns& patterns()
{
    static const Patterns instance;
    return instance;
}

// Only meaningful when `part` views memory inside `whole`, as every regex match over `cleaned` or
// `rest` does.
std::size_t offset_in(std::string_view whole, std::string_view part)
{
    return static_cast<std::size_t>(part.data() - whole.data());
}

/// Tags to blanks, blank runs to one blank, trimmed.
std::string flatten(std::string_view html)
{
    const auto& p = patterns();
    const std::string no_tags = summarizer::any_tag_pattern().replace_all(html, " ");
    return std::string(text::trim(p.blank_run.replace_all(no_tags, " ")));
}

bool is_noise(std::string_view block)
{
    const auto& p = patterns();
    return p.paragraph_noise.search(block) || p.vendor_marketing.search(block);
}

// Takes the section's paragraph elements; only when none survives flattening and the noise test
// does it break the section at block tags and regroup its lines into paragraphs.
std::vector<std::string> section_paragraphs(std::string_view section)
{
    const auto& p = patterns();
    std::vector<std::string> kept;
    for (const auto& match : p.paragraph_element.captures_all(section)) {
        auto paragraph = flatten(match[1]);
        if (!paragraph.empty() && !is_noise(paragraph)) {
            kept.push_back(std::move(paragraph));
        }
    }
    if (!kept.empty()) {
        return kept;
    }
    const std::string broken = summarizer::any_tag_pattern().replace_all(summarizer::break_at_block_tags(section), " ");
    std::vector<std::string> lines;
    for (const auto line : text::split_lines(broken)) {
        lines.push_back(summarizer::collapse_line_whitespace(line, p.blank_run));
    }
    for (auto& block : summarizer::group_paragraphs(lines)) {
        auto trimmed = std::string(text::trim(block));
        if (!trimmed.empty() && !is_noise(trimmed)) {
            kept.push_back(std::move(trimmed));
        }
    }
    return kept;
}

// E.g. a first good paragraph of 200 bytes is under 240, so the next good one follows a blank; the
// result needs 120 letters and is cut to 1500 bytes.
std::string select_lead(const std::vector<std::string>& paragraphs)
{
    const auto good = std::find_if(paragraphs.begin(), paragraphs.end(), [](const auto& p) { return is_good_paragraph(p); });
    if (good == paragraphs.end()) {
        return {};
    }
    std::string lead = *good;
    if (lead.size() < LEAD_EXTEND_BELOW_BYTES) {
        const auto next = std::find_if(good + 1, paragraphs.end(), [](const auto& p) { return is_good_paragraph(p); });
        if (next != paragraphs.end()) {
            lead += ' ';
            lead += *next;
        }
    }
    if (text::count_letters(lead) < LEAD_MIN_LETTERS) {
        return {};
    }
    const std::string tidy = patterns().blank_run.replace_all(text::trim(lead), " ");
    return std::string(text::cut_to_bytes(tidy, LEAD_MAX_BYTES));
}

std::optional<std::string> block_pass(std::string_view cleaned)
{
    const auto& p = patterns();
    std::vector<std::pair<std::size_t, std::string>> blocks;
    // Heading blocks are kept at any length and never noise-checked; only paragraphs need 10 bytes
    // and no noise word.
    for (const Regex* heading : {&p.h2_element, &p.h3_element}) {
        for (const auto& match : heading->captures_all(cleaned)) {
            auto block = flatten(match[1]);
            if (!block.empty()) {
                blocks.emplace_back(offset_in(cleaned, match[0]), std::move(block));
            }
        }
    }
    for (const auto& match : p.paragraph_element.captures_all(cleaned)) {
        auto block = flatten(match[1]);
        if (block.size() >= BLOCK_MIN_BYTES && !p.block_noise.search(block)) {
            blocks.emplace_back(offset_in(cleaned, match[0]), std::move(block));
        }
    }
    if (blocks.empty()) {
        return std::nullopt;
    }
    // Blocks were gathered kind by kind; sorting on their offsets restores page order, and the
    // stable sort keeps equal offsets as gathered.
    std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string joined;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) {
            joined += "\n\n";
        }
        joined += blocks[i].second;
    }
    // The letter floor counts the heading blocks too.
    if (text::count_letters(joined) >= LEAD_MIN_LETTERS) {
        return joined;
    }
    return std::nullopt;
}

} // namespace

// E.g. "READ MORE NOW." has a full stop but 0 of its 11 letters lower-case, so it fails; a
// paragraph with no letters fails before any share is taken.
bool is_good_paragraph(std::string_view paragraph)
{
    std::size_t letters = 0;
    std::size_t lower = 0;
    for (std::size_t pos = 0; pos < paragraph.size();) {
        const auto decoded = text::decode_at(paragraph, pos);
        if (text::is_alphabetic(decoded.code_point)) {
            ++letters;
        }
        if (text::is_lowercase(decoded.code_point)) {
            ++lower;
        }
        pos += decoded.length;
    }
    if (letters == 0) {
        return false;
    }
    const bool long_or_sentence =
        text::word_count(paragraph) >= GOOD_PARAGRAPH_WORDS || paragraph.find('.') != std::string_view::npos;
    const float share = static_cast<float>(lower) / static_cast<float>(letters);
    return long_or_sentence && share >= GOOD_PARAGRAPH_LOWER_SHARE;
}

bool looks_like_script(std::string_view text)
{
    std::size_t end = 0;
    for (std::size_t chars = 0; chars < SCRIPT_HEAD_CHARS && end < text.size(); ++chars) {
        end += text::decode_at(text, end).length;
    }
    const std::string_view head = text.substr(0, end);
    const bool marked = std::any_of(SCRIPT_MARKERS.begin(), SCRIPT_MARKERS.end(),
                                    [head](std::string_view marker) { return head.find(marker) != std::string_view::npos; });
    if (!marked) {
        return false;
    }
    // A marker was found, so `head` is not empty here; the guard only keeps the division defined.
    // E.g. 400 letters in 1000 bytes is 0.4, below 0.45: script.
    const float bytes = head.empty() ? 1.0F : static_cast<float>(head.size());
    return static_cast<float>(text::count_letters(head)) / bytes < SCRIPT_LETTER_SHARE;
}

std::string extract_lead_text(std::string_view page)
{
    const auto& p = patterns();
    std::string cleaned = p.link_tag.replace_all(page, "");
    cleaned = p.script_element.replace_all(cleaned, "");
    cleaned = p.style_element.replace_all(cleaned, "");
    cleaned = p.noscript_element.replace_all(cleaned, "");
    cleaned = summarizer::html_comment_pattern().replace_all(cleaned, "");

    // Once this heading is found its section alone decides: an empty lead is returned here without
    // trying the block pass.
    if (auto heading = p.exec_summary_heading.find(cleaned)) {
        const std::string_view rest = std::string_view(cleaned).substr(offset_in(cleaned, *heading) + heading->size());
        std::string_view section = rest;
        // The section runs to the next h2 or h3 after the heading, or to the page's end; an h4
        // does not close it.
        if (auto end = p.section_end_heading.find(rest)) {
            section = rest.substr(0, offset_in(rest, *end));
        }
        return select_lead(section_paragraphs(section));
    }
    if (auto blocks = block_pass(cleaned)) {
        return std::move(*blocks);
    }
    auto whole = flatten(cleaned);
    if (!whole.empty() && text::count_letters(whole) >= LEAD_MIN_LETTERS) {
        return whole;
    }
    return {};
}

} // namespace vorna::collect
