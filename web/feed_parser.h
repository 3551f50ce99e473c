#pragma once

#include <optional>
#include <string_view>

#include "platform/error.h"
#include "platform/time.h"
#include "web/feed_entry.h"

namespace vorna {

/// Parses a feed document from its bytes: RSS 0.9x, 1.0 (RDF) or 2.0, Atom (1.0 and 0.3), or
/// JSON Feed 1.0/1.1, the format told by the content alone. XML documents are read in the
/// encoding they declare; no DTD or external entity is ever loaded. Fails with the XML or JSON
/// reader's own message, or "document is not a feed (...)" for a document of another kind.
/// The entries' links (and ids that are links: Atom ids, RSS guids not marked as no
/// permalink) come out absolute: a relative one is resolved against the nearest `xml:base`,
/// else against `document_url`, the URL the document was fetched from; an absolute one, an
/// empty one and one without an absolute base stay as written.
Result<ParsedFeed> parse_feed(std::string_view bytes, std::string_view document_url = {});

/// Parses a feed date: RFC 2822 or RFC 3339; a date-time of either form without a zone, and
/// an RFC 3339 date alone, are read as UTC. Also read: an RFC 2822 date alone (midnight
/// UTC), "YYYY-MM-DD HH:MM:SS +HHMM" and the asctime form (UTC). Nothing when it does not parse.
std::optional<Instant> parse_feed_date(std::string_view text);

} // namespace vorna
