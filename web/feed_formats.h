#pragma once

// What the readers of the two feed formats share with the entry point that picks one.

#include <string_view>

#include "platform/error.h"
#include "web/feed_entry.h"

namespace vorna {

inline bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_blank_char(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank_char(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

/// Reads an RSS or Atom document (see `parse_feed`).
Result<ParsedFeed> parse_xml_feed(std::string_view bytes, std::string_view document_url);

/// Reads a JSON Feed document (see `parse_feed`).
Result<ParsedFeed> parse_json_feed(std::string_view bytes, std::string_view document_url);

} // namespace vorna
