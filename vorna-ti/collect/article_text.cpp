/*
 * Extracts an article's text from a parsed page by trying three steps in order. The first is a
 * site-specific container for the one host with its own layout. The second is a fixed list of
 * common article containers, and the last is all non-code text of the document. Both container
 * steps read only paragraph, heading and list-item pieces, and a container counts only when those
 * pieces reach ARTICLE_MIN_WORDS words. The chosen container is returned with its text. The
 * selectors are parsed once into a process-wide cache shared by every step. ReadersComments caches
 * its per-node answer, so nodes that several articles share are judged once.
 */
#include "collect/article_text.h"

#include <array>
#include <unordered_set>
#include <vector>

#include "platform/unicode_text.h"
#include "store/sites.h"

namespace vorna::collect {

namespace {

constexpr std::string_view SITE_RULE_CONTAINER = "div.td-post-content, article .td-post-content";
constexpr std::string_view ARTICLE_PIECES = "p, h2, h3, li";
constexpr std::array<std::string_view, 7> ARTICLE_CONTAINERS = {
    "article", ".entry-content", ".post-content", ".single-content", ".td-post-content", ".article-content", "#content",
};
// A piece that starts with this marker ends the site-rule text, so it and every piece after it are
// dropped.
constexpr std::string_view TAGS_MARKER = "TAGS";
// Text in these elements is code or markup, never article prose.
constexpr std::string_view NON_TEXT_ELEMENTS = "script, style, noscript, template";
// The same, and the links of a site's navigation, which no article holds.
constexpr std::string_view NON_ARTICLE_ELEMENTS = "script, style, noscript, template, nav";

struct Selectors {
    html::Selector site_rule;
    html::Selector pieces;
    html::Selector non_text;
    html::Selector non_article;
    std::vector<html::Selector> containers;
};

const Selectors& selectors()
{
    // The fixed selectors always parse; each is parsed once per process.
    static const Selectors cache = [] {
        Selectors out{*html::Selector::parse(SITE_RULE_CONTAINER),
                      *html::Selector::parse(ARTICLE_PIECES),
                      *html::Selector::parse(NON_TEXT_ELEMENTS),
                      *html::Selector::parse(NON_ARTICLE_ELEMENTS),
                      {}};
        // The containers keep the order of ARTICLE_CONTAINERS, and container_text tries them in
        // that order.
        for (const auto container : ARTICLE_CONTAINERS) {
            out.containers.push_back(*html::Selector::parse(container));
        }
        return out;
    }();
    return cache;
}

std::string piece_text(const html::Element& piece) { return std::string(text::trim(piece.text(" "))); }

std::string join_lines(const std::vector<std::string>& pieces) { return text::join(pieces, "\n"); }

std::optional<ArticleChoice> site_rule_text(const html::Document& document)
{
    auto container = document.select_first(selectors().site_rule);
    if (!container) {
        return std::nullopt;
    }
    std::vector<std::string> kept;
    for (const auto& piece : container->select(selectors().pieces)) {
        auto value = piece_text(piece);
        if (value.empty()) {
            continue;
        }
        if (value.starts_with(TAGS_MARKER)) {
            break;
        }
        kept.push_back(std::move(value));
    }
    auto joined = join_lines(kept);
    // The whole piece list is joined before it is counted. For example, 59 words fails here, and
    // the common containers are tried next.
    if (text::word_count(joined) >= ARTICLE_MIN_WORDS) {
        return ArticleChoice{std::move(joined), container};
    }
    return std::nullopt;
}

std::optional<ArticleChoice> container_text(const html::Document& document)
{
    for (const auto& container_selector : selectors().containers) {
        // Only the first selector, article, gets the readers'-comment filter, so an article
        // element that is a reader's comment is passed over. The class and id containers are taken
        // as found.
        auto container = &container_selector == &selectors().containers.front()
                             ? document.select_first(container_selector, ReadersComments())
                             : document.select_first(container_selector);
        if (!container) {
            continue;
        }
        std::vector<std::string> kept;
        std::size_t words = 0;
        for (const auto& piece : container->select(selectors().pieces)) {
            auto value = piece_text(piece);
            if (value.empty()) {
                continue;
            }
            // Past the threshold the exact sum no longer matters.
            if (words < ARTICLE_MIN_WORDS) {
                words += text::word_count(value);
            }
            kept.push_back(std::move(value));
        }
        // A selector with no match, or a container below the threshold, moves on to the next
        // selector. The first container that qualifies wins.
        if (words >= ARTICLE_MIN_WORDS) {
            return ArticleChoice{join_lines(kept), container};
        }
    }
    return std::nullopt;
}

/// Every text below `scope` outside the elements that `left_out` matches, the pieces joined with
/// one blank and not trimmed.
std::string text_outside(const html::Element& scope, const html::Selector& left_out)
{
    // Text nodes are matched by the address of their character data, not by content. Words inside
    // a left-out element are hidden even when the same words appear elsewhere on the page.
    std::unordered_set<const char*> hidden;
    for (const auto& element : scope.select(left_out)) {
        for (const auto node : element.text_nodes()) {
            hidden.insert(node.data());
        }
    }
    std::string out;
    bool first = true;
    for (const auto node : scope.text_nodes()) {
        if (hidden.contains(node.data())) {
            continue;
        }
        // A blank goes only between pieces, never before the first.
        if (!first) {
            out += ' ';
        }
        first = false;
        out += node;
    }
    return out;
}

} // namespace

bool ReadersComments::operator()(const html::Element& article) const
{
    // The elements up to one judged already, or to the root, are judged on the way back down.
    std::vector<const html::Node*> path;
    bool named = false;
    for (std::optional<html::Element> element = article; element; element = element->parent()) {
        if (const auto known = m_named.find(element->node()); known != m_named.end()) {
            named = known->second;
            break;
        }
        path.push_back(element->node());
    }
    // Judging from the top down lets each node take its parent's answer. Once an ancestor is named
    // as a comment, the short-circuit skips element_traits, and every node below it is cached as
    // true.
    for (std::size_t at = path.size(); at-- > 0;) {
        named = named || has(element_traits(html::Element(path[at]), PageAddress{}, m_names), COMMENT_NAME);
        m_named.emplace(path[at], named);
    }
    return named;
}

std::string whole_document_text(const html::Document& document)
{
    return text_outside(document.root(), selectors().non_text);
}

std::string body_text(const html::Document& document)
{
    const auto body = document.select_first("body");
    // A document without a body element gives empty text.
    return body ? text_outside(*body, selectors().non_article) : std::string();
}

bool is_site_rule_host(const Link& url) { return url.host_is_domain && url.host == sites::SITE_RULE_HOST; }

std::string extract_article_text(const Link& url, std::string_view page)
{
    return extract_article_text(url, html::Document::parse(page));
}

std::string extract_article_text(const Link& url, const html::Document& document)
{
    return choose_article_text(url, document).text;
}

ArticleChoice choose_article_text(const Link& url, const html::Document& document)
{
    // On the site-rule host, a failed site rule still falls through to the common containers.
    if (is_site_rule_host(url)) {
        if (auto choice = site_rule_text(document)) {
            return std::move(*choice);
        }
    }
    if (auto choice = container_text(document)) {
        return std::move(*choice);
    }
    // The last resort has no container, and article_scope then uses the main-text root in its
    // place.
    return ArticleChoice{whole_document_text(document), std::nullopt};
}

} // namespace vorna::collect
