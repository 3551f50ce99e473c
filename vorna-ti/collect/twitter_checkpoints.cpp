/*
 * Keeps two text mappings in SQLite: each label's since_id checkpoint and each username's user id.
 * Every load goes through load_text and every save through save_pair. Each runs a statement cached
 * on the connection inside store::guarded and resets it afterwards, so the next call can bind it
 * afresh.
 */
#include "collect/twitter_checkpoints.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "store/columns.h"

namespace vorna::collect {

namespace {

// A row whose since_id is NULL reads the same as no row at all, meaning there is no checkpoint.
const std::string LOAD_SINCE_SQL = "SELECT since_id FROM twitter_checkpoints WHERE label=?1 AND since_id IS NOT NULL";
// An upsert: saving a label again replaces its since_id instead of failing on the row that already
// exists.
const std::string SAVE_SINCE_SQL = "INSERT INTO twitter_checkpoints(label, since_id) VALUES (?1,?2)\n"
                                   "         ON CONFLICT(label) DO UPDATE SET since_id=excluded.since_id";
const std::string LOAD_USER_SQL = "SELECT user_id FROM twitter_users WHERE username=?1";
const std::string SAVE_USER_SQL = "INSERT INTO twitter_users(username, user_id) VALUES (?1,?2)\n"
                                  "         ON CONFLICT(username) DO UPDATE SET user_id=excluded.user_id";

/// Column 0 of the first row as text, nothing without a row.
Result<std::optional<std::string>> load_text(store::StoreConnection& connection, const std::string& sql,
                                             std::string_view key)
{
    return store::guarded([&]() -> Result<std::optional<std::string>> {
        auto& query = connection.cached(sql);
        query.bind(1, std::string(key));
        if (!query.executeStep()) {
            return std::optional<std::string>();
        }
        const auto column = query.getColumn(0);
        // Only a text column is accepted; an id stored as an integer is reported as a type error
        // rather than converted.
        if (!column.isText()) {
            Error error(store::column_type_error(query, 0));
            // Reset before returning, so the cached statement can be bound afresh by the next
            // load.
            query.reset();
            return fail(std::move(error));
        }
        std::string value = column.getString();
        query.reset();
        return std::optional<std::string>(std::move(value));
    });
}

Status save_pair(store::StoreConnection& connection, const std::string& sql, std::string_view key, std::string_view value)
{
    // Kept outside the lambda so the reset below runs whether or not the write inside guarded
    // succeeded.
    SQLite::Statement* statement = nullptr;
    auto saved = store::guarded([&]() -> Status {
        statement = &connection.cached(sql);
        statement->bind(1, std::string(key));
        statement->bind(2, std::string(value));
        statement->exec();
        return {};
    });
    // A write refused as busy leaves its statement begun, and SQLite lets the connection's next
    // write fail at once as busy, without the wait; reset, it waits as any other.
    if (statement != nullptr) {
        statement->tryReset();
    }
    return saved;
}

} // namespace

Result<std::optional<std::string>> load_since_id(store::StoreConnection& connection, std::string_view label)
{
    return load_text(connection, LOAD_SINCE_SQL, label);
}

Status save_since_id(store::StoreConnection& connection, std::string_view label, std::string_view since_id)
{
    return save_pair(connection, SAVE_SINCE_SQL, label, since_id);
}

Result<std::optional<std::string>> load_twitter_user_id(store::StoreConnection& connection, std::string_view username)
{
    return load_text(connection, LOAD_USER_SQL, username);
}

Status save_twitter_user_id(store::StoreConnection& connection, std::string_view username, std::string_view user_id)
{
    return save_pair(connection, SAVE_USER_SQL, username, user_id);
}

} // namespace vorna::collect
