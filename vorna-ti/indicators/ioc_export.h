#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "store/connection.h"

/// The indicator exports of `export-iocs-csv` and `export-stix`.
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

/// Writes the newest (at most 70) indicators that VirusTotal flagged (vt_hits above 2) as a
/// STIX 2.1 bundle at `out_path`, creating its folders, then prints "[+] Exported STIX 2.1
/// bundle: {path}". Errors: the store's, or the system's for folders and the file.
Status export_stix_bundle(store::StoreConnection& connection, const std::string& out_path);

} // namespace vorna::indicators
