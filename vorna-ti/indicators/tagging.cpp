#include "indicators/tagging.h"

#include <set>

#include <SQLiteCpp/SQLiteCpp.h>

namespace vorna::indicators {

namespace {

constexpr std::string_view ITEM_TEXT_SQL = "SELECT IFNULL(title,''), IFNULL(summary,''), IFNULL(content,'')\n"
                                           "         FROM items WHERE id=?1";
constexpr std::string_view DELETE_CVES_SQL = "DELETE FROM item_cves WHERE item_id=?1";
constexpr std::string_view DELETE_FAMILIES_SQL = "DELETE FROM item_malware WHERE item_id=?1";
constexpr std::string_view INSERT_CVE_SQL = "INSERT OR IGNORE INTO item_cves(item_id, cve) VALUES (?1, ?2)";
constexpr std::string_view INSERT_FAMILY_SQL = "INSERT OR IGNORE INTO item_malware(item_id, family) VALUES (?1, ?2)";

const Regex& cve_regex()
{
    static const Regex pattern(CVE_PATTERN);
    return pattern;
}

const Regex& family_suffix_regex()
{
    static const Regex pattern(FAMILY_SUFFIX_PATTERN);
    return pattern;
}

const std::vector<FamilyRegex>& malware_family_regexes()
{
    static const std::vector<FamilyRegex> regexes =
        build_family_regexes(std::vector<std::string_view>(MALWARE_FAMILIES.begin(), MALWARE_FAMILIES.end()));
    return regexes;
}

} // namespace

std::vector<FamilyRegex> build_family_regexes(const std::vector<std::string_view>& names)
{
    std::vector<FamilyRegex> out;
    out.reserve(names.size());
    for (const auto name : names) {
        const std::string pattern = "(?i)\\b" + quote_pattern(name) + "\\b";
        out.push_back({std::string(name), std::make_shared<const Regex>(pattern)});
    }
    return out;
}

ItemTags find_item_tags(std::string_view text)
{
    std::set<std::string> cves;
    for (const auto match : cve_regex().find_all(text)) {
        cves.emplace(match);
    }
    std::set<std::string> families;
    for (const auto& family : malware_family_regexes()) {
        if (family.pattern->search(text)) {
            families.insert(family.name);
        }
    }
    for (const auto& groups : family_suffix_regex().captures_all(text)) {
        families.insert(std::string(groups[1]) + std::string(groups[2]));
    }
    return {{cves.begin(), cves.end()}, {families.begin(), families.end()}};
}

Result<std::size_t> tag_item_cves_malware(store::StoreConnection& connection, std::int64_t item_id)
{
    auto text = store::guarded([&]() -> Result<std::string> {
        SQLite::Statement query(connection.db(), std::string(ITEM_TEXT_SQL));
        query.bind(1, item_id);
        if (!query.executeStep()) {
            return fail(store::no_rows_error());
        }
        return query.getColumn(0).getString() + "\n" + query.getColumn(1).getString() + "\n" +
               query.getColumn(2).getString();
    });
    if (!text) {
        return fail(text.error());
    }
    const ItemTags tags = find_item_tags(*text);

    return store::guarded([&]() -> Result<std::size_t> {
        auto transaction = store::Transaction::begin(connection);
        if (!transaction) {
            return fail(transaction.error());
        }
        std::size_t written = 0;
        {
            for (const auto sql : {DELETE_CVES_SQL, DELETE_FAMILIES_SQL}) {
                SQLite::Statement remove(connection.db(), std::string(sql));
                remove.bind(1, item_id);
                remove.exec();
            }
            SQLite::Statement insert_cve(connection.db(), std::string(INSERT_CVE_SQL));
            for (const auto& cve : tags.cves) {
                insert_cve.reset();
                insert_cve.bind(1, item_id);
                insert_cve.bind(2, cve);
                written += static_cast<std::size_t>(insert_cve.exec());
            }
            SQLite::Statement insert_family(connection.db(), std::string(INSERT_FAMILY_SQL));
            for (const auto& family : tags.families) {
                insert_family.reset();
                insert_family.bind(1, item_id);
                insert_family.bind(2, family);
                written += static_cast<std::size_t>(insert_family.exec());
            }
        }
        if (auto committed = transaction->commit(); !committed) {
            return fail(committed.error());
        }
        return written;
    });
}

Status tag_item_blocking(std::string db_path, std::int64_t item_id)
{
    auto connection = store::StoreConnection::open(db_path);
    if (!connection) {
        return fail(connection.error());
    }
    auto tagged = tag_item_cves_malware(*connection, item_id);
    if (!tagged) {
        return fail(tagged.error());
    }
    return {};
}

} // namespace vorna::indicators
