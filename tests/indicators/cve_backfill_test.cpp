/*
 * Tests the backfill that scans stored items for CVE ids and malware family names and records them
 * in the item_cves and item_malware tag tables. The tests cover the day window used to pick
 * candidate items, the junk flag, duplicate tags across runs, rollback on a failed insert, and the
 * run_backfill_tags entry point with its printed summary and usage error. Each test works on a
 * fresh TempStore with the clock pinned, so window cutoffs come from a fixed now. Items are added
 * through add, which gives each one its own URL.
 */
#include "indicators/cve_backfill.h"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "indicators/item_rows.h"
#include "indicators/tagging.h"
#include "platform/time.h"
#include "support/entry_stderr.h"
#include "support/temp_store.h"

namespace vorna::indicators {
namespace {

using vorna::testing::insert_item;
using vorna::testing::ItemFields;
using vorna::testing::TempStore;
using Names = std::vector<std::string>;

class Backfill : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cutoff of an 8-day window is then 2025-01-23 13:05:09.
        set_clock_for_tests([] { return *parse_rfc3339("2025-01-31T13:05:09Z"); });
    }
    // Resets the clock with an empty function, so the pinned time does not reach tests outside
    // this fixture.
    void TearDown() override { set_clock_for_tests({}); }

    // Builds the item URL from name, so items in one test get distinct URLs, and returns the new
    // item's row id for tests that insert tag rows by hand.
    std::int64_t add(const std::string& name, ItemFields fields)
    {
        fields.url = "https://a.test/" + name;
        return insert_item(store.connection(), fields);
    }

    TempStore store;
};

TEST_F(Backfill, FindsTagsAndNeverDuplicates)
{
    // The CVE appears three times and xworm is in lower case; the insert below adds an 'XWorm' row
    // beforehand, so the run meets a family row that already exists under a different spelling.
    const auto id = add("one", {.content = "CVE-2024-12345 CVE-2024-12345 CVE-2024-12345 and xworm and Agent-Tesla-Stealer",
                                .published_at = "2025-01-30T00:00:00+00:00"});
    ASSERT_TRUE(store.connection().exec("INSERT INTO item_malware(item_id, family) VALUES (" + std::to_string(id) +
                                        ", 'XWorm')"));
    // std::nullopt for the day count scans without a window; this item is recent either way.
    auto first = backfill_cves_malware(store.connection(), std::nullopt);
    ASSERT_TRUE(first) << first.error().message;
    // 3 new rows: one CVE row, because repeats in the text collapse, plus "Xworm" and
    // "Agent-Tesla-Stealer". The hand-made "XWorm" row is neither replaced nor counted, so family
    // rows that differ only in case stand side by side.
    EXPECT_EQ(*first, 3u);
    EXPECT_EQ(store.texts("SELECT cve FROM item_cves"), (Names{"CVE-2024-12345"}));
    EXPECT_EQ(store.texts("SELECT family FROM item_malware ORDER BY family"),
              (Names{"Agent-Tesla-Stealer", "XWorm", "Xworm"}));
    // A second run over unchanged items inserts nothing, so the returned count covers new rows
    // only.
    EXPECT_EQ(backfill_cves_malware(store.connection(), std::nullopt).value(), 0u);
}

TEST_F(Backfill, WindowAndJunk)
{
    struct Case {
        const char* name;
        std::optional<std::string> published_at;
        std::optional<std::string> first_seen_at;
        std::optional<int> is_junk;
        bool candidate;
    };
    // With 8 days the cutoff is 2025-01-23 13:05:09. The 01:00 item on that date still counts, so
    // only the date is compared. A published time outside the window excludes the item even when
    // first_seen_at is recent. first_seen_at is used only when published_at is absent. A null
    // is_junk is treated as 0.
    const Case cases[] = {
        {"published in the window", "2025-01-30T10:00:00+00:00", std::nullopt, 0, true},
        {"published on the cutoff date before its time", "2025-01-23T01:00:00+00:00", std::nullopt, 0, true},
        {"published the day before the cutoff", "2025-01-22T23:59:59+00:00", "2025-01-31T00:00:00+00:00", 0, false},
        {"no published time, recent first seen", std::nullopt, "2025-01-30 08:00:00", 0, true},
        {"no published time, old first seen", std::nullopt, "2025-01-01 08:00:00", 0, false},
        {"no times at all", std::nullopt, std::nullopt, 0, false},
        {"junk", "2025-01-30T10:00:00+00:00", std::nullopt, 1, false},
        {"junk unknown counts as not junk", "2025-01-30T10:00:00+00:00", std::nullopt, std::nullopt, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        add(std::to_string(index++), {.title = std::string(c.name), .content = "Emotet",
                                      .published_at = c.published_at, .first_seen_at = c.first_seen_at,
                                      .is_junk = c.is_junk});
    }
    // Four of the eight cases are candidates. Each gets one "Emotet" family row, so 4 rows.
    EXPECT_EQ(backfill_cves_malware(store.connection(), 8).value(), 4u);
    Names expected;
    for (const auto& c : cases) {
        if (c.candidate) {
            expected.emplace_back(c.name);
        }
    }
    std::sort(expected.begin(), expected.end());
    // Joining tag rows back to item titles shows exactly which items were picked, not just how
    // many.
    EXPECT_EQ(store.texts("SELECT i.title FROM item_malware m JOIN items i ON i.id = m.item_id ORDER BY i.title"),
              expected);

    // A window of 30 days reaches the older first-seen item too; the oversized one reaches everything.
    EXPECT_EQ(backfill_cves_malware(store.connection(), 30).value(), 1u);
    EXPECT_EQ(backfill_cves_malware(store.connection(), 9'000'000'000'000LL).value(), 1u);
    EXPECT_FALSE(backfill_cves_malware(store.connection(), -1));
}

TEST_F(Backfill, EmptyCandidateSetIsZero)
{
    // With no items the run succeeds and reports zero rather than failing.
    EXPECT_EQ(backfill_cves_malware(store.connection(), 8).value(), 0u);
}

TEST_F(Backfill, FailureRollsBackEverything)
{
    add("a", {.content = "CVE-2024-0001 Ryuk", .published_at = "2025-01-30T00:00:00+00:00"});
    // The trigger aborts every insert into item_malware. The CVE row from the same run is then
    // gone too, so both tables are written in one transaction.
    ASSERT_TRUE(store.connection().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON item_malware BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_FALSE(backfill_cves_malware(store.connection(), 8));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM item_cves"), 0);
}

TEST_F(Backfill, RunHonoursTheDayCount)
{
    // Published 2 days before the pinned now, inside the default 8-day window.
    add("recent", {.content = "CVE-2025-0001", .published_at = "2025-01-29T00:00:00+00:00"});
    // Published 21 days before, reached only by the 30-day case below.
    add("older", {.content = "CVE-2025-0002", .published_at = "2025-01-10T00:00:00+00:00"});
    struct Case {
        const char* name;
        std::optional<std::int64_t> days;
        bool usage_error;
        std::string out;
        std::string err; ///< what the program writes, a usage error's line included
    };
    // The cases share one store and run in order. The negative case is rejected with a usage
    // error. Absent tags "recent" (1 row), 30 days adds "older" (1 row), and the int64 maximum
    // finds nothing new (0). The maximum is expected to succeed rather than overflow.
    const Case cases[] = {
        {"negative", -1, true, "", "error: DAYS must be 0 or more, not -1\n"},
        {"absent means 8", std::nullopt, false, "Backfill complete. Inserted/ignored 1 rows.\n", ""},
        {"30 days", 30, false, "Backfill complete. Inserted/ignored 1 rows.\n", ""},
        {"clamped", std::numeric_limits<std::int64_t>::max(), false, "Backfill complete. Inserted/ignored 0 rows.\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto status = run_backfill_tags(store.path(), c.days);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Checks the returned status and the captured standard error together, according to
        // whether a usage error is expected.
        testing::expect_entry_stderr(err, status, c.usage_error, c.err);
    }
}

TEST_F(Backfill, RunCreatesMissingTagTables)
{
    // With both tag tables gone, the run must create them again before tagging. The store holds no
    // items, so it reports 0 rows. Their four indexes are checked by name in sqlite_master.
    ASSERT_TRUE(store.connection().exec("DROP TABLE item_cves; DROP TABLE item_malware;"));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(run_backfill_tags(store.path(), std::nullopt));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Backfill complete. Inserted/ignored 0 rows.\n");
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_item_cves_cve', 'idx_item_malware_family', 'idx_item_cves_item', 'idx_item_malware_item')"), 4);
}

} // namespace
} // namespace vorna::indicators
