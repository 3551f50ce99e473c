#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "store/connection.h"

namespace vorna::ui {

/// How many of the newest items the item grid lists.
inline constexpr int RECENT_ITEMS_LIMIT = 50;

/// One row of the item grid.
struct ItemListRow {
    std::int64_t id = 0;
    std::string title;                     ///< empty when the column is NULL
    std::string url;                       ///< `item_url` as stored
    std::optional<std::string> confidence; ///< absent when NULL
    std::string source;
    std::string published; ///< UTC, RFC 3339 with whole seconds and "Z"

    bool operator==(const ItemListRow&) const = default;
};

/// The newest items, newest first by their publication time (else first-seen time, else
/// the time of the read); the store's error when a statement or a row fails.
Result<std::vector<ItemListRow>> load_recent_items(store::StoreConnection& connection);

/// One result row of the recent-items statement; a column of the wrong kind is an error.
Result<ItemListRow> map_item_row(const SQLite::Statement& row);

} // namespace vorna::ui
