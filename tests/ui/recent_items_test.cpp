/*
 * These tests fill a temporary store's items table and check what load_recent_items returns. Rows
 * are mapped into ItemListRow values, at most fifty are kept, and they are ordered newest first by
 * publication time, then by first-seen time, then by the time of the read. Rows whose time cannot
 * be read come after all dated ones. A column of the wrong type fails the whole read with an error
 * message. The insert helper leaves any null argument unbound, and FixedClock pins the time of the
 * read where a test needs it.
 */
#include "core/recent_items.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/time.h"
#include "support/fixed_clock.h"
#include "support/temp_store.h"

namespace vorna::ui {
namespace {

// Fixes the clock for the rows whose time cannot be read.
using vorna::testing::FixedClock;

// A null argument leaves its parameter unbound, which SQLite reads as NULL, so callers can leave
// the title, the confidence or either time empty.
void insert(store::StoreConnection& connection, int id, const char* published, const char* first_seen,
            const char* title = "t", const char* confidence = "High")
{
    SQLite::Statement statement(connection.db(),
                                "INSERT INTO items(id, source, source_url, item_url, title, confidence, published_at, "
                                "first_seen_at) VALUES (?1, 'src', 'https://src', ?2, ?3, ?4, ?5, ?6)");
    statement.bind(1, id);
    statement.bind(2, fmt::format("https://news.example/{}", id));
    const auto bind_optional = [&](int index, const char* value) {
        if (value != nullptr) {
            statement.bind(index, value);
        }
    };
    bind_optional(3, title);
    bind_optional(4, confidence);
    bind_optional(5, published);
    bind_optional(6, first_seen);
    statement.exec();
}

std::vector<std::int64_t> ids_of(const std::vector<ItemListRow>& rows)
{
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) {
        ids.push_back(row.id);
    }
    return ids;
}

TEST(RecentItems, AnEmptyStoreGivesNoRows)
{
    vorna::testing::TempStore store;

    const auto rows = load_recent_items(store.connection());

    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    EXPECT_TRUE(rows->empty());
}

TEST(RecentItems, MapsEveryColumn)
{
    vorna::testing::TempStore store;
    FixedClock clock("2030-01-02T03:04:05.678Z");
    // Row 1 has a +02:00 offset and fractional seconds, with no title or confidence. Row 2 has
    // SQLite's space-separated form.
    insert(store.connection(), 1, "2025-03-04T07:06:07.123+02:00", nullptr, nullptr, nullptr);
    insert(store.connection(), 2, "2025-03-04 05:06:07", nullptr, "Café — отчёт", "Medium");

    const auto rows = load_recent_items(store.connection());

    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    // SQLite reads both stamps as the same instant; the tie keeps the statement's order.
    ASSERT_EQ(rows->size(), 2U);
    // The offset row shows 07:06:07+02:00 converted to 05:06:07Z with the fraction dropped. Its
    // missing title becomes an empty string and its missing confidence becomes nullopt.
    const ItemListRow offset_row{1, "", "https://news.example/1", std::nullopt, "src", "2025-03-04T05:06:07Z"};
    // The space-separated stamp is not shown as a publication time. The row shows the fixed
    // clock's time instead, cut to whole seconds.
    const ItemListRow sqlite_form_row{2, "Café — отчёт", "https://news.example/2", "Medium", "src", "2030-01-02T03:04:05Z"};
    EXPECT_TRUE(((*rows)[0] == offset_row && (*rows)[1] == sqlite_form_row) ||
                ((*rows)[0] == sqlite_form_row && (*rows)[1] == offset_row));
}

TEST(RecentItems, ListsTheFiftyNewestByTheirBestTime)
{
    vorna::testing::TempStore store;
    for (int id = 1; id <= 55; ++id) {
        // id % 28 + 1 cycles the days 1..28, so ids 27 and 55 both fall on 2025-01-28 at 12:00.
        insert(store.connection(), id, fmt::format("2025-01-{:02}T12:00:00Z", id % 28 + 1).c_str(), nullptr);
    }
    // No publication time: the first-seen time places it; neither: the time of the read.
    insert(store.connection(), 100, nullptr, "2025-01-28T18:00:00Z");
    // Row 101 has no time at all and is placed at the time of the read, ahead of every 2025 stamp.
    // Row 100's first-seen time of 18:00 on the 28th beats any noon stamp that day.
    insert(store.connection(), 101, nullptr, nullptr);
    insert(store.connection(), 102, "not a time", nullptr);

    const auto rows = load_recent_items(store.connection());

    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_EQ(rows->size(), 50U);
    const auto ids = ids_of(*rows);
    EXPECT_EQ(ids[0], 101);
    EXPECT_EQ(ids[1], 100);
    EXPECT_EQ(std::find(ids.begin(), ids.end(), 102), ids.end());
    // From index 2 on, the shown times must not rise. Comparing them as strings is enough because
    // they share one UTC format.
    for (std::size_t i = 2; i + 1 < rows->size(); ++i) {
        EXPECT_GE((*rows)[i].published, (*rows)[i + 1].published) << i;
    }
}

TEST(RecentItems, UndatedRowsComeAfterAllDatedOnes)
{
    vorna::testing::TempStore store;
    insert(store.connection(), 1, "not a time", nullptr);
    insert(store.connection(), 2, "1999-01-01T00:00:00Z", nullptr);

    const auto rows = load_recent_items(store.connection());

    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    EXPECT_EQ(ids_of(*rows), (std::vector<std::int64_t>{2, 1}));
}

TEST(RecentItems, AColumnOfTheWrongKindFailsTheWholeRead)
{
    vorna::testing::TempStore store;
    insert(store.connection(), 1, "2025-01-01T00:00:00Z", nullptr);
    store.connection().exec("INSERT INTO items(id, source, source_url, item_url, title, published_at) "
                            "VALUES (2, 'src', 'https://src', 'https://news.example/2', x'00ff', '2025-01-02T00:00:00Z')");

    const auto rows = load_recent_items(store.connection());

    ASSERT_FALSE(rows.has_value());
    // A blob in the title of a single row fails the read as a whole. The message gives the
    // column's type, its index 1 and its name.
    EXPECT_EQ(rows.error().message, "Invalid column type Blob at index: 1, name: title");
}

} // namespace
} // namespace vorna::ui
