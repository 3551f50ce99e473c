#pragma once

#include <optional>
#include <string>

#include "platform/error.h"
#include "web/feed_entry.h"
#include "web/http_client.h"

namespace vorna::collect {

/// GETs a feed and parses its body (the format told by the content, not the content type).
/// Errors: the client's transport error, its status error for 400-599, or "parse failed"
/// with the parser's error as cause.
Result<ParsedFeed> fetch_and_parse(const std::string& feed_url, const http::Client& client);

/// Parses the body bytes of a feed response, relative links resolved against the response's
/// final URL; the parser's own error unchanged.
Result<ParsedFeed> parse_feed_body(const http::Response& response);

/// The "[!] " line for an entry stored with text cut or left out by the feed parser's
/// limits, naming its link; nothing for an entry read whole.
std::optional<std::string> cut_text_notice(const FeedEntry& entry, const std::string& link);

} // namespace vorna::collect
