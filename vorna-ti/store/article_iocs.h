#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "ioc_scan/article_scan.h"

#include "store/connection.h"

namespace vorna::store {

/// Stores every article indicator hit of `text` (IPv4, MD5, SHA-1, SHA-256, in that order)
/// as an `iocs` row of `item_id` with `first_seen_at`, ignoring rows that exist, as
/// `store_article_iocs` does.
Status extract_article_iocs(StoreConnection& connection, std::int64_t item_id, std::string_view text,
                            std::string_view first_seen_at);

/// The indicators to store for an item: every hit of `text` (in scan order) whose value `skip`
/// does not hold true, then those of `more`, each value once, first come first. Pure: it
/// reads and writes no store, so it runs before the item's transaction.
std::vector<ioc_scan::ArticleHit> article_ioc_rows(std::string_view text,
                                                   const std::function<bool(std::string_view value)>& skip,
                                                   std::span<const ioc_scan::ArticleHit> more);

/// The same of the hits of a text scanned already (`hits` as `scan_article_iocs` gives them).
std::vector<ioc_scan::ArticleHit> article_ioc_rows(std::vector<ioc_scan::ArticleHit> hits,
                                                   const std::function<bool(std::string_view value)>& skip,
                                                   std::span<const ioc_scan::ArticleHit> more);

/// Stores `hits` as `iocs` rows of `item_id` with `first_seen_at`, in their order, ignoring
/// rows that exist, on the caller's connection (inside its transaction, if any). Stops at the
/// first row the store refuses and gives the store's error: the rows before it are written,
/// so the caller rolls its transaction back and the item goes in whole or not at all.
Status store_article_iocs(StoreConnection& connection, std::int64_t item_id, std::span<const ioc_scan::ArticleHit> hits,
                          std::string_view first_seen_at);

} // namespace vorna::store
