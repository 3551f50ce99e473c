#include "collect/feed_fetch.h"

#include <fmt/format.h>

#include "web/feed_parser.h"

namespace vorna::collect {

Result<ParsedFeed> fetch_and_parse(const std::string& feed_url, const http::Client& client)
{
    auto response = client.get(feed_url);
    if (!response) {
        return fail(response.error());
    }
    if (response->status >= 400 && response->status <= 599) {
        return fail(http::status_error(*response));
    }
    auto feed = parse_feed_body(*response);
    if (!feed) {
        return fail(feed.error().with_context("parse failed"));
    }
    return feed;
}

Result<ParsedFeed> parse_feed_body(const http::Response& response)
{
    // The raw bytes go to the parser, which reads the encoding an XML feed declares itself.
    // Relative links stand under the URL the feed came from in the end, redirects followed.
    return parse_feed(response.raw_body, response.url);
}

std::optional<std::string> cut_text_notice(const FeedEntry& entry, const std::string& link)
{
    if (!entry.text_cut) {
        return std::nullopt;
    }
    return fmt::format("[!] entry text cut, its entities expand beyond the limit: {}", http::display_url(link));
}

} // namespace vorna::collect
