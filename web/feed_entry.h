#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/time.h"

namespace vorna {

/// One link of a feed entry: its target (absolute when the parser knew a base, see
/// `parse_feed`) and its optional relation ("alternate", "self", ...).
struct FeedLink {
    std::string href;
    std::optional<std::string> rel;
};

/// One person named by a feed entry.
struct FeedPerson {
    std::string name;
};

/// One parsed feed entry (RSS item, Atom entry or JSON Feed item) as the system uses it.
struct FeedEntry {
    std::string id;
    std::optional<std::string> title;
    std::vector<FeedLink> links;
    std::vector<FeedPerson> authors;
    std::optional<Instant> published;
    std::optional<Instant> updated;
    std::optional<std::string> summary;
    std::optional<std::string> content; ///< the entry's embedded content body
    /// Some of the entry's text was cut or left out: the document's own entities would
    /// expand beyond the parser's limits there.
    bool text_cut = false;
};

/// The one URL of an entry that collection fetches and stores: the first link whose relation
/// is exactly "alternate" when its href is not empty, else the first link's href when not
/// empty, else the id when it is an http:// or https:// URL; nothing otherwise. Unchanged text.
std::optional<std::string> entry_link(const FeedEntry& entry);

/// One parsed feed document: its title and its entries in document order.
struct ParsedFeed {
    std::optional<std::string> title;
    std::vector<FeedEntry> entries;
};

} // namespace vorna
