#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ioc_scan/indicator_pattern.h"
#include "platform/error.h"
#include "platform/regex.h"
#include "store/connection.h"

/// CVE and malware-family tagging of one stored article.
namespace vorna::indicators {

/// Upper-case CVE identifiers with four to seven digits, whole words only (an indicator
/// pattern, so an identifier written against Chinese or Japanese text counts).
inline constexpr std::string_view CVE_PATTERN = R"(\bCVE-\d{4}-\d{4,7}\b)";

/// `CVE_PATTERN`, compiled once.
const ioc_scan::IndicatorPattern& cve_regex();

/// Stores one malware family of an item (?1 the item, ?2 the family); a pair already stored
/// is left as it is.
inline constexpr std::string_view INSERT_FAMILY_SQL =
    "INSERT OR IGNORE INTO item_malware(item_id, family) VALUES (?1, ?2)";

/// A family named by its stem and one of seven suffixes, case-sensitive (no hyphen in the stem).
inline constexpr std::string_view FAMILY_SUFFIX_PATTERN =
    R"(\b([A-Za-z][A-Za-z0-9._]{2,})(Loader|Stealer|RAT|Botnet|Wiper|Backdoor|Banker)\b)";

/// The malware families that per-item tagging looks for, spelt as they are stored.
inline constexpr std::array<std::string_view, 35> MALWARE_FAMILIES = {
    "Emotet",        "QakBot",         "IcedID",         "TrickBot",    "AsyncRAT",     "Remcos",
    "AgentTesla",    "FormBook",       "Vidar",          "Lumma",       "RedLine",      "SmokeLoader",
    "Cobalt Strike", "Raspberry Robin", "BlackCat",      "LockBit",     "Cl0p",         "Raccoon",
    "Gootloader",    "Infostealer",    "Ryuk",           "Conti",       "Hive",         "Mirai",
    "XWorm",         "DCRat",          "SnakeKeylogger", "PhantomStealer", "DonutLoader", "Rhadamanthys",
    "Amadey",        "Gafgyt",         "AlphV",          "njRAT",       "RagnarLocker",
};

/// Malware family names, each matched case-insensitively as a whole word with its characters
/// taken literally; one pass over a text finds them all.
class FamilyNames {
public:
    explicit FamilyNames(std::span<const std::string_view> names);

    /// The names that `text` holds, in the order given.
    [[nodiscard]] std::vector<std::string> found_in(std::string_view text) const;

private:
    std::vector<std::string> m_names;
    RegexSet m_patterns;
};

/// The CVE ids and family names that per-item tagging finds in a text.
struct ItemTags {
    std::vector<std::string> cves;     ///< distinct, sorted
    std::vector<std::string> families; ///< distinct, sorted
};

/// Finds CVE ids and families (table names as spelt in the table, suffix names as written).
ItemTags find_item_tags(std::string_view text);

/// Replaces the item's rows of item_cves and item_malware with what its title, summary and
/// content name, in one transaction; gives the number of rows written. An unknown item gives
/// the store's no-rows error and changes nothing.
Result<std::size_t> tag_item_cves_malware(store::StoreConnection& connection, std::int64_t item_id);

/// Tags several items (a feed task's stored articles) on the caller's connection: texts are
/// read and matched first, then every item's rows are replaced in one transaction, taken in
/// this process's turn to write, so the writer lock is taken once. Items that no longer exist are passed over; an item
/// named twice is tagged once. Gives the rows written, or the store's error with nothing written.
Result<std::size_t> tag_items_cves_malware(store::StoreConnection& connection, const std::vector<std::int64_t>& item_ids);

} // namespace vorna::indicators
