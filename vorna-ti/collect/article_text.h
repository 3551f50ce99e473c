#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "collect/page_words.h"

#include "web/html.h"
#include "web/url.h"

namespace vorna::collect {

/// The word count at which an extracted article text is taken as it is.
inline constexpr std::size_t ARTICLE_MIN_WORDS = 60;

/// True for the one news site whose pages have their own layout.
bool is_site_rule_host(const Link& url);

/// Tells whether an article element of one page is a reader's comment: named as one, or
/// standing inside a block named for comments. The text steps pass such an article over when
/// they take a page's first. What an element's names say is judged once however many articles
/// stand below it.
class ReadersComments {
public:
    bool operator()(const html::Element& article) const;

private:
    mutable NameTraits m_names;
    mutable std::unordered_map<const html::Node*, bool> m_named;
};

/// The article text of a page and the element it was taken from: the site rule's container
/// or the first common container that qualified; none when the text is the whole document's.
struct ArticleChoice {
    std::string text;
    std::optional<html::Element> container;
};

/// The article text of a page, with the element it came from (see `extract_article_text`).
ArticleChoice choose_article_text(const Link& url, const html::Document& document);

/// The article text of a page: the site rule for the one news site with its own layout, else
/// the first of the common article containers that carries at least 60 words, else every
/// text of the document outside script, style, noscript and template elements.
std::string extract_article_text(const Link& url, std::string_view page);

/// The same over a document already parsed from the page.
std::string extract_article_text(const Link& url, const html::Document& document);

/// Every text of the document outside script, style, noscript and template elements, the
/// pieces joined with one blank and not trimmed: the last resort of `extract_article_text`.
std::string whole_document_text(const html::Document& document);

/// The same for the document's body alone, its navigation left out too: the text of the page
/// without its title and the links of its site.
std::string body_text(const html::Document& document);

} // namespace vorna::collect
