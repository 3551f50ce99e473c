/*
 * Checks the recent-items listing against a temporary store filled through the shared export-row
 * helpers. read_recent_items is tested for which rows fall in the window, their order, the limit
 * and the junk flag. list_recent_items is tested for the box-drawn table it prints to stdout, with
 * blanks or defaults where columns are missing, and render_recent_items for escaping control bytes
 * so each row stays on one line. Failures must print nothing and return an error carrying the
 * store's message.
 */
#include "exchange/recent_list.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export_rows.h"
#include "support/temp_store.h"

namespace vorna::exchange {
namespace {

using testing::ExportItem;
using testing::hours_ago;

class RecentListTest : public ::testing::Test {
protected:
    std::int64_t add(const ExportItem& item) { return testing::insert_export_item(m_store.connection(), item); }

    // Returns the item URLs in the order read. A read failure is recorded as a non-fatal
    // expectation with its message, and an empty list is returned so the case comparison still
    // runs.
    std::vector<std::string> listed_urls(std::int64_t limit, bool include_junk)
    {
        auto rows = read_recent_items(m_store.connection(), limit, include_junk);
        EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
        std::vector<std::string> urls;
        if (rows) {
            for (const auto& row : *rows) {
                urls.push_back(row.item_url);
            }
        }
        return urls;
    }

    testing::TempStore m_store;
};

TEST_F(RecentListTest, WindowOrderLimitAndJunk)
{
    // Published two days ago, so it is still in the window but listed after every newer row.
    add({.url = "older", .published_at = hours_ago(48), .first_seen_at = hours_ago(1)});
    add({.url = "fresh", .published_at = hours_ago(1), .first_seen_at = hours_ago(1)});
    // Published long ago but stored today: the publication time decides, so it is not recent.
    add({.url = "published-long-ago", .published_at = hours_ago(20 * 24), .first_seen_at = hours_ago(0)});
    // No publication time: the storage time stands in for it.
    add({.url = "undated", .first_seen_at = hours_ago(2)});
    // Left out unless junk is included; its 3-hour time places it between undated and older when
    // included.
    add({.url = "junk", .published_at = hours_ago(3), .first_seen_at = hours_ago(3), .junk = true});
    // With neither a publication nor a storage time, it is never listed in any case.
    add({.url = "undated-and-unstored"});

    struct Case {
        std::int64_t limit;
        bool include_junk;
        std::vector<std::string> urls;
    };
    // Rows come newest first: fresh (1 hour), undated (2), junk (3), older (48). A limit of 0
    // lists nothing, while negative limits list every row in the window as if there were no limit.
    const Case cases[] = {
        {50, false, {"fresh", "undated", "older"}},
        {50, true, {"fresh", "undated", "junk", "older"}},
        {1, false, {"fresh"}},
        {0, true, {}},
        {-1, false, {"fresh", "undated", "older"}},
        {-5, true, {"fresh", "undated", "junk", "older"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " junk " << c.include_junk);
        EXPECT_EQ(listed_urls(c.limit, c.include_junk), c.urls);
    }
}

TEST_F(RecentListTest, PrintsTheTableWithDefaultsForMissingColumns)
{
    // Column widths are counted in display columns: the four CJK characters of the source take
    // eight, two each, so they get 4 blanks of padding to reach the 12 columns of "Example News".
    add({.url = "https://news.example/a",
         .title = "Новая кампания, \"APT\"",
         .published_at = "2099-01-02T03:04:05+00:00",
         .source = "中文新闻",
         .author = "Ann",
         .country = "NZ",
         .confidence = "High"});
    // Neither a source nor a confidence is given, yet the row shows "Example News" and "Medium".
    // Rows a and b, dated in 2099, list before the row stored an hour ago, a before b.
    add({.url = "https://news.example/b", .published_at = "2099-01-01T00:00:00Z"});
    // With no publication time, the Time cell stays blank even though the storage time placed the
    // row in the window.
    add({.url = "https://news.example/c", .first_seen_at = hours_ago(1), .source = "Bare"});

    ::testing::internal::CaptureStdout();
    auto listed = list_recent_items(m_store.connection(), 50, false);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(out,
              "┌──────┬───────────────────────┬──────────────┬────────┬───────────────────────────┬────────────┬─────────┬────────────────────────┐\n"
              "│ S.no ┆ Name                  ┆ Publisher    ┆ Author ┆ Time                      ┆ Confidence ┆ Country ┆ URL                    │\n"
              "╞══════╪═══════════════════════╪══════════════╪════════╪═══════════════════════════╪════════════╪═════════╪════════════════════════╡\n"
              "│ 1    ┆ Новая кампания, \"APT\" ┆ 中文新闻     ┆ Ann    ┆ 2099-01-02T03:04:05+00:00 ┆ High       ┆ NZ      ┆ https://news.example/a │\n"
              "├╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┤\n"
              "│ 2    ┆                       ┆ Example News ┆        ┆ 2099-01-01T00:00:00Z      ┆ Medium     ┆         ┆ https://news.example/b │\n"
              "├╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┤\n"
              "│ 3    ┆                       ┆ Bare         ┆        ┆                           ┆ Medium     ┆         ┆ https://news.example/c │\n"
              "└──────┴───────────────────────┴──────────────┴────────┴───────────────────────────┴────────────┴─────────┴────────────────────────┘\n");
}

TEST(RecentListRender, ControlCharactersInCellsAreWrittenOut)
{
    RecentItemRow row;
    row.title = "\x1b]0;PWNED\x07\x1b[2J";
    row.source = "Evil\r\nNews";
    row.author = "\xC2\x9B" "31mA";
    row.published_at = "2099-01-01T00:00:00Z\b";
    row.country = "N\x7fZ";
    row.confidence = "High\x01";
    row.item_url = "https://x.example/\x1b[1A";
    const std::string table = render_recent_items({row});
    // Header frame, header, rule, one row, bottom frame: the row stays on one line.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4);
    // Every byte must be printable ASCII, a byte above 0x7F, or a newline; DEL and bytes below
    // 0x20 may appear only as escapes. The \x01 in the confidence is checked only by this scan.
    for (const char c : table) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE((byte >= 0x20 && byte != 0x7f) || c == '\n') << "raw control byte " << static_cast<int>(byte);
    }
    for (const char* shown : {"\\x1b]0;PWNED\\x07\\x1b[2J", "Evil\\r\\nNews", "\\u009b31mA", "2099-01-01T00:00:00Z\\x08",
                              "N\\x7fZ", "https://x.example/\\x1b[1A"}) {
        EXPECT_NE(table.find(shown), std::string::npos) << shown;
    }
}

TEST_F(RecentListTest, EmptyWindowPrintsTheHeaderFrame)
{
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(list_recent_items(m_store.connection(), 50, false));
    // With no rows, column widths come from the header labels alone, and the bottom frame follows
    // the header with no rule line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "┌──────┬──────┬───────────┬────────┬──────┬────────────┬─────────┬─────┐\n"
              "│ S.no ┆ Name ┆ Publisher ┆ Author ┆ Time ┆ Confidence ┆ Country ┆ URL │\n"
              "└──────┴──────┴───────────┴────────┴──────┴────────────┴─────────┴─────┘\n");
}

TEST_F(RecentListTest, FailuresPrintNothing)
{
    struct Case {
        const char* label;
        const char* setup_sql;
        const char* message_part;
    };
    // The blob case expects the column-type error that reading the title as text raises, and the
    // dropped table expects the store's own message.
    const Case cases[] = {
        {"a title that is a blob", "UPDATE items SET title = x'4142'",
         "Invalid column type Blob at index: 1, name: title"},
        {"a missing table", "DROP TABLE items", "no such table: items"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a new store, since one case drops the items table.
        testing::TempStore store;
        testing::insert_export_item(store.connection(), {.url = "u", .title = "t", .first_seen_at = hours_ago(1)});
        ASSERT_TRUE(store.connection().exec(c.setup_sql));
        ::testing::internal::CaptureStdout();
        auto listed = list_recent_items(store.connection(), 50, false);
        // Capture is ended before the assertion that may return, and the empty output shows that
        // not even the header frame is printed on failure.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        ASSERT_FALSE(listed);
        EXPECT_NE(listed.error().message.find(c.message_part), std::string::npos) << listed.error().message;
    }
}

} // namespace
} // namespace vorna::exchange
