#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/time.h"
#include "store/connection.h"

namespace vorna::store {

/// The id of the item stored under exactly `url`; "Query returned no rows" when there is
/// none, the store's error when the lookup fails.
Result<std::int64_t> item_id_by_url(StoreConnection& connection, std::string_view url);

/// The id of the item stored under exactly `url`; nothing when there is none or the lookup
/// fails.
std::optional<std::int64_t> find_item_id_by_url(StoreConnection& connection, std::string_view url);

/// Inserts one article, or refreshes the item under the same `item_url`: title, author and
/// content are replaced, the publication time only when one is given; source, source URL
/// and first-seen time stay. Title and author are trimmed; an absent one is stored as NULL.
/// Gives the store's error.
Status upsert_single_item(StoreConnection& connection, std::string_view source, std::string_view source_url,
                          std::string_view item_url, const std::optional<std::string>& title,
                          const std::optional<std::string>& author, std::optional<Instant> published,
                          Instant first_seen, std::string_view content);

/// Title, URL and text of one item, each empty where the column is NULL.
struct ItemText {
    std::string title;
    std::string item_url;
    std::string content;
};

/// The error of a run given an item id that names no stored item: "no item with id {id}".
Error missing_item_error(std::int64_t item_id);

/// The error of a run given an item URL that names no stored item: "no item with URL {url}",
/// the URL as messages show it (no user name or password).
Error missing_item_url_error(std::string_view item_url);

/// Whether an item with id `item_id` is stored; the store's error when the lookup fails.
Result<bool> item_exists(StoreConnection& connection, std::int64_t item_id);

/// The stored text of item `item_id`; `missing_item_error` when there is no such item.
Result<ItemText> load_item_text(StoreConnection& connection, std::int64_t item_id);

/// Writes the summary of item `item_id`; gives the number of rows changed (0 for no item).
Result<int> store_item_summary(StoreConnection& connection, std::string_view summary, std::int64_t item_id);

} // namespace vorna::store
