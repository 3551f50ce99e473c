/*
 * Looks up, writes and reads rows of the items table through statements cached on the connection,
 * each run inside `guarded` so that a store error comes back as a failed Result. The lookups bind,
 * step once and reset their statement, so the same cached statement serves the next call.
 * `upsert_single_item` is the only function here that opens a transaction of its own, waiting for
 * the write turn before it binds anything; the others run in whatever transaction the caller
 * holds. `find_item_id_by_url` turns every failure of `item_id_by_url` into an empty result.
 */
#include "store/items.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "platform/unicode_text.h"
#include "web/http_client.h"

namespace vorna::store {

namespace {

const std::string FIND_ITEM_SQL = "SELECT id FROM items WHERE item_url = ?1";
// On a repeated item_url only title, author and content are overwritten; published_at keeps the
// stored time when the new one is NULL, while source, source_url, first_seen_at and is_junk keep
// their first values. A new row always starts with is_junk 0.
const std::string UPSERT_SINGLE_SQL = "INSERT INTO items(\n"
                                      "            source, source_url, item_url, title, author,\n"
                                      "            published_at, first_seen_at, is_junk, content\n"
                                      "         )\n"
                                      "         VALUES(?1,?2,?3,?4,?5,?6,?7,0,?8)\n"
                                      "         ON CONFLICT(item_url) DO UPDATE SET\n"
                                      "            title=excluded.title,\n"
                                      "            author=excluded.author,\n"
                                      "            published_at=COALESCE(excluded.published_at, items.published_at),\n"
                                      "            content=excluded.content";
// IFNULL turns NULL columns into empty strings, so the three strings of ItemText are always set.
const std::string LOAD_TEXT_SQL =
    "SELECT IFNULL(title,''), IFNULL(item_url,''), IFNULL(content,'') FROM items WHERE id = ?1";
const std::string ITEM_EXISTS_SQL = "SELECT 1 FROM items WHERE id = ?1";
const std::string STORE_SUMMARY_SQL = "UPDATE items SET summary = ?1 WHERE id = ?2";

// Binding an index with no value binds NULL, so an absent title or author is stored as NULL rather
// than as an empty string.
void bind_optional_text(SQLite::Statement& statement, int index, const std::optional<std::string>& value)
{
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bind(index);
    }
}

} // namespace

Result<std::int64_t> item_id_by_url(StoreConnection& connection, std::string_view url)
{
    return guarded([&]() -> Result<std::int64_t> {
        auto& lookup = connection.cached(FIND_ITEM_SQL);
        lookup.bind(1, std::string(url));
        if (!lookup.executeStep()) {
            return fail(no_rows_error());
        }
        const std::int64_t id = lookup.getColumn(0).getInt64();
        // The reset lets the next lookup rebind this cached statement and start from its first
        // row.
        lookup.reset();
        return id;
    });
}

std::optional<std::int64_t> find_item_id_by_url(StoreConnection& connection, std::string_view url)
{
    auto id = item_id_by_url(connection, url);
    // A failed lookup and a URL with no item both give nothing here, so callers cannot tell the
    // two apart.
    if (!id) {
        return std::nullopt;
    }
    return *id;
}

Status upsert_single_item(StoreConnection& connection, std::string_view source, std::string_view source_url,
                          std::string_view item_url, const std::optional<std::string>& title,
                          const std::optional<std::string>& author, std::optional<Instant> published,
                          Instant first_seen, std::string_view content)
{
    // A page without a title or author leaves the column NULL; one that has it, even blank,
    // stores it trimmed.
    const auto trimmed = [](const std::optional<std::string>& value) -> std::optional<std::string> {
        if (!value) {
            return std::nullopt;
        }
        return std::string(text::trim(*value));
    };
    const auto trimmed_title = trimmed(title);
    const auto trimmed_author = trimmed(author);
    // The write turn is taken before the statement is bound. A failed write returns before the
    // commit, so the commit only ever follows a completed exec.
    auto transaction = Transaction::begin_in_turn(connection);
    if (!transaction) {
        return fail(transaction.error());
    }
    auto written = guarded([&]() -> Status {
        auto& upsert = connection.cached(UPSERT_SINGLE_SQL);
        upsert.bind(1, std::string(source));
        upsert.bind(2, std::string(source_url));
        upsert.bind(3, std::string(item_url));
        bind_optional_text(upsert, 4, trimmed_title);
        bind_optional_text(upsert, 5, trimmed_author);
        // A missing publication time binds NULL, which the COALESCE in the upsert replaces with
        // the stored time.
        if (published) {
            upsert.bind(6, format_rfc3339(*published));
        } else {
            upsert.bind(6);
        }
        // first_seen is written only when the row is new, because the update branch of the upsert
        // leaves first_seen_at alone.
        upsert.bind(7, format_rfc3339(first_seen));
        upsert.bind(8, std::string(content));
        upsert.exec();
        return {};
    });
    if (!written) {
        return written;
    }
    return transaction->commit();
}

Error missing_item_error(std::int64_t item_id) { return Error(fmt::format("no item with id {}", item_id)); }

Error missing_item_url_error(std::string_view item_url)
{
    return Error(fmt::format("no item with URL {}", http::display_url(item_url)));
}

Result<bool> item_exists(StoreConnection& connection, std::int64_t item_id)
{
    return guarded([&]() -> Result<bool> {
        auto& lookup = connection.cached(ITEM_EXISTS_SQL);
        lookup.bind(1, item_id);
        // A row found means the id exists; no row gives false rather than an error.
        const bool found = lookup.executeStep();
        lookup.reset();
        return found;
    });
}

Result<ItemText> load_item_text(StoreConnection& connection, std::int64_t item_id)
{
    return guarded([&]() -> Result<ItemText> {
        auto& load = connection.cached(LOAD_TEXT_SQL);
        load.bind(1, item_id);
        if (!load.executeStep()) {
            load.reset();
            return fail(missing_item_error(item_id));
        }
        ItemText item{load.getColumn(0).getString(), load.getColumn(1).getString(), load.getColumn(2).getString()};
        load.reset();
        return item;
    });
}

Result<int> store_item_summary(StoreConnection& connection, std::string_view summary, std::int64_t item_id)
{
    return guarded([&]() -> Result<int> {
        auto& update = connection.cached(STORE_SUMMARY_SQL);
        update.bind(1, std::string(summary));
        update.bind(2, item_id);
        // exec gives the number of rows changed, so an unknown id gives 0 and not an error.
        return update.exec();
    });
}

} // namespace vorna::store
