/*
 * Checks several viewer state helpers: the toast's fade over three seconds, how technique lines
 * are counted, reloading item rows from the store, and writing the weekly report into a reports
 * folder beside the store.
 */
#include "core/app_state.h"

#include <gtest/gtest.h>

#include "core/weekly_report.h"
#include "platform/time.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"

namespace vorna::ui {
namespace {

using std::chrono::milliseconds;

TEST(Toast, ShowsThreeSecondsAndFadesDuringTheLastPart)
{
    struct Case {
        milliseconds elapsed;
        std::optional<int> alpha;
    };
    // Alpha is 220 up to 2600 ms and then falls linearly to 0 at 3000 ms. At 2800 ms it is halfway
    // (110) and at 2900 ms a quarter (55); from 3000 ms on there is no toast.
    const std::vector<Case> cases = {
        {milliseconds(0), 220},    {milliseconds(2600), 220}, {milliseconds(2800), 110},
        {milliseconds(2900), 55},  {milliseconds(2999), 0},   {milliseconds(3000), std::nullopt},
        {milliseconds(9000), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        EXPECT_EQ(toast_alpha(c.elapsed), c.alpha);
    }
}

TEST(TechniquesWindow, TheNothingFoundAnswerCountsAsNone)
{
    EXPECT_EQ(technique_count({}), 0U);
    // The placeholder line alone counts as none, but next to another line it is counted like any
    // other line.
    EXPECT_EQ(technique_count({"No techniques found"}), 0U);
    EXPECT_EQ(technique_count({"No techniques found", "T1566"}), 2U);
    EXPECT_EQ(technique_count({"T1566 Phishing"}), 1U);
}

TEST(ReloadItems, ReplacesTheRowsOrReportsInTheStatusLine)
{
    vorna::testing::TempStore store;
    AppState state(store.path(), store.open_another(), {}, {});
    state.status = "old";
    store.connection().exec("INSERT INTO items(id, source, source_url, item_url, published_at) "
                            "VALUES (1, 's', 's', 'u1', '2025-01-01T00:00:00Z')");

    reload_items(state);
    EXPECT_EQ(state.items.size(), 1U);
    EXPECT_FALSE(state.status);

    // Renaming the table makes the next reload fail. The rows from the earlier reload stay, and
    // the database's error text goes to the status line, marked as not a success.
    store.connection().exec("ALTER TABLE items RENAME TO items_gone");
    reload_items(state);
    EXPECT_EQ(state.items.size(), 1U);
    EXPECT_EQ(state.status, "no such table: items");
    EXPECT_FALSE(state.status_success);
}

TEST(WeeklyExport, WritesTheShownTextAndShowsTheToast)
{
    vorna::testing::TempStore store;
    AppState state(store.path(), store.open_another(), {}, {});
    state.weekly_text = "# the report\n";
    state.weekly_error = "kept";

    export_weekly_markdown(state);

    // The file name depends on today's date, so the test works it out with the same clock.
    const auto file = store.dir() / "reports" / weekly_report_file_name(now_utc());
    EXPECT_EQ(vorna::testing::read_file(file), "# the report\n");
    EXPECT_EQ(state.toast_text, "Export completed to " + file.string());
    EXPECT_EQ(state.weekly_error, "kept");
}

TEST(WeeklyExport, AFailureShowsInTheWindowAndNoToast)
{
    vorna::testing::TempStore store;
    // A plain file named "reports" makes creating the folder fail.
    store.dir().write("reports", "a file where the folder belongs");
    AppState state(store.path(), store.open_another(), {}, {});

    export_weekly_markdown(state);

    ASSERT_TRUE(state.weekly_error.has_value());
    EXPECT_EQ(state.weekly_error->rfind("mkdir reports: ", 0), 0U) << *state.weekly_error;
    EXPECT_FALSE(state.toast_text);
}

} // namespace
} // namespace vorna::ui
