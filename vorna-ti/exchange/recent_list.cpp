#include "exchange/recent_list.h"

#include <string_view>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/console.h"
#include "platform/terminal_text.h"
#include "store/columns.h"
#include "web/http_client.h"
#include "web/table.h"

namespace vorna::exchange {

using store::optional_text_column;
using store::text_column;

namespace {

constexpr std::string_view LIST_HEAD =
    "SELECT source, title, author, published_at, country, confidence, item_url\n"
    "         FROM items WHERE datetime(COALESCE(published_at, first_seen_at)) >= datetime('now','-14 days') ";
constexpr std::string_view NOT_JUNK_CLAUSE = "AND is_junk=0 ";
constexpr std::string_view LIST_TAIL = "ORDER BY datetime(COALESCE(published_at, first_seen_at)) DESC LIMIT ?1";

/// Box borders with a double line under the header and dashed lines between columns and rows.
constexpr std::string_view LIST_STYLE = "││──╞═╪╡┆╌┼├┤┬┴┌┐└┘";

/// The confidence shown for an item that has none.
constexpr std::string_view DEFAULT_CONFIDENCE = "Medium";

const std::vector<std::string>& list_header()
{
    static const std::vector<std::string> HEADER = {"S.no",       "Name",    "Publisher", "Author", "Time",
                                                    "Confidence", "Country", "URL"};
    return HEADER;
}

const table::TableStyle& list_style()
{
    // The style text is fixed and well formed, so parsing it cannot fail.
    static const table::TableStyle STYLE = *table::TableStyle::parse(LIST_STYLE);
    return STYLE;
}

} // namespace

Result<std::vector<RecentItemRow>> read_recent_items(store::StoreConnection& connection, std::int64_t limit,
                                                     bool include_junk)
{
    // Only the fixed junk clause is written into the text; the limit is always bound.
    std::string sql(LIST_HEAD);
    if (!include_junk) {
        sql += NOT_JUNK_CLAUSE;
    }
    sql += LIST_TAIL;
    return store::guarded([&]() -> Result<std::vector<RecentItemRow>> {
        SQLite::Statement query(connection.db(), sql);
        query.bind(1, limit);
        std::vector<RecentItemRow> rows;
        while (query.executeStep()) {
            RecentItemRow row;
            row.source = text_column(query, 0);
            row.title = optional_text_column(query, 1);
            row.author = optional_text_column(query, 2);
            row.published_at = optional_text_column(query, 3);
            row.country = optional_text_column(query, 4);
            row.confidence = optional_text_column(query, 5);
            row.item_url = text_column(query, 6);
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

std::string render_recent_items(const std::vector<RecentItemRow>& rows)
{
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    std::size_t number = 0;
    // Every cell but the number comes from feeds and pages: none may drive the terminal.
    const auto shown = [](std::string_view text) { return text::escape_controls(text); };
    for (const auto& row : rows) {
        cells.push_back({std::to_string(++number), shown(row.title.value_or("")), shown(row.source),
                         shown(row.author.value_or("")), shown(row.published_at.value_or("")),
                         shown(row.confidence.value_or(std::string(DEFAULT_CONFIDENCE))),
                         shown(row.country.value_or("")), shown(http::display_url(row.item_url))});
    }
    return table::render(list_style(), list_header(), cells);
}

Status list_recent_items(store::StoreConnection& connection, std::int64_t limit, bool include_junk)
{
    auto rows = read_recent_items(connection, limit, include_junk);
    if (!rows) {
        return fail(rows.error());
    }
    console::out_line(render_recent_items(*rows));
    return {};
}

} // namespace vorna::exchange
