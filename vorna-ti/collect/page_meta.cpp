/*
 * Reads a page's title, author and publication time from raw markup with fixed regexes, trying a
 * preferred source then a fallback for title and date, and parses the date text in three formats.
 */
#include "collect/page_meta.h"

#include "platform/regex.h"
#include "platform/unicode_text.h"
#include "web/mail_date.h"

namespace vorna::collect {

namespace {

std::optional<std::string> first_group(const Regex& pattern, std::string_view html)
{
    // Group 0 is the whole match, so fewer than two groups means no match.
    auto groups = pattern.captures(html);
    if (groups.size() < 2) {
        return std::nullopt;
    }
    return std::string(text::trim(groups[1]));
}

} // namespace

std::optional<Instant> parse_page_date(std::string_view text)
{
    if (auto instant = parse_rfc3339(text)) {
        return instant;
    }
    if (auto instant = parse_rfc2822(text)) {
        return instant;
    }
    return parse_spaced_date_time(text);
}

PageMeta extract_page_meta(std::string_view html)
{
    // Each meta pattern needs the naming attribute before `content`; a tag written the other way
    // round is not found.
    static const Regex OG_TITLE_META(R"(<meta[^>]+property=["']og:title["'][^>]+content=["']([^"']+)["'])");
    static const Regex TITLE_ELEMENT(R"(<title>([^<]+)</title>)");
    static const Regex AUTHOR_META(R"(<meta[^>]+name=["']author["'][^>]+content=["']([^"']+)["'])");
    static const Regex PUBLISHED_TIME_META(
        R"(<meta[^>]+property=["']article:published_time["'][^>]+content=["']([^"']+)["'])");
    static const Regex JSON_LD_DATE_PUBLISHED(R"re("datePublished"\s*:\s*"([^"]+)")re");

    PageMeta meta;
    meta.title = first_group(OG_TITLE_META, html);
    if (!meta.title) {
        meta.title = first_group(TITLE_ELEMENT, html);
    }
    meta.author = first_group(AUTHOR_META, html);
    auto date_text = first_group(PUBLISHED_TIME_META, html);
    if (!date_text) {
        date_text = first_group(JSON_LD_DATE_PUBLISHED, html);
    }
    // A date text that no format parses leaves `published` absent; the JSON-LD source is not tried
    // then.
    if (date_text) {
        meta.published = parse_page_date(*date_text);
    }
    return meta;
}

} // namespace vorna::collect
