#include "summarizer/main_text.h"

#include <array>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/regex.h"
#include "platform/unicode_text.h"
#include "summarizer/text_cleaning.h"
#include "web/html.h"

namespace vorna::summarizer {

namespace {

constexpr std::array<std::string_view, 5> ROOT_SELECTORS = {
    "article",
    "main",
    "[role=main]",
    ".post-content,.entry-content,.article-body,.story-body,.content,.post-body,#content",
    "body",
};
constexpr std::string_view BLOCK_SELECTOR = "p, div, li";
constexpr std::string_view NESTED_BLOCK_SELECTOR = "p, li, h1, h2, ul, ol";

constexpr std::size_t MIN_BLOCK_BYTES = 40;
constexpr std::size_t MIN_LINE_WORDS = 3;
constexpr std::size_t MIN_LINE_BYTES = 60;
constexpr std::size_t LEAD_BLOCK_MIN_WORDS = 7;
// Nested blocks each carry the text of everything below them, so a hostile page of deeply
// nested list items would make the blocks grow with the square of the page; the candidates
// read from one page stop at this much text.
constexpr std::size_t MAX_CANDIDATE_TEXT_BYTES = 32U << 20U;

// Lines of analytics, tag-manager, consent-banner or page script.
const Regex& script_noise()
{
    static const Regex pattern(R"((?i)^\s*(;?NREUM|window\.|dataLayer|gtag|Optanon|OneTrust|document\.|cookie)\b)");
    return pattern;
}

// One-line style rules.
const Regex& css_rule()
{
    static const Regex pattern(R"((?i)^\s*[@.#]?[[:alnum:]_\-]+\s*\{[^}]*\}\s*$)");
    return pattern;
}

// Lines of braces and semicolons only.
const Regex& braces_only()
{
    static const Regex pattern(R"(^\s*[{};]+\s*$)");
    return pattern;
}

bool is_code_or_short_line(std::string_view line)
{
    if (script_noise().search(line) || css_rule().search(line) || braces_only().search(line)) {
        return true;
    }
    return line.size() < MIN_LINE_BYTES && text::word_count(line) < MIN_LINE_WORDS;
}

/// The block of one candidate's text, or the empty text when it is dropped.
std::string build_block(std::string_view raw)
{
    const std::string spaced = replace_no_break_spaces(raw);
    const std::string_view trimmed = text::trim(spaced);
    if (trimmed.empty()) {
        return {};
    }
    std::string block;
    for (const auto line : text::split(trimmed, "\n")) {
        const std::string_view kept = text::trim(line);
        if (kept.empty() || is_code_or_short_line(kept)) {
            continue;
        }
        if (!block.empty()) {
            block += ' ';
        }
        block.append(kept);
    }
    block = std::string(text::trim(block));
    if (block.size() < MIN_BLOCK_BYTES) {
        return {};
    }
    return block;
}

/// The first sentence-mark scan: drops a second sentence that repeats the first.
std::string drop_doubled_lead(std::string joined)
{
    std::size_t marks_found = 0;
    std::size_t first_end = 0;
    std::size_t second_end = 0;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        const char c = joined[i];
        if (c == '.' || c == '!' || c == '?') {
            ++marks_found;
            if (marks_found == 1) {
                first_end = i + 1;
            } else {
                second_end = i + 1;
                break;
            }
        }
    }
    if (marks_found < 2) {
        return joined;
    }
    const std::string_view view(joined);
    const std::string_view first = text::trim(view.substr(0, first_end));
    const std::string_view second = text::trim(view.substr(first_end, second_end - first_end));
    if (normalize_for_compare(first) != normalize_for_compare(second)) {
        return joined;
    }
    std::string result(first);
    result.append(view.substr(second_end));
    return result;
}

} // namespace

std::string normalize_for_compare(std::string_view text)
{
    return text::join_words(text::to_lower(text::trim(text)));
}

std::string extract_main_text(std::string_view html) { return extract_main_text(html::Document::parse(html)); }

std::optional<html::Element> main_text_root(const html::Document& document, const PassedOver& passed_over)
{
    for (const auto selector : ROOT_SELECTORS) {
        if (selector == ROOT_SELECTORS.front() && passed_over) {
            if (auto article = document.select_first(*html::Selector::parse(selector), passed_over)) {
                return article;
            }
            continue;
        }
        if (auto root = document.select_first(selector)) {
            return root;
        }
    }
    return std::nullopt;
}

std::string extract_main_text(const html::Document& document, const PassedOver& passed_over)
{
    const auto root = main_text_root(document, passed_over);
    if (!root) {
        return {};
    }

    const auto block_selector = html::Selector::parse(BLOCK_SELECTOR);
    const auto nested_selector = html::Selector::parse(NESTED_BLOCK_SELECTOR);
    if (!block_selector || !nested_selector) {
        return {};
    }

    // Every element that holds a nested block element somewhere below it.
    std::unordered_set<const html::Node*> holds_nested;
    for (const auto& nested : root->select(*nested_selector)) {
        for (auto ancestor = nested.parent(); ancestor; ancestor = ancestor->parent()) {
            if (!holds_nested.insert(ancestor->node()).second) {
                break;
            }
        }
    }

    const auto sizes = html::text_lengths(*root);
    std::unordered_set<const html::Node*> processed;
    std::unordered_set<std::string> keys;
    std::vector<std::string> blocks;
    std::size_t candidate_bytes = 0;
    for (const auto& candidate : root->select(*block_selector)) {
        const html::Node* node = candidate.node();
        if (candidate.tag_name() == "div" && holds_nested.count(node) > 0) {
            continue;
        }
        // A candidate whose text is all the text of an ancestor candidate already processed
        // has the same block, which was either dropped or is already in the key set.
        const std::size_t size = sizes.at(node);
        bool repeats_ancestor = false;
        for (auto ancestor = candidate.parent(); ancestor && *ancestor != *root; ancestor = ancestor->parent()) {
            if (sizes.at(ancestor->node()) != size) {
                break;
            }
            if (processed.count(ancestor->node()) > 0) {
                repeats_ancestor = true;
                break;
            }
        }
        processed.insert(node);
        if (repeats_ancestor) {
            continue;
        }
        // An entry of a list that holds blocks of its own (paragraphs, a list) gives only the
        // words around them: the blocks inside are candidates themselves.
        std::string own;
        const bool entry_around_blocks = candidate.tag_name() == "li" && holds_nested.count(node) > 0;
        if (entry_around_blocks) {
            std::unordered_set<const html::Node*> inner;
            for (const auto& child : candidate.children()) {
                const auto tag = child.tag_name();
                if (tag == "p" || tag == "li" || holds_nested.count(child.node()) > 0) {
                    inner.insert(child.node());
                }
            }
            own = candidate.reading_text(inner);
        } else {
            own = candidate.text();
        }
        // The few words around an entry's blocks (its number in a deep outline) make no block
        // and cost no more than the walk to them.
        candidate_bytes += entry_around_blocks && own.size() < MIN_BLOCK_BYTES ? 0 : own.size();
        if (candidate_bytes > MAX_CANDIDATE_TEXT_BYTES) {
            break;
        }
        std::string block = build_block(own);
        if (block.empty()) {
            continue;
        }
        if (!keys.insert(normalize_for_compare(block)).second) {
            continue;
        }
        blocks.push_back(std::move(block));
    }

    std::size_t start = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (text::word_count(blocks[i]) >= LEAD_BLOCK_MIN_WORDS) {
            start = i;
            break;
        }
    }
    std::string joined;
    for (std::size_t i = start; i < blocks.size(); ++i) {
        if (!joined.empty()) {
            joined += "\n\n";
        }
        joined += blocks[i];
    }
    return drop_doubled_lead(std::move(joined));
}

} // namespace vorna::summarizer
