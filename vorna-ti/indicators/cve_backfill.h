#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "store/connection.h"

/// The batch back-fill of CVE and malware-family tags over many stored articles.
namespace vorna::indicators {

/// A family named by its stem and one of seven suffixes; the stem may hold hyphens here.
inline constexpr std::string_view BACKFILL_SUFFIX_PATTERN =
    R"(\b([A-Za-z][A-Za-z0-9._-]{2,})(Loader|Stealer|RAT|Botnet|Wiper|Backdoor|Banker)\b)";

/// The back-fill's own family list (its spellings differ from per-item tagging's on purpose).
inline constexpr std::array<std::string_view, 26> BACKFILL_FAMILIES = {
    "Emotet",   "QakBot",  "IcedID",        "TrickBot",        "AsyncRAT", "Remcos",  "AgentTesla",
    "FormBook", "Vidar",   "Lumma",         "RedLine",         "SmokeLoader", "Cobalt Strike", "Raspberry Robin",
    "BlackCat", "LockBit", "Cl0p",          "Raccoon",         "Gootloader", "Ryuk",   "Conti",
    "Hive",     "Mirai",   "Quasar",        "Xworm",           "Snakekeylogger",
};

/// The default window of `backfill-tags` and the largest one taken (longer ones are cut to it).
inline constexpr std::int64_t BACKFILL_DEFAULT_DAYS = 8;
inline constexpr std::int64_t BACKFILL_MAX_DAYS = 36'500;

/// Adds the CVE and family tags that non-junk articles name (only articles of the last `days`
/// days when given, judged by published_at, else first_seen_at) in one transaction, never
/// deleting; gives the number of new rows. A negative window is an error; a window above
/// BACKFILL_MAX_DAYS is cut to it. Store failures roll the whole call back.
Result<std::size_t> backfill_cves_malware(store::StoreConnection& connection, std::optional<std::int64_t> days);

/// The usage error of `backfill-tags` with a negative DAYS.
Status check_backfill_days(std::optional<std::int64_t> days);

/// `backfill-tags [DAYS]`: opens its own connection on `db_path`, makes sure the tag tables
/// exist, back-fills DAYS days (8 when absent) and prints "Backfill complete. Inserted/ignored
/// {} rows.". A negative DAYS: a usage error, nothing opened.
Status run_backfill_tags(const std::string& db_path, std::optional<std::int64_t> days);

} // namespace vorna::indicators
