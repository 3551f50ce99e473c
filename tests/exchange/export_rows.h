/*
 * Test helpers that write rows straight into the items and iocs tables of a store, so that export
 * code and the built program can be run against known data. An ExportItem is bound into a single
 * parameterised INSERT by insert_export_item. The row id it returns is then passed to
 * insert_export_ioc once for each indicator that belongs to that item.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/time.h"
#include "store/connection.h"

namespace vorna::testing {

/// The columns of one test item; absent texts are stored as NULL.
struct ExportItem {
    // This is the only required text. It is bound as item_url and is what tests search the
    // exported files for.
    std::string url;
    std::optional<std::string> title = std::nullopt;
    std::optional<std::string> published_at = std::nullopt;
    std::optional<std::string> first_seen_at = std::nullopt;
    // Stored in is_junk as the integer 1 or 0.
    bool junk = false;
    // Not optional, so every row has a source. Tests that leave it unset see this name in the
    // exported rows.
    std::string source = "Example News";
    std::optional<std::string> author = std::nullopt;
    std::optional<std::string> country = std::nullopt;
    std::optional<std::string> confidence = std::nullopt;
    std::optional<std::string> summary = std::nullopt;
};

/// RFC 3339 text of the instant `hours` hours before now.
inline std::string hours_ago(int hours) { return format_rfc3339(now_utc() - std::chrono::hours(hours)); }

/// Inserts one item and gives its id.
inline std::int64_t insert_export_item(store::StoreConnection& connection, const ExportItem& item)
{
    // source_url is a literal in the SQL, so every inserted item shares it. The ten placeholders
    // follow the order of the remaining columns.
    SQLite::Statement insert(connection.db(),
                             "INSERT INTO items(source, source_url, item_url, title, author, published_at, first_seen_at, "
                             "is_junk, country, confidence, summary) "
                             "VALUES (?1, 'https://news.example/', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    // A present value is bound as text. An empty one goes through bind with only an index, which
    // binds NULL.
    const auto bind_text = [&](int index, const std::optional<std::string>& value) {
        if (value) {
            insert.bind(index, *value);
        } else {
            insert.bind(index);
        }
    };
    insert.bind(1, item.source);
    insert.bind(2, item.url);
    bind_text(3, item.title);
    bind_text(4, item.author);
    bind_text(5, item.published_at);
    bind_text(6, item.first_seen_at);
    insert.bind(7, item.junk ? 1 : 0);
    bind_text(8, item.country);
    bind_text(9, item.confidence);
    bind_text(10, item.summary);
    // SQLiteCpp throws on a failed statement, so a bad row ends the calling test rather than
    // passing silently.
    insert.exec();
    // Read straight after exec on the same connection, so it is this row's id. Callers hand it to
    // insert_export_ioc.
    return connection.last_insert_rowid();
}

/// Inserts one indicator of an item.
inline void insert_export_ioc(store::StoreConnection& connection, std::int64_t item_id, const std::string& type,
                              const std::string& value)
{
    SQLite::Statement insert(connection.db(), "INSERT INTO iocs(item_id, type, value) VALUES (?1, ?2, ?3)");
    insert.bind(1, item_id);
    insert.bind(2, type);
    insert.bind(3, value);
    insert.exec();
}

} // namespace vorna::testing
