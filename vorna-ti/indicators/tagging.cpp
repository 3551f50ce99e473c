/*
 * Finds CVE ids and malware family names in an article's title, summary and content, and replaces
 * that item's item_cves and item_malware rows with them. Patterns are compiled once in
 * function-local statics and shared by every call. A single item and a batch follow the same path:
 * read_tagging_text fetches the text, find_item_tags matches it, and write_tags_in_one_transaction
 * deletes and re-inserts every item's rows inside one transaction. The batch form finishes all
 * reads and matching before it opens that transaction.
 */
#include "indicators/tagging.h"

#include <set>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>

namespace vorna::indicators {

namespace {

// IFNULL turns a NULL column into an empty string, so an item with no summary or content still
// yields text.
constexpr std::string_view ITEM_TEXT_SQL = "SELECT IFNULL(title,''), IFNULL(summary,''), IFNULL(content,'')\n"
                                           "         FROM items WHERE id=?1";
// Both deletes run before any insert, so tags the text no longer names are removed.
constexpr std::string_view DELETE_CVES_SQL = "DELETE FROM item_cves WHERE item_id=?1";
constexpr std::string_view DELETE_FAMILIES_SQL = "DELETE FROM item_malware WHERE item_id=?1";
constexpr std::string_view INSERT_CVE_SQL = "INSERT OR IGNORE INTO item_cves(item_id, cve) VALUES (?1, ?2)";

const Regex& family_suffix_regex()
{
    static const Regex pattern(FAMILY_SUFFIX_PATTERN);
    return pattern;
}

const FamilyNames& malware_families()
{
    static const FamilyNames names(MALWARE_FAMILIES);
    return names;
}

std::vector<std::string> family_patterns(std::span<const std::string_view> names)
{
    std::vector<std::string> patterns;
    patterns.reserve(names.size());
    for (const auto name : names) {
        // quote_pattern makes each name literal, so Cl0p or Cobalt Strike match as spelt, apart
        // from case. Each pattern sits at the same index as its name.
        patterns.push_back("(?i)\\b" + quote_pattern(name) + "\\b");
    }
    return patterns;
}

} // namespace

const ioc_scan::IndicatorPattern& cve_regex()
{
    static const ioc_scan::IndicatorPattern pattern(CVE_PATTERN);
    return pattern;
}

FamilyNames::FamilyNames(std::span<const std::string_view> names)
    : m_names(names.begin(), names.end()), m_patterns(family_patterns(names))
{}

std::vector<std::string> FamilyNames::found_in(std::string_view text) const
{
    std::vector<std::string> found;
    // matching yields positions in m_patterns. These line up with m_names because both are built
    // from the same span in the same order.
    for (const int index : m_patterns.matching(text)) {
        found.push_back(m_names[static_cast<std::size_t>(index)]);
    }
    return found;
}

ItemTags find_item_tags(std::string_view text)
{
    // std::set keeps each value once and in sorted order, which gives ItemTags its distinct,
    // sorted lists.
    std::set<std::string> cves;
    for (const auto match : cve_regex().find_all(text)) {
        cves.emplace(match);
    }
    std::set<std::string> families;
    for (auto& family : malware_families().found_in(text)) {
        families.insert(std::move(family));
    }
    // The suffix pattern is case-sensitive while table names are not. phantomstealer gives
    // PhantomStealer from the table only, and PhantomStealer found both ways collapses to one
    // entry in the set.
    for (const auto& groups : family_suffix_regex().captures_all(text)) {
        // groups[1] is the stem and groups[2] the suffix, joined as written; for example,
        // ShadowLoader.
        families.insert(std::string(groups[1]) + std::string(groups[2]));
    }
    return {{cves.begin(), cves.end()}, {families.begin(), families.end()}};
}

namespace {

/// The tagging text of one item (title, summary and content), or the store's no-rows error.
Result<std::string> read_tagging_text(store::StoreConnection& connection, std::int64_t item_id)
{
    return store::guarded([&]() -> Result<std::string> {
        auto& query = connection.cached(std::string(ITEM_TEXT_SQL));
        query.bind(1, item_id);
        if (!query.executeStep()) {
            return fail(store::no_rows_error());
        }
        // Columns are joined with newlines so the end of the title and the start of the summary
        // stay separate words for whole-word matching.
        std::string text = query.getColumn(0).getString() + "\n" + query.getColumn(1).getString() + "\n" +
                           query.getColumn(2).getString();
        query.reset();
        return text;
    });
}

/// Replaces the item's rows with `tags` inside the caller's transaction; throws on failure.
std::size_t write_item_tags(store::StoreConnection& connection, std::int64_t item_id, const ItemTags& tags)
{
    // Counts inserted rows only; deleted rows are not counted.
    std::size_t written = 0;
    for (const auto sql : {DELETE_CVES_SQL, DELETE_FAMILIES_SQL}) {
        auto& remove = connection.cached(std::string(sql));
        remove.bind(1, item_id);
        remove.exec();
    }
    const auto insert_all = [&](std::string_view sql, const std::vector<std::string>& names) {
        auto& insert = connection.cached(std::string(sql));
        for (const auto& name : names) {
            insert.reset();
            insert.bind(1, item_id);
            insert.bind(2, name);
            // exec gives 0 for an ignored insert, so only rows actually added are counted.
            written += static_cast<std::size_t>(insert.exec());
        }
    };
    insert_all(INSERT_CVE_SQL, tags.cves);
    insert_all(INSERT_FAMILY_SQL, tags.families);
    return written;
}

/// Writes the tags of several items in one transaction; all or nothing.
Result<std::size_t> write_tags_in_one_transaction(store::StoreConnection& connection,
                                                  const std::vector<std::pair<std::int64_t, ItemTags>>& found)
{
    return store::guarded([&]() -> Result<std::size_t> {
        auto transaction = store::Transaction::begin_in_turn(connection);
        // If the transaction cannot begin, its error is returned before any row changes.
        if (!transaction) {
            return fail(transaction.error());
        }
        std::size_t written = 0;
        for (const auto& [item_id, tags] : found) {
            // A throw from write_item_tags skips the commit below and reaches store::guarded as an
            // error.
            written += write_item_tags(connection, item_id, tags);
        }
        if (auto committed = transaction->commit(); !committed) {
            return fail(committed.error());
        }
        return written;
    });
}

} // namespace

Result<std::size_t> tag_item_cves_malware(store::StoreConnection& connection, std::int64_t item_id)
{
    auto text = read_tagging_text(connection, item_id);
    if (!text) {
        return fail(text.error());
    }
    // An unknown item returns the no-rows error from the read, and nothing is written.
    return write_tags_in_one_transaction(connection, {{item_id, find_item_tags(*text)}});
}

Result<std::size_t> tag_items_cves_malware(store::StoreConnection& connection, const std::vector<std::int64_t>& item_ids)
{
    std::vector<std::pair<std::int64_t, ItemTags>> found;
    std::set<std::int64_t> seen;
    for (const auto item_id : item_ids) {
        // An id already seen is skipped, so a repeated id is read and tagged once.
        if (!seen.insert(item_id).second) {
            continue;
        }
        auto text = read_tagging_text(connection, item_id);
        if (!text) {
            // Only the no-rows message is passed over; any other read error ends the call before
            // anything is written.
            if (text.error().message == store::NO_ROWS_MESSAGE) {
                continue;
            }
            return fail(text.error());
        }
        found.emplace_back(item_id, find_item_tags(*text));
    }
    // With nothing to write, no transaction is opened.
    if (found.empty()) {
        return std::size_t{0};
    }
    return write_tags_in_one_transaction(connection, found);
}

} // namespace vorna::indicators
