#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "store/connection.h"

namespace vorna::store {

/// Stores every article indicator hit of `text` (IPv4, MD5, SHA-1, SHA-256, in that order)
/// as an `iocs` row of `item_id` with `first_seen_at`, ignoring rows that exist. Runs on the
/// caller's connection (inside its transaction, if any); a failed insert is skipped
/// silently, so it never fails. A hit whose value `skip` holds true is not stored.
void extract_article_iocs(StoreConnection& connection, std::int64_t item_id, std::string_view text,
                          std::string_view first_seen_at,
                          const std::function<bool(std::string_view value)>& skip = nullptr);

} // namespace vorna::store
