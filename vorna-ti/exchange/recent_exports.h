#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "store/connection.h"

/// The CSV exports of `export` and `export-iocs`: the last 14 days of the store.
namespace vorna::exchange {

/// `export`: the items of the last 14 days (by publication time, else first-seen time),
/// newest first, at most `limit`, junk only with `include_junk`, as CSV at `out_path` (its
/// folder must exist), then "[+] Exported to {path}". The store's error for the query (no
/// file made), the system's for the file (what was written stays).
Status export_recent_items_csv(store::StoreConnection& connection, const std::string& out_path, std::int64_t limit,
                               bool include_junk);

/// `export-iocs`: the ip, md5, sha1 and sha256 indicators of those items, newest item first,
/// at most `limit` rows, as CSV at `out_path`, then "[+] Exported IOCs to {path}". Errors as
/// for `export_recent_items_csv`.
Status export_recent_iocs_csv(store::StoreConnection& connection, const std::string& out_path, std::int64_t limit,
                              bool include_junk);

} // namespace vorna::exchange
