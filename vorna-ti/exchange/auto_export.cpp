/*
 * Writes the rolling-window exports. It produces a CSV of items and a CSV of their ip and hash
 * indicators, keeping rows whose publish time, or first-seen time when there is none, falls within
 * the last given days, and filtering out junk unless asked not to. When a webhook URL is set, it
 * also posts the indicators as a JSON body. Every SQL text is built from fixed fragments and the
 * integer day count. write_window_exports runs the steps in order and stops at the first failure,
 * so the webhook is pushed only after both files are written.
 */
#include "exchange/auto_export.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "exchange/csv_query.h"
#include "exchange/export_clauses.h"
#include "platform/console.h"
#include "platform/terminal_text.h"
#include "platform/unicode_text.h"
#include "store/columns.h"

namespace vorna::exchange {

using store::optional_text_column;
using store::text_column;

namespace {

constexpr std::string_view JSON_CONTENT_TYPE = "application/json";

constexpr std::string_view ITEMS_COLUMNS =
    "SELECT published_at, first_seen_at, source, title, author, country, confidence, item_url\n";
constexpr std::string_view ITEMS_FROM = "FROM items\n";

// The file query adds country and confidence; the webhook body query stops at published_at.
constexpr std::string_view IOCS_FILE_COLUMNS =
    "SELECT i.type, i.value, it.source, it.title, it.published_at, it.country, it.confidence\n";
constexpr std::string_view IOCS_BODY_COLUMNS = "SELECT i.type, i.value, it.source, it.title, it.published_at\n";
// The items drive the join (CROSS JOIN fixes the order), newest first through the time
// index, so that the cap ends the read early instead of sorting every indicator of the type.
constexpr std::string_view IOCS_FROM = "FROM items it\n"
                                       "CROSS JOIN iocs i ON i.item_id = it.id\n"
                                       "WHERE i.type IN ('ip','md5','sha1','sha256')\n";

/// Only the integer day count and the fixed junk clause are ever written into the text.
std::string window_clause(std::int64_t days) { return fmt::format("datetime('now','-{} days')", days); }

std::string items_sql(bool include_junk, std::int64_t days)
{
    std::string sql(ITEMS_COLUMNS);
    sql += ITEMS_FROM;
    // For 7 days this reads "WHERE datetime(COALESCE(published_at, first_seen_at)) >=
    // datetime('now','-7 days')". An item with neither time gives NULL and is left out.
    sql += fmt::format("WHERE datetime(COALESCE(published_at, first_seen_at)) >= {} ", window_clause(days));
    if (!include_junk) {
        sql += ITEMS_NOT_JUNK;
    }
    sql += ITEMS_NEWEST_FIRST;
    return sql;
}

std::string iocs_sql(std::string_view columns, bool include_junk, std::int64_t days)
{
    std::string sql(columns);
    sql += IOCS_FROM;
    // AND rather than WHERE, because IOCS_FROM already ends with the type filter.
    sql += fmt::format("AND datetime(COALESCE(it.published_at, it.first_seen_at)) >= {} ", window_clause(days));
    if (!include_junk) {
        sql += IOCS_NOT_JUNK;
    }
    sql += IOCS_NEWEST_FIRST;
    return sql;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

} // namespace

std::string window_items_path(std::string_view out_dir, std::int64_t days)
{
    // For example, out_dir "out" and 30 days give "out/articles_30d.csv".
    return fmt::format("{}/articles_{}d.csv", out_dir, days);
}

std::string window_iocs_path(std::string_view out_dir, std::int64_t days)
{
    return fmt::format("{}/iocs_{}d.csv", out_dir, days);
}

Status export_window_items_csv(store::StoreConnection& connection, const std::string& path, std::int64_t row_cap,
                               bool include_junk, std::int64_t days)
{
    // Columns are listed in the SELECT's order, with ColumnText tags mirroring the items query
    // above.
    const CsvQuery query{items_sql(include_junk, days),
                         {{"published_at", ColumnText::Outside},
                          {"first_seen_at", ColumnText::Program},
                          {"source", ColumnText::Outside},
                          {"title", ColumnText::Outside},
                          {"author", ColumnText::Outside},
                          {"country", ColumnText::Outside},
                          {"confidence", ColumnText::Program},
                          {"item_url", ColumnText::Outside}},
                         0};
    return write_query_csv(connection, query, row_cap, path);
}

Status export_window_iocs_csv(store::StoreConnection& connection, const std::string& path, std::int64_t row_cap,
                              bool include_junk, std::int64_t days)
{
    const CsvQuery query{iocs_sql(IOCS_FILE_COLUMNS, include_junk, days), IOC_CSV_COLUMNS, IOC_REQUIRED_COLUMNS};
    return write_query_csv(connection, query, row_cap, path);
}

Result<nlohmann::json> build_window_iocs_json(store::StoreConnection& connection, bool include_junk, std::int64_t days,
                                              std::int64_t row_cap)
{
    const std::string sql = iocs_sql(IOCS_BODY_COLUMNS, include_junk, days);
    return store::guarded([&]() -> Result<nlohmann::json> {
        SQLite::Statement query(connection.db(), sql);
        // The row cap is bound as parameter 1 of the assembled text rather than written into it.
        query.bind(1, row_cap);
        auto iocs = nlohmann::json::array();
        while (query.executeStep()) {
            // An object keeps its members in the byte order of their names.
            nlohmann::json ioc = nlohmann::json::object();
            ioc["type"] = text_column(query, 0);
            ioc["value"] = text_column(query, 1);
            // Null source, title or published time become empty strings, so each object has all
            // five members as strings.
            ioc["source"] = optional_text_column(query, 2).value_or("");
            ioc["title"] = optional_text_column(query, 3).value_or("");
            ioc["published_at"] = optional_text_column(query, 4).value_or("");
            iocs.push_back(std::move(ioc));
        }
        nlohmann::json body = nlohmann::json::object();
        body["iocs"] = std::move(iocs);
        return body;
    });
}

std::optional<http::Header> parse_webhook_header(std::string_view entry)
{
    // Only the first colon splits, so "Authorization: Bearer a:b" gives the value "Bearer a:b"; an
    // entry without a colon is skipped silently.
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    return http::Header{std::string(text::trim(entry.substr(0, colon))), std::string(text::trim(entry.substr(colon + 1)))};
}

Status push_iocs_webhook(const http::Client& client, const std::string& webhook_url,
                         const std::vector<std::string>& webhook_header, const nlohmann::json& body)
{
    http::Request request;
    request.method = "POST";
    request.url = webhook_url;
    // Text that is not UTF-8 in the store goes out with replacement marks rather than failing.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.headers.emplace_back("Content-Type", std::string(JSON_CONTENT_TYPE));
    for (const auto& entry : webhook_header) {
        if (auto header = parse_webhook_header(entry)) {
            // Webhook headers carry tokens: none of them may follow a redirect to another host.
            request.secret_headers.push_back(header->first);
            request.headers.push_back(std::move(*header));
        }
    }
    auto response = client.send(request);
    if (!response) {
        // A transport failure is passed on with its own error unchanged.
        return fail(response.error());
    }
    if (!is_success(response->status)) {
        return fail(fmt::format("webhook POST failed: {} {}", http::status_line(response->status),
                                http::body_excerpt(response->body)));
    }
    console::out_line(text::escape_controls(fmt::format("[+] Webhook push ok -> {}", http::display_url(webhook_url))));
    return {};
}

Status write_window_exports(store::StoreConnection& connection, const http::Client& client,
                            const cli::AutoExport& args)
{
    const std::string items_path = window_items_path(args.out_dir, args.days);
    const std::string iocs_path = window_iocs_path(args.out_dir, args.days);
    // The items file is written before the indicators file; if the second fails, the first stays
    // on disk and neither "Wrote" line is printed.
    if (auto written = export_window_items_csv(connection, items_path, WINDOW_ROW_CAP, args.include_junk, args.days);
        !written) {
        return written;
    }
    if (auto written = export_window_iocs_csv(connection, iocs_path, WINDOW_ROW_CAP, args.include_junk, args.days);
        !written) {
        return written;
    }
    console::out_line(text::escape_controls(fmt::format("[+] Wrote {}", items_path)));
    console::out_line(text::escape_controls(fmt::format("[+] Wrote {}", iocs_path)));
    // Without a webhook URL, the two files are the whole result.
    if (!args.webhook_url) {
        return {};
    }
    // The body comes from its own query with the same window, junk filter and cap, not from the
    // CSV just written.
    auto body = build_window_iocs_json(connection, args.include_junk, args.days, WINDOW_ROW_CAP);
    if (!body) {
        return fail(body.error());
    }
    return push_iocs_webhook(client, *args.webhook_url, args.webhook_header, *body);
}

} // namespace vorna::exchange
