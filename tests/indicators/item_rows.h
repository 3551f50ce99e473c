/*
 * Test helper that inserts one row into items with a prepared statement and returns the new row
 * id, which tests use as a foreign-key target.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

#include "store/connection.h"

namespace vorna::testing {

/// The columns of one test article; absent texts are stored as NULL.
struct ItemFields {
    std::string url = {};
    std::optional<std::string> title = std::nullopt;
    std::optional<std::string> summary = std::nullopt;
    std::optional<std::string> content = std::nullopt;
    std::optional<std::string> published_at = std::nullopt;
    std::optional<std::string> first_seen_at = std::nullopt;
    // A default of 0 stores a real value; std::nullopt would bind NULL instead.
    std::optional<int> is_junk = 0;
};

/// Inserts one article and gives its id.
inline std::int64_t insert_item(store::StoreConnection& connection, const ItemFields& fields)
{
    // source and source_url are constant literals; only the seven placeholders vary per call.
    SQLite::Statement insert(connection.db(),
                             "INSERT INTO items(source, source_url, item_url, title, summary, content, published_at, "
                             "first_seen_at, is_junk) VALUES ('test', 'https://example.test/', ?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind(1, fields.url);
    // Binding with no value stores NULL for an absent optional.
    const auto bind_text = [&](int index, const std::optional<std::string>& value) {
        if (value) {
            insert.bind(index, *value);
        } else {
            insert.bind(index);
        }
    };
    bind_text(2, fields.title);
    bind_text(3, fields.summary);
    bind_text(4, fields.content);
    bind_text(5, fields.published_at);
    bind_text(6, fields.first_seen_at);
    if (fields.is_junk) {
        insert.bind(7, *fields.is_junk);
    } else {
        insert.bind(7);
    }
    insert.exec();
    // The rowid is read on the same connection right after exec, so it is this row's id.
    return connection.last_insert_rowid();
}

} // namespace vorna::testing
