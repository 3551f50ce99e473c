#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "store/connection.h"

/// The indicator exports of `export-iocs-csv` and `export-stix`.
namespace SQLite {
class Statement;
} // namespace SQLite

namespace vorna::indicators {

/// Writes every iocs row with its enrichment, sorted by type and value, as CSV at `out_path`
/// (its folder must exist), then prints "[+] Exported IOC CSV: {path}". Errors: the system's
/// message for the file, the store's for the query; what was written stays.
Status export_ioc_csv(store::StoreConnection& connection, const std::string& out_path);

/// Escapes a value for a STIX pattern string: backslashes doubled, then a backslash put
/// before every apostrophe.
[[nodiscard]] std::string escape_stix_string(std::string_view value);

/// The STIX 2.1 pattern of one indicator, or nothing for an unknown type word.
[[nodiscard]] std::optional<std::string> stix_pattern(std::string_view type, std::string_view value);

/// One flagged indicator as the bundle export and the TAXII server read it: an `iocs` row
/// with its enrichment.
struct StixIndicatorRow {
    std::int64_t item_id = 0;
    std::string type;
    std::string value;
    std::int32_t vt_hits = 0;
    std::optional<std::int32_t> vt_score;
    std::optional<std::string> first_seen_at;          ///< iocs.first_seen_at
    std::optional<std::string> ingested_at;            ///< iocs.ingested_at
    std::optional<std::string> enrichment_first_seen;  ///< ioc_enrichment.first_seen
    std::optional<std::string> enriched_at;            ///< ioc_enrichment.enriched_at
};

/// The columns `read_stix_indicator_row` reads, in its order, for a query over `iocs i` joined
/// with `ioc_enrichment e`.
inline constexpr std::string_view STIX_ROW_COLUMNS =
    "i.item_id, i.type, i.value, e.vt_hits, e.vt_score, i.first_seen_at, i.ingested_at, e.first_seen, e.enriched_at";

/// Reads the `STIX_ROW_COLUMNS` of the current row, starting at column `first`; NULL texts
/// read as empty or absent. Error: hits or score that are not 32-bit integers.
Result<StixIndicatorRow> read_stix_indicator_row(const SQLite::Statement& statement, int first);

/// The STIX 2.1 indicator of one row, members in byte order of their names, or nothing for
/// a type word without a pattern. The id is a version-5 UUID of the row's item, type and value
/// and the times come from the stored ones, so the same row always gives the same object.
std::optional<nlohmann::ordered_json> stix_indicator(const StixIndicatorRow& row);

/// The compact JSON text of `stix_indicator(row)`, written without building a JSON value (a
/// TAXII page writes a hundred of them per request). The row's texts must be UTF-8.
std::optional<std::string> stix_indicator_text(const StixIndicatorRow& row);

/// Writes the newest (at most 70) indicators that VirusTotal flagged (vt_hits above 2) as a
/// STIX 2.1 bundle at `out_path`, creating its folders, then prints "[+] Exported STIX 2.1
/// bundle: {path} ({n} indicators)", or "... (0 indicators: none has more than 2 VirusTotal
/// hits)" when none is flagged. Errors: the store's, or the system's for folders and the file.
Status export_stix_bundle(store::StoreConnection& connection, const std::string& out_path);

} // namespace vorna::indicators
