#include "collect/article_page.h"

#include <algorithm>

#include "collect/article_text.h"
#include "collect/page_parts.h"
#include "platform/unicode_text.h"
#include "store/article_iocs.h"
#include "summarizer/main_text.h"

namespace vorna::collect {

namespace {

/// Distinct values first seen in `hits`, in their order; `seen` gets views of their strings.
std::vector<ioc_scan::ArticleHit> distinct_hits(const std::vector<ioc_scan::ArticleHit>& hits,
                                                std::unordered_set<std::string_view>& seen)
{
    std::vector<ioc_scan::ArticleHit> out;
    // No reallocation: the views stay valid.
    out.reserve(hits.size());
    seen.reserve(hits.size());
    for (const auto& hit : hits) {
        if (!seen.contains(hit.value)) {
            out.push_back(hit);
            seen.insert(out.back().value);
        }
    }
    return out;
}

ValueSet hit_values(std::vector<ioc_scan::ArticleHit> hits)
{
    ValueSet values;
    for (auto& hit : hits) {
        values.insert(std::move(hit.value));
    }
    return values;
}

} // namespace

std::string page_text(const html::Document& document, const Link* page)
{
    const auto layout =
        read_layout(document.root(), std::nullopt, page != nullptr ? std::string_view(page->host) : std::string_view(),
                    page != nullptr ? std::string_view(page->path) : std::string_view());
    if (layout.comment_first && layout.article) {
        auto shown = layout.article->reading_text(layout.left_out);
        if (!text::is_blank(shown)) {
            return shown;
        }
    }
    return summarizer::extract_main_text(document, ReadersComments());
}

std::optional<html::Element> article_scope(const std::optional<html::Element>& container,
                                           const html::Document& document)
{
    return container ? container : summarizer::main_text_root(document, ReadersComments());
}

ArticlePage::ArticlePage(html::Document document, std::optional<html::Element> scope, const Link* page,
                         std::string_view text)
{
    const auto root = document.root();
    auto [article, site_parts, comment_first] =
        read_layout(root, scope, page != nullptr ? std::string_view(page->host) : std::string_view(),
                    page != nullptr ? std::string_view(page->path) : std::string_view());
    ioc_scan::ScannedText shown(article ? article->reading_text(site_parts) : std::string());
    m_hits = distinct_hits(shown.hits(), m_shown_values);
    // Past a reader's comment, the text steps' text is none of the post's: the part shown is.
    m_text_is_shown = comment_first && !text::is_blank(shown.text());
    if (m_text_is_shown) {
        text = shown.text();
    }
    // Read before the shown text is given up: `text` may be a view of it.
    const bool has_text = !text::is_blank(text);
    std::vector<ioc_scan::ArticleHit> text_hits;
    if (has_text) {
        // The stored text's lines are mostly the article part's own: those are looked up, not
        // scanned again.
        text_hits = shown.scan(text);
        const bool all_shown = std::all_of(text_hits.begin(), text_hits.end(), [this](const ioc_scan::ArticleHit& hit) {
            return m_shown_values.contains(hit.value);
        });
        if (!all_shown) {
            // A value the page shows outside the article's part, or holds in its code, is
            // none of the article's.
            m_off_values = hit_values(shown.scan(root.reading_text()));
            for (auto& hit : shown.scan(root.code_text())) {
                m_off_values.insert(std::move(hit.value));
            }
        }
    }
    // The parsed tree and the scan's index of lines are no longer needed: they go before the
    // item's rows are built.
    site_parts = {};
    {
        const html::Document freed = std::move(document);
    }
    m_shown = shown.release_text();
    if (has_text) {
        m_text_rows = store::article_ioc_rows(
            std::move(text_hits), [this](std::string_view value) { return off_article(value); }, m_hits);
    }
}

bool ArticlePage::off_article(std::string_view value) const
{
    return !m_shown_values.contains(value) && m_off_values.contains(value);
}

store::PageIndicators ArticlePage::indicators() const
{
    return {m_hits, [this](std::string_view value) { return off_article(value); }, &m_text_rows};
}

} // namespace vorna::collect
