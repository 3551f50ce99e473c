#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ioc_scan/article_scan.h"
#include "store/feed_item.h"
#include "web/html.h"
#include "web/url.h"

namespace vorna::collect {

/// Hashes a value held as a string or looked up as a view alike.
struct ValueHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view value) const { return std::hash<std::string_view>{}(value); }
};

/// A set of indicator values that a view finds without a copy.
using ValueSet = std::unordered_set<std::string, ValueHash, std::equal_to<>>;

/// A fetched page read for the indicators of the article it holds. The article's part of the
/// page is found from how its prose is spread (see `read_layout`). The page is read once for
/// what the article's part shows, and once more, only when a value of the stored text is not
/// one it shows, for the rest of the page and its code: the work grows with the page, not with
/// its values.
class ArticlePage {
public:
    /// `scope`: the element of `document` the article's text was taken from; none when the
    /// page has no element to read. `page`: the address the page was fetched from (none when
    /// unknown), on whose host a list of links to other posts leads. `text`: the text stored
    /// for the article, whose indicators are judged here. The page is read here and not kept.
    ArticlePage(html::Document document, std::optional<html::Element> scope, const Link* page, std::string_view text);

    ArticlePage(const ArticlePage&) = delete;
    ArticlePage& operator=(const ArticlePage&) = delete;
    ArticlePage(ArticlePage&&) = default;
    ArticlePage& operator=(ArticlePage&&) = default;
    ~ArticlePage() = default;

    /// The article's part of the page as a reader sees it (see `html::Element::reading_text`).
    [[nodiscard]] const std::string& shown() const { return m_shown; }

    /// Whether the page's first article element is a reader's comment. Past it, the text steps
    /// take the next article (a card of another post) or a wide part of the page, menus and
    /// all: the item's text is then the article's part as shown, and its indicators are judged
    /// by that text, not by the one given.
    [[nodiscard]] bool text_is_shown() const { return m_text_is_shown; }

    /// Every indicator the article's part shows, in scan order, each value once.
    [[nodiscard]] const std::vector<ioc_scan::ArticleHit>& hits() const { return m_hits; }

    /// Whether `value`, one of the stored text's, is none of the article's: the article's part
    /// does not show it, and the rest of the page shows it or holds it in its code (scripts,
    /// styles, noscript and template elements). A value the page holds nowhere is the text's.
    [[nodiscard]] bool off_article(std::string_view value) const;

    /// What the store reads and judges an item's indicators by: these hits, `off_article`, and
    /// the indicators of the stored text judged already. Valid while this page lives.
    [[nodiscard]] store::PageIndicators indicators() const;

private:
    std::string m_shown;
    bool m_text_is_shown = false;
    std::vector<ioc_scan::ArticleHit> m_hits;
    /// Views of the values of `m_hits`.
    std::unordered_set<std::string_view> m_shown_values;
    /// The values the page shows or holds in its code; read only when a value of the stored
    /// text is not one the article's part shows.
    ValueSet m_off_values;
    /// The stored text's indicators as the item takes them: its own first, then the page's.
    std::vector<ioc_scan::ArticleHit> m_text_rows;
};

/// The text stored for a page read alone: its main text, or, on a page whose first article
/// element is a reader's comment, the article's part as a reader sees it (see
/// `ArticlePage::text_is_shown`). `page`: the address the page was fetched from, if known.
std::string page_text(const html::Document& document, const Link* page);

/// The element whose part of a page holds its article: `container`, the one the article text
/// step took its text from, else the root the main-text step reads; none for a page without
/// either.
std::optional<html::Element> article_scope(const std::optional<html::Element>& container,
                                           const html::Document& document);

} // namespace vorna::collect
