/*
 * Stores tags for items and prints tagged items from the SQLite store. add_tag works inside one
 * transaction: it resolves the item id from its URL, finds the tag by name or inserts it, links
 * the two, and commits only when every step succeeded. list_item_tags and find_items_by_tag only
 * read. Each row they print passes through escape_controls, and each link passes through
 * display_url. The tag statements come from the connection's statement cache, while the two
 * listing queries are prepared anew on every call.
 */
#include "store/tags.h"

#include <optional>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "platform/console.h"
#include "platform/terminal_text.h"
#include "store/items.h"
#include "web/http_client.h"

namespace vorna::store {

namespace {

const std::string FIND_TAG_SQL = "SELECT id FROM tags WHERE name=?1";
const std::string INSERT_TAG_SQL = "INSERT INTO tags(name, kind) VALUES (?1,?2)";
// OR IGNORE makes SQLite skip a row that breaks a constraint of item_tags instead of failing, so
// add_tag still goes on to commit.
const std::string LINK_TAG_SQL = "INSERT OR IGNORE INTO item_tags(item_id, tag_id) VALUES (?1,?2)";
// The item is chosen by a subquery on its URL. An unknown URL matches no rows, so only the heading
// is printed.
const std::string LIST_TAGS_SQL = "SELECT t.name, t.kind\n"
                                  "         FROM item_tags it JOIN tags t ON it.tag_id=t.id\n"
                                  "         WHERE it.item_id = (SELECT id FROM items WHERE item_url=?1)";
// The text ends at ">=" so that the time bound can be appended. An item's time is published_at, or
// first_seen_at when that is NULL.
constexpr std::string_view FIND_BY_TAG_HEAD =
    "SELECT it.source, it.title, it.item_url, it.published_at\n"
    "         FROM items it\n"
    "         JOIN item_tags jt ON jt.item_id = it.id\n"
    "         JOIN tags t      ON t.id = jt.tag_id\n"
    "         WHERE t.name = ?1 AND datetime(COALESCE(it.published_at, it.first_seen_at)) >= ";
constexpr std::string_view NOT_JUNK_CLAUSE = "AND it.is_junk=0 ";
constexpr std::string_view FIND_BY_TAG_TAIL =
    "ORDER BY datetime(COALESCE(it.published_at, it.first_seen_at)) DESC LIMIT 200";

/// Reads column `index` as text: NULL gives the empty text.
std::string text_or_empty(SQLite::Statement& statement, int index) { return statement.getColumn(index).getString(); }

// Gives the id of the tag called `name`, or nothing when no such row exists or the lookup throws.
std::optional<std::int64_t> find_tag_id(StoreConnection& connection, const std::string& name)
{
    try {
        auto& lookup = connection.cached(FIND_TAG_SQL);
        lookup.bind(1, name);
        if (!lookup.executeStep()) {
            return std::nullopt;
        }
        const std::int64_t id = lookup.getColumn(0).getInt64();
        // Resetting after the column is read leaves the cached statement ready for the next call.
        lookup.reset();
        return id;
    } catch (const std::exception&) {
        // Whatever stops the lookup, the tag is then created; a real fault shows on the insert.
        return std::nullopt;
    }
}

} // namespace

Status add_tag(StoreConnection& connection, std::string_view item_url, std::string_view name, std::string_view kind)
{
    // IMMEDIATE: the transaction reads before it writes, and a deferred one could not take
    // the write lock after another connection had written in between.
    auto transaction = Transaction::begin_in_turn(connection);
    if (!transaction) {
        return fail(transaction.error());
    }
    const std::string tag_name(name);
    auto item_id = item_id_by_url(connection, item_url);
    if (!item_id) {
        // Only the lookup's "no rows" error becomes the missing-URL error; any other store error
        // is passed on unchanged.
        return fail(item_id.error().message == NO_ROWS_MESSAGE ? missing_item_url_error(item_url) : item_id.error());
    }
    auto tag_id = find_tag_id(connection, tag_name);
    // Only a new name inserts a row with `kind`, so an existing tag keeps the kind it was created
    // with.
    if (!tag_id) {
        auto inserted = guarded([&]() -> Result<std::int64_t> {
            auto& insert = connection.cached(INSERT_TAG_SQL);
            insert.bind(1, tag_name);
            insert.bind(2, std::string(kind));
            insert.exec();
            // The rowid of the insert just made on this connection is the new tag's id.
            return connection.last_insert_rowid();
        });
        if (!inserted) {
            return fail(inserted.error());
        }
        tag_id = *inserted;
    }
    auto linked = guarded([&]() -> Status {
        auto& link = connection.cached(LINK_TAG_SQL);
        link.bind(1, *item_id);
        link.bind(2, *tag_id);
        link.exec();
        return {};
    });
    if (!linked) {
        // Returning here skips the commit, so the tag inserted above is never committed.
        return linked;
    }
    return transaction->commit();
}

Status list_item_tags(StoreConnection& connection, std::string_view item_url)
{
    return guarded([&]() -> Status {
        SQLite::Statement query(connection.db(), LIST_TAGS_SQL);
        query.bind(1, std::string(item_url));
        console::out_line(text::escape_controls(fmt::format("Tags for {}", http::display_url(item_url))));
        while (query.executeStep()) {
            console::out_line(text::escape_controls(fmt::format(" - {} ({})", text_or_empty(query, 0), text_or_empty(query, 1))));
        }
        return {};
    });
}

Status find_items_by_tag(StoreConnection& connection, std::string_view name, std::int64_t days, bool include_junk)
{
    // The day count is the only value written into the text; it is an integer.
    std::string sql(FIND_BY_TAG_HEAD);
    // For example, days 30 gives "datetime('now','-30 days')". The blank added next keeps that
    // bound apart from the clause that follows.
    sql += fmt::format("datetime('now','-{} days')", days);
    sql += ' ';
    // NOT_JUNK_CLAUSE ends in a blank, so the ORDER BY tail can follow either way.
    if (!include_junk) {
        sql += NOT_JUNK_CLAUSE;
    }
    sql += FIND_BY_TAG_TAIL;
    return guarded([&]() -> Status {
        SQLite::Statement query(connection.db(), sql);
        query.bind(1, std::string(name));
        console::out_line(text::escape_controls(fmt::format("[+] Items tagged '{}':", name)));
        while (query.executeStep()) {
            // Sources, titles and links come from feeds: none may drive the terminal.
            console::out_line(text::escape_controls(
                fmt::format(" - [{}] {}  ({})", text_or_empty(query, 0), text_or_empty(query, 1), text_or_empty(query, 3))));
            // The link goes on its own indented line. Column 3, the published time, is shown on
            // the line above and is empty when NULL.
            console::out_line(text::escape_controls(fmt::format("   {}", http::display_url(text_or_empty(query, 2)))));
        }
        return {};
    });
}

} // namespace vorna::store
