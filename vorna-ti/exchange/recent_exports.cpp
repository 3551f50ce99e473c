/*
 * Writes the recent item and indicator CSV exports for the last 14 days. Each statement is built
 * from a fixed head, an optional junk clause and the shared newest-first tail. It is passed to
 * write_query_csv with the caller's limit as ?1, and a confirmation line is printed only once the
 * file is written.
 */
#include "exchange/recent_exports.h"

#include <string_view>

#include <fmt/format.h>

#include "exchange/csv_query.h"
#include "exchange/export_clauses.h"
#include "platform/console.h"
#include "platform/terminal_text.h"

namespace vorna::exchange {

namespace {

// An item counts as recent by its publication time, or by its first-seen time when that is NULL.
// The 14 days are counted back from the moment the statement runs.
constexpr std::string_view ITEMS_HEAD =
    "SELECT published_at, source, title, author, country, confidence, item_url, summary\n"
    "         FROM items WHERE datetime(COALESCE(published_at, first_seen_at)) >= datetime('now','-14 days') ";

// The items drive the join (CROSS JOIN fixes the order), newest first through the time
// index, so that the cap ends the read early instead of sorting every indicator of the type.
constexpr std::string_view IOCS_HEAD =
    "SELECT i.type, i.value, it.source, it.title, it.published_at, it.country, it.confidence\n"
    "FROM items it\n"
    "CROSS JOIN iocs i ON i.item_id = it.id\n"
    "WHERE i.type IN ('ip','md5','sha1','sha256')\n"
    "AND datetime(COALESCE(it.published_at, it.first_seen_at)) >= datetime('now','-14 days') ";

/// Only the fixed junk clause is ever written into the statement text.
std::string statement(std::string_view head, std::string_view not_junk, std::string_view tail, bool include_junk)
{
    // Each head and junk clause ends in a space, so the appended pieces stay separate words, and
    // the junk clause lands between the WHERE conditions and the ORDER BY.
    std::string sql(head);
    if (!include_junk) {
        sql += not_junk;
    }
    sql += tail;
    return sql;
}

} // namespace

Status export_recent_items_csv(store::StoreConnection& connection, const std::string& out_path, std::int64_t limit,
                               bool include_junk)
{
    // The required count is 0, so a NULL in any item column becomes an empty field. Only
    // confidence is the program's own text.
    const CsvQuery query{statement(ITEMS_HEAD, ITEMS_NOT_JUNK, ITEMS_NEWEST_FIRST, include_junk),
                         {{"published_at", ColumnText::Outside},
                          {"source", ColumnText::Outside},
                          {"title", ColumnText::Outside},
                          {"author", ColumnText::Outside},
                          {"country", ColumnText::Outside},
                          {"confidence", ColumnText::Program},
                          {"item_url", ColumnText::Outside},
                          {"summary", ColumnText::Outside}},
                         0};
    // On failure nothing is printed, and any part of the file already written stays.
    if (auto written = write_query_csv(connection, query, limit, out_path); !written) {
        return written;
    }
    console::out_line(text::escape_controls(fmt::format("[+] Exported to {}", out_path)));
    return {};
}

Status export_recent_iocs_csv(store::StoreConnection& connection, const std::string& out_path, std::int64_t limit,
                              bool include_junk)
{
    // Type and value are read as required text; the item columns after them may be NULL.
    const CsvQuery query{statement(IOCS_HEAD, IOCS_NOT_JUNK, IOCS_NEWEST_FIRST, include_junk), IOC_CSV_COLUMNS,
                         IOC_REQUIRED_COLUMNS};
    if (auto written = write_query_csv(connection, query, limit, out_path); !written) {
        return written;
    }
    console::out_line(text::escape_controls(fmt::format("[+] Exported IOCs to {}", out_path)));
    return {};
}

} // namespace vorna::exchange
