#pragma once

#include <optional>
#include <string_view>
#include <unordered_set>

#include "web/html.h"

namespace vorna::collect {

/// How a page is laid out around its article: the element whose part of the page is the
/// article's, and the outermost parts of the page that are none of it.
struct PageLayout {
    /// None when the page has no element to read.
    std::optional<html::Element> article;
    /// Inside the article's element, the parts that show by their structure that they are no
    /// article's (navigation, menus, dialogs, comment threads, lists of links to other posts);
    /// around it, those and the parts a site puts around its articles.
    std::unordered_set<const html::Node*> left_out;
};

/// Reads the page below `root` once. `scope`: the element the article's text was taken from,
/// if any; `site_host` and `page_path`: where the page came from; a list of links to other
/// posts leads to other pages of that host, a bar of share links to other sites or back to
/// the page itself. The layout's elements live as long as the tree.
PageLayout read_layout(const html::Element& root, const std::optional<html::Element>& scope, std::string_view site_host,
                       std::string_view page_path);

} // namespace vorna::collect
