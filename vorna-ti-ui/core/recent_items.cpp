/*
 * Loads the rows of the item grid. One statement picks the newest items, up to RECENT_ITEMS_LIMIT,
 * and map_item_row turns each row into an ItemListRow with its time restated as UTC whole seconds.
 * The statement runs inside store::guarded. The first bad row ends the load with that row's error.
 */
#include "core/recent_items.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <date/date.h>

#include "core/column_reads.h"
#include "platform/time.h"

namespace vorna::ui {

namespace {

// The COALESCE chain never yields NULL. The sort goes through datetime(pub), which is NULL for
// text SQLite cannot read, and NULLs sort last in descending order.
constexpr const char* RECENT_ITEMS_QUERY =
    "SELECT id, IFNULL(title, '') AS title, item_url AS url, confidence, source, "
    "COALESCE(published_at, first_seen_at, CURRENT_TIMESTAMP) AS pub "
    "FROM items ORDER BY datetime(pub) DESC LIMIT ?1";

// These indexes follow the column order of the SELECT and must change with it.
constexpr int ID_COLUMN = 0;
constexpr int TITLE_COLUMN = 1;
constexpr int URL_COLUMN = 2;
constexpr int CONFIDENCE_COLUMN = 3;
constexpr int SOURCE_COLUMN = 4;
constexpr int PUB_COLUMN = 5;

std::string format_utc_seconds(Instant instant)
{
    // Flooring drops any fraction, so 12:00:05.9 becomes "12:00:05Z".
    return date::format("%Y-%m-%dT%H:%M:%SZ", std::chrono::floor<std::chrono::seconds>(instant));
}

} // namespace

// The pub column is read first, so a pub of the wrong kind is reported before any other column is
// read.
Result<ItemListRow> map_item_row(const SQLite::Statement& row)
{
    auto pub = columns::text(row, PUB_COLUMN);
    if (!pub) {
        return fail(pub.error());
    }
    // Only RFC 3339 with an offset is read; SQLite's own form shows the time of the read.
    const Instant published = parse_rfc3339(*pub).value_or(now_utc());

    auto id = columns::integer(row, ID_COLUMN);
    auto title = columns::text(row, TITLE_COLUMN);
    auto url = columns::text(row, URL_COLUMN);
    auto confidence = columns::optional_text(row, CONFIDENCE_COLUMN);
    auto source = columns::text(row, SOURCE_COLUMN);
    // The column errors are checked in the order id, title, url, confidence, source, and the first
    // one found is returned.
    for (const Error* error :
         {id ? nullptr : &id.error(), title ? nullptr : &title.error(), url ? nullptr : &url.error(),
          confidence ? nullptr : &confidence.error(), source ? nullptr : &source.error()}) {
        if (error != nullptr) {
            return fail(*error);
        }
    }
    return ItemListRow{*id,
                       std::move(*title),
                       std::move(*url),
                       std::move(*confidence),
                       std::move(*source),
                       format_utc_seconds(published)};
}

Result<std::vector<ItemListRow>> load_recent_items(store::StoreConnection& connection)
{
    return store::guarded([&]() -> Result<std::vector<ItemListRow>> {
        SQLite::Statement query(connection.db(), RECENT_ITEMS_QUERY);
        query.bind(1, RECENT_ITEMS_LIMIT);
        std::vector<ItemListRow> rows;
        while (query.executeStep()) {
            auto row = map_item_row(query);
            if (!row) {
                return fail(row.error());
            }
            rows.push_back(std::move(*row));
        }
        return rows;
    });
}

} // namespace vorna::ui
