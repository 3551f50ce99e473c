#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "store/connection.h"

namespace vorna::exchange {

/// The columns of one listed item, as stored.
struct RecentItemRow {
    std::string source;
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> published_at;
    std::optional<std::string> country;
    std::optional<std::string> confidence;
    std::string item_url;
};

/// The items of the last 14 days (by publication time, else first-seen time), newest first,
/// at most `limit` (a negative limit is none); junk items only with `include_junk`.
Result<std::vector<RecentItemRow>> read_recent_items(store::StoreConnection& connection, std::int64_t limit,
                                                     bool include_junk);

/// The box-drawn table of the listed items, numbered from 1, without a final line feed.
std::string render_recent_items(const std::vector<RecentItemRow>& rows);

/// `list`: prints the table of the recent items on standard output once every row has been
/// read; nothing is printed when the query fails (the store's error).
Status list_recent_items(store::StoreConnection& connection, std::int64_t limit, bool include_junk);

} // namespace vorna::exchange
