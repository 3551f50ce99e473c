#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indicators/ioc_type.h"
#include "platform/error.h"
#include "store/connection.h"

/// Detection rules: folders imported as artifacts of one placeholder item, and indicators
/// mined from stored rules.
namespace vorna::indicators {

/// Gives the id of the placeholder item that holds imported rules, creating it when missing.
Result<std::int64_t> ensure_rules_item(store::StoreConnection& connection);

/// The name a Sigma rule is stored under: its top-level text "title", else the file name.
[[nodiscard]] std::string sigma_rule_name(std::string_view text, const std::string& file_name);

/// The name a YARA rule file is stored under: its first rule's name, else the file name.
[[nodiscard]] std::string yara_rule_name(std::string_view text, const std::string& file_name);

/// Imports every *.yml and *.yaml file below `dir` as a "sigma" artifact; gives the number of
/// new artifacts and prints "[+] Ingested {} SIGMA rules from {dir}". Unreadable or non-UTF-8
/// files get a "[!] " line and are skipped; links are not followed. Errors: a folder that
/// cannot be read, store failures.
Result<std::size_t> import_sigma_rules(store::StoreConnection& connection, const std::string& dir);

/// As `import_sigma_rules` for *.yar and *.yara files, kind "yara".
Result<std::size_t> import_yara_rules(store::StoreConnection& connection, const std::string& dir);

/// As `import_sigma_rules` for every file, stored under `kind` unchanged and named after the file.
Result<std::size_t> import_rules_of_kind(store::StoreConnection& connection, const std::string& dir,
                                         const std::string& kind);

/// The indicators a rule text names, sorted by kind and by lower-cased value, exact
/// duplicates next to each other removed.
[[nodiscard]] std::vector<std::pair<IocType, std::string>> scan_rule_text_for_iocs(std::string_view text);

/// Mines every stored rule artifact (kinds sigma, yara, snort, suricata, kql, splunk, other)
/// and stores what it names as iocs rows of the artifact's item; gives the number of new rows
/// and prints "[+] Extracted {} IOCs from rules". Store errors end the run.
Result<std::size_t> extract_iocs_from_rules(store::StoreConnection& connection);

} // namespace vorna::indicators
