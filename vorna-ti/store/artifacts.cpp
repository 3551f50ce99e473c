/*
 * Attaches text artifacts to stored items, lists an item's artifacts, and exports the artifacts of
 * one kind as JSON lines. Every function finds items through the item_url. Each one does its store
 * work inside guarded, whose Status is its result. The export builds its SQL from fixed clauses
 * and filters by kind, by age in days and by the junk flag. It writes newest first into an
 * AtomicFile, which appears only on commit.
 */
#include "store/artifacts.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/terminal_text.h"
#include "platform/unicode_text.h"
#include "store/items.h"
#include "web/http_client.h"

namespace vorna::store {

namespace {

// OR IGNORE skips a row that breaks a uniqueness constraint of the table, so adding the same
// artifact again still succeeds.
const std::string INSERT_ARTIFACT_SQL =
    "INSERT OR IGNORE INTO artifacts(item_id, kind, name, content) VALUES (?1,?2,?3,?4)";
// An unknown item_url matches no item, so the listing prints its heading and no lines.
const std::string LIST_ARTIFACTS_SQL = "SELECT a.kind, a.name, length(a.content)\n"
                                       "         FROM artifacts a\n"
                                       "         WHERE a.item_id = (SELECT id FROM items WHERE item_url=?1)\n"
                                       "         ORDER BY a.kind, a.name";
// The trailing space lets the optional clauses follow directly; ?1 is the kind and ?2 the limit,
// both bound when the query runs.
constexpr std::string_view EXPORT_HEAD =
    "SELECT a.kind, a.name, a.content, it.source, it.title, it.published_at, it.item_url\n"
    "         FROM artifacts a\n"
    "         JOIN items it ON it.id = a.item_id\n"
    "         WHERE a.kind = ?1 ";
constexpr std::string_view EXPORT_NOT_JUNK_CLAUSE = " AND it.is_junk=0 ";
// Items without published_at sort by first_seen_at. A negative limit means no limit in SQLite.
constexpr std::string_view EXPORT_TAIL =
    "\n         ORDER BY datetime(COALESCE(it.published_at, it.first_seen_at)) DESC\n"
    "         LIMIT ?2";
constexpr std::string_view EMPTY_CONTENT_MESSAGE = "artifact content is empty; provide --file or --content";

/// Reads a column that must hold text; NULL is the store's error for that row.
std::string required_text(SQLite::Statement& statement, int index)
{
    const auto column = statement.getColumn(index);
    if (column.isNull()) {
        throw SQLite::Exception(fmt::format("Invalid column type at index {}: Null, expected Text", index));
    }
    return column.getString();
}

} // namespace

Status add_artifact(StoreConnection& connection, std::string_view item_url, std::string_view kind,
                    std::string_view name, const std::optional<std::string>& file_path,
                    const std::optional<std::string>& content)
{
    // The lookup's own error is passed on unchanged when no item has this URL.
    auto item_id = item_id_by_url(connection, item_url);
    if (!item_id) {
        return fail(item_id.error());
    }
    std::string artifact_text;
    // A file path takes precedence over content when both are given.
    if (file_path) {
        // The context names the file; the cause is the reason alone.
        auto read = read_whole_text_file(*file_path);
        if (!read) {
            return fail(Error(read.error().message).with_context(fmt::format("reading file {}", *file_path)));
        }
        artifact_text = std::move(*read);
    } else {
        // With neither a file nor content the text is empty, so the blank check below refuses it.
        artifact_text = content.value_or("");
    }
    // This runs before any write, so a refused artifact leaves the store untouched.
    if (text::is_blank(artifact_text)) {
        return fail(std::string(EMPTY_CONTENT_MESSAGE));
    }
    // An empty name falls back to the kind; for example, kind "yara" with no name is stored under
    // the name "yara".
    const std::string artifact_name = name.empty() ? std::string(kind) : std::string(name);
    return guarded([&]() -> Status {
        auto& insert = connection.cached(INSERT_ARTIFACT_SQL);
        insert.bind(1, *item_id);
        insert.bind(2, std::string(kind));
        insert.bind(3, artifact_name);
        insert.bind(4, artifact_text);
        insert.exec();
        return {};
    });
}

Status list_item_artifacts(StoreConnection& connection, std::string_view item_url)
{
    return guarded([&]() -> Status {
        SQLite::Statement query(connection.db(), LIST_ARTIFACTS_SQL);
        query.bind(1, std::string(item_url));
        // The heading is escaped like the lines, as the URL may also hold control characters.
        console::out_line(text::escape_controls(fmt::format("Artifacts for {}", http::display_url(item_url))));
        while (query.executeStep()) {
            // Names come from rule files and pages: none may drive the terminal.
            console::out_line(text::escape_controls(fmt::format(" - {}: {} ({} bytes)", required_text(query, 0),
                                                                required_text(query, 1), query.getColumn(2).getInt64())));
        }
        return {};
    });
}

std::string artifact_export_line(std::string_view content, std::string_view item_url, std::string_view kind,
                                 std::string_view name, std::string_view published_at, std::string_view source,
                                 std::string_view title)
{
    // A json object keeps its members sorted by name, which is the order of the line.
    nlohmann::json line = {{"content", content},           {"item_url", item_url}, {"kind", kind},  {"name", name},
                           {"published_at", published_at}, {"source", source},     {"title", title}};
    // The dump is compact on one line, so the record holds no raw newline. Invalid UTF-8 is
    // replaced rather than thrown on, so one bad artifact does not abort the export.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status export_artifacts(StoreConnection& connection, std::string_view kind, const std::string& output_path,
                        std::int64_t days, bool include_junk, std::int64_t limit)
{
    // Only the integer day count and fixed clauses are written into the text.
    std::string sql(EXPORT_HEAD);
    // A days value below one adds no age filter; days 7 keeps items dated within the last seven
    // days.
    if (days >= 1) {
        sql += fmt::format(" AND datetime(COALESCE(it.published_at, it.first_seen_at)) >= datetime('now','-{} days') ",
                           days);
    }
    sql += ' ';
    // Junk items are left out unless include_junk is set.
    if (!include_junk) {
        sql += EXPORT_NOT_JUNK_CLAUSE;
    }
    sql += EXPORT_TAIL;

    return guarded([&]() -> Status {
        SQLite::Statement query(connection.db(), sql);
        query.bind(1, std::string(kind));
        query.bind(2, limit);
        // The export appears only once whole: a failure on the way leaves the old file, or none.
        auto file = AtomicFile::create(output_path);
        if (!file) {
            return fail(file.error().error());
        }
        while (query.executeStep()) {
            // Kind, name, content and item_url must be non-NULL. Published_at, source and title
            // are read with no such check.
            std::string line = artifact_export_line(
                required_text(query, 2), required_text(query, 6), required_text(query, 0), required_text(query, 1),
                query.getColumn(5).getString(), query.getColumn(3).getString(), query.getColumn(4).getString());
            line += '\n';
            // Returning before commit discards the partial file, so any earlier export stays in
            // place.
            if (auto written = file->write(line); !written) {
                return fail(written.error().error());
            }
        }
        if (auto committed = file->commit(); !committed) {
            return fail(committed.error().error());
        }
        return {};
    });
}

} // namespace vorna::store
