#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "store/connection.h"

namespace vorna::store {

/// Links the item stored under `item_url` to the tag `name`, creating the tag with `kind`
/// when the name is new (an existing tag keeps its kind). `missing_item_url_error` ("no item
/// with URL {url}") when no item has that URL; otherwise the store's error.
Status add_tag(StoreConnection& connection, std::string_view item_url, std::string_view name, std::string_view kind);

/// Prints "Tags for {url}" and one " - {name} ({kind})" line per tag of the item on
/// standard output. Gives the store's error.
Status list_item_tags(StoreConnection& connection, std::string_view item_url);

/// Prints the items carrying tag `name` whose time lies within the last `days` days,
/// newest first, at most 200, junk only when `include_junk`. Gives the store's error.
Status find_items_by_tag(StoreConnection& connection, std::string_view name, std::int64_t days, bool include_junk);

} // namespace vorna::store
