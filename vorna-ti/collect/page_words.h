#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "web/html.h"

namespace vorna::collect {

/// What an element is, as its tag, role and names say; a set of bits.
enum Trait : std::uint32_t {
    SITE_PART_TAG = 1U << 0,   ///< nav, aside, menu, dialog
    STRUCTURAL_TAG = 1U << 1,  ///< nav, menu, dialog
    SITE_PART_ROLE = 1U << 2,  ///< a role of a part around an article
    STRUCTURAL_ROLE = 1U << 3, ///< navigation, a menu or a dialog
    BANNER_TAG = 1U << 4,      ///< header, footer
    SECTION = 1U << 5,         ///< a section of the page, by tag or role
    CODE_BLOCK = 1U << 6,      ///< pre, code, kbd, samp
    NAMED_TAG = 1U << 7,       ///< a block whose names are read
    SITE_PART_NAME = 1U << 8,  ///< a name marks a part around an article
    COMMENT_NAME = 1U << 9,    ///< a name is that of comments
    POST_NAME = 1U << 10,      ///< a name is that of the post or its content ("entry-content")
    ARTICLE = 1U << 11,        ///< an article element or role
    MAIN = 1U << 12,           ///< a main element or role
    LIST = 1U << 13,           ///< ul, ol
    REPLY_FORM = 1U << 14,     ///< form, textarea
    LINK_LIST_TAG = 1U << 15,  ///< a block that may be a list of links
    HEADING = 1U << 16,        ///< h1 to h6
    SITE_LINK = 1U << 17,      ///< a link to another page of the same site, not one named for a value
    COMMENT_ENTRY = 1U << 18,  ///< li, article or div named for a comment
    ROOT_OR_BODY = 1U << 19,   ///< html, body
    TEXT_SCOPE = 1U << 20,     ///< the element the text steps chose, a section of its own
    LINK = 1U << 21,           ///< a
    MAY_BE_COMMENT = 1U << 22, ///< li, article, div: a comment when named for one
    TAG_LINK = 1U << 23,       ///< a link that says it leads to a tag of the site (rel="tag")
    HOME_LINK = 1U << 24,      ///< a link to the site's front page ("/")
    TITLE_ROLE = 1U << 25,     ///< an element whose role makes it a heading of the first level
    OFFSITE_LINK = 1U << 26,   ///< a link off the site: another host, mail, a script or nowhere
    HEAD_LINK = 1U << 27,      ///< link: a reference of the page's head, its canonical address among them
    INLINE = 1U << 28,         ///< an element of a line of text (a, span, em...), whose text is its block's
    WHOLE_BLOCK = 1U << 29,    ///< a block an article keeps whole: a table, a code block, a figure, a quote
    FORM = 1U << 30,           ///< form
    PROFILE_NAME = 1U << 31,   ///< a name marks a box about a person (an author's, a contact's)
};

/// Whether `traits` holds any of the bits of `wanted`.
inline bool has(std::uint32_t traits, std::uint32_t wanted) { return (traits & wanted) != 0; }

/// Where a page was fetched from: its host without "www." and its path; and the address the
/// page names as its own (its canonical link): a page of its host is one of the site's, and
/// share links lead back to it.
struct PageAddress {
    std::string_view host;
    std::string_view path;
    std::string_view canonical_host;
    std::string_view canonical_path;
};

/// The host without "www." and the path (query and fragment left out) of an absolute link;
/// empty for another.
PageAddress absolute_address(std::string_view href);

/// The traits that one class or id name gives: a part around an article, comments, the post.
std::uint32_t name_traits(std::string_view name);

/// What the class and id lists met on one page say, each list judged once; the lists are
/// views of the page's own attributes.
using NameTraits = std::unordered_map<std::string_view, std::uint32_t>;

/// What an element is, as its tag, its roles and the words of its class and id names say; a
/// link is one to the site when it leads to another page of the page's host. `names` keeps
/// what each class or id list said for the elements after it; `offsite`, when given, gets the
/// other host of a link off the site.
std::uint32_t element_traits(const html::Element& element, const PageAddress& page, NameTraits& names,
                             std::string_view* offsite = nullptr);

/// An element that holds a post: an article that is not a reader's comment, the page's main
/// content, or a block named for the post or its content.
bool is_post_element(std::uint32_t traits);

/// Whether a link's text reads as a title rather than a bare value: it holds a letter that
/// no hexadecimal digit is, or a character past ASCII.
bool reads_as_title(std::string_view text);

/// Where a link leads: to another page of the site on the page's host (a relative link, not
/// one to a place on the same page, or an absolute one to that host); to a page that names a
/// value (an indicator's own page, "/ioc/198.51.100.4"); or away from the site's other pages:
/// another host, mail, a script, the page itself ("?share=mail") or nowhere. `host`: the other
/// host of a web link off the site.
struct LinkTarget {
    enum Kind : std::uint8_t { SITE, NAMES_VALUE, OFFSITE } kind;
    std::string_view host;
    bool home = false; ///< of a link to the site: it leads to the site's front page
};
LinkTarget link_target(std::optional<std::string_view> href, const PageAddress& page);

/// `host` without a leading "www.".
std::string_view without_www(std::string_view host);

} // namespace vorna::collect
