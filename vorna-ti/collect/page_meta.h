#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/time.h"

namespace vorna::collect {

/// What an article page says of itself in its markup.
struct PageMeta {
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<Instant> published; ///< converted to UTC
};

/// Reads the Open Graph title (else the title element), the author meta tag and the
/// publication time (the article meta tag, else the first JSON-LD "datePublished") from the
/// raw markup. Whatever is missing or unreadable stays absent.
PageMeta extract_page_meta(std::string_view html);

/// Parses a page's date text: RFC 3339, then RFC 2822, then "%Y-%m-%d %H:%M:%S %z".
std::optional<Instant> parse_page_date(std::string_view text);

} // namespace vorna::collect
