#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/records.h"
#include "platform/error.h"
#include "store/connection.h"
#include "web/http_client.h"

/// The outputs of `auto-export` after its feed run and retention: the two CSV files of the
/// last N days and the webhook push of their indicators.
namespace vorna::exchange {

/// The row cap of both window files and of the webhook body.
inline constexpr std::int64_t WINDOW_ROW_CAP = 100000;

/// "{out_dir}/articles_{days}d.csv", `out_dir` exactly as given.
std::string window_items_path(std::string_view out_dir, std::int64_t days);

/// "{out_dir}/iocs_{days}d.csv", `out_dir` exactly as given.
std::string window_iocs_path(std::string_view out_dir, std::int64_t days);

/// Writes the items of the last `days` days (by publication time, else first-seen time),
/// newest first, at most `row_cap`, junk only with `include_junk`, as CSV at `path` (its
/// folder must exist). Prints nothing. The store's or the system's error.
Status export_window_items_csv(store::StoreConnection& connection, const std::string& path, std::int64_t row_cap,
                               bool include_junk, std::int64_t days);

/// The same for the ip, md5, sha1 and sha256 indicators of those items.
Status export_window_iocs_csv(store::StoreConnection& connection, const std::string& path, std::int64_t row_cap,
                              bool include_junk, std::int64_t days);

/// The webhook body {"iocs": [...]}: one object per indicator of the window file's rows, with
/// the text members published_at, source, title, type and value (NULL as ""). The store's error.
Result<nlohmann::json> build_window_iocs_json(store::StoreConnection& connection, bool include_junk, std::int64_t days,
                                              std::int64_t row_cap);

/// A `--webhook-header` entry split at its first ":" into a trimmed name and value; nothing
/// for an entry without ":".
std::optional<http::Header> parse_webhook_header(std::string_view entry);

/// POSTs the body as compact JSON with the content type "application/json", then the parsed
/// header entries in order; their values are treated as secrets (never shown, dropped on a
/// redirect to another host). A 2xx answer prints "[+] Webhook push ok -> {url}"; any other
/// fails with "webhook POST failed: {status} {body}"; a request that cannot be sent fails
/// with the HTTP client's error.
Status push_iocs_webhook(const http::Client& client, const std::string& webhook_url,
                         const std::vector<std::string>& webhook_header, const nlohmann::json& body);

/// The steps after retention: the items file, then the indicators file, the two
/// "[+] Wrote {path}" lines, and, with a webhook URL, the body and the push. The first
/// failing step ends the run with its error; files already written stay.
Status write_window_exports(store::StoreConnection& connection, const http::Client& client,
                            const cli::AutoExport& args);

} // namespace vorna::exchange
