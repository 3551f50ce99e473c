#pragma once

#include <optional>
#include <string_view>
#include <unordered_set>

#include "web/html.h"

namespace vorna::collect {

/// How a page is laid out around its article: the element whose part of the page is the
/// article's, and the outermost parts inside it that are none of the article.
struct PageLayout {
    /// None when the page has no element to read.
    std::optional<html::Element> article;
    /// Inside the article's element: the blocks beside the article's own that continue none of
    /// it, and what shows by what it holds that it is no article's (navigation, forms, comment
    /// threads, lists of links to other pages, cards of other posts, bars of share links).
    std::unordered_set<const html::Node*> left_out;
    /// Whether the page's first article element is a reader's comment: named as one, or
    /// standing inside a block named for comments (as `ReadersComments` tells).
    bool comment_first = false;
};

/// Reads the page below `root` once and finds its article from how its prose is spread.
/// `scope`: the element the article's text was taken from, if any, read whole when the page
/// holds no prose; `site_host` and `page_path`: where the page came from, on which a bar of
/// share links leads back to the page itself. The layout's elements live as long as the tree.
PageLayout read_layout(const html::Element& root, const std::optional<html::Element>& scope, std::string_view site_host,
                       std::string_view page_path);

} // namespace vorna::collect
