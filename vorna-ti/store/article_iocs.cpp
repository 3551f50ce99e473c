#include "store/article_iocs.h"

#include <string>
#include <unordered_set>

#include <SQLiteCpp/SQLiteCpp.h>

#include "ioc_scan/article_scan.h"

namespace vorna::store {

namespace {

const std::string INSERT_IOC_SQL =
    "INSERT OR IGNORE INTO iocs(item_id, type, value, first_seen_at) VALUES (?1,?2,?3,?4)";

} // namespace

Status extract_article_iocs(StoreConnection& connection, std::int64_t item_id, std::string_view text,
                            std::string_view first_seen_at)
{
    return store_article_iocs(connection, item_id, article_ioc_rows(text, nullptr, {}), first_seen_at);
}

std::vector<ioc_scan::ArticleHit> article_ioc_rows(std::string_view text,
                                                   const std::function<bool(std::string_view value)>& skip,
                                                   std::span<const ioc_scan::ArticleHit> more)
{
    return article_ioc_rows(ioc_scan::scan_article_iocs(text), skip, more);
}

std::vector<ioc_scan::ArticleHit> article_ioc_rows(std::vector<ioc_scan::ArticleHit> hits,
                                                   const std::function<bool(std::string_view value)>& skip,
                                                   std::span<const ioc_scan::ArticleHit> more)
{
    std::vector<ioc_scan::ArticleHit> rows;
    // Room for every row at once: the values seen are views of the rows' own strings.
    rows.reserve(hits.size() + more.size());
    // A value has one kind, so the value alone tells a row that is stored already.
    std::unordered_set<std::string_view> seen;
    seen.reserve(rows.capacity());
    for (auto& hit : hits) {
        if (seen.contains(hit.value) || (skip && skip(hit.value))) {
            continue;
        }
        rows.push_back(std::move(hit));
        seen.insert(rows.back().value);
    }
    for (const auto& hit : more) {
        if (!seen.contains(hit.value)) {
            rows.push_back(hit);
            seen.insert(rows.back().value);
        }
    }
    return rows;
}

Status store_article_iocs(StoreConnection& connection, std::int64_t item_id, std::span<const ioc_scan::ArticleHit> hits,
                          std::string_view first_seen_at)
{
    const std::string first_seen(first_seen_at);
    // The rows exist already or are new to an item just written, so a refusal is a fault of the
    // store (a full disk, a trigger): going on would commit the item short of a row, or, once
    // SQLite has rolled the transaction back itself, write the rest outside any transaction.
    return guarded([&]() -> Status {
        // One statement for the item's rows, inside the writers' turn: its values are bound
        // without copies, as each lives until its row is written.
        auto& insert = connection.cached(INSERT_IOC_SQL);
        insert.bind(1, static_cast<int64_t>(item_id));
        insert.bindNoCopy(4, first_seen);
        for (const auto& hit : hits) {
            // The type words are literals, ended by their NUL.
            insert.bindNoCopy(2, ioc_scan::ioc_type_word(hit.type).data());
            insert.bindNoCopy(3, hit.value);
            insert.exec();
            insert.reset();
        }
        return {};
    });
}

} // namespace vorna::store
