/*
 * Checks feed_run_verdict, which turns the counts of one feed run into success or an error
 * message. A run fails when feeds were listed but none was read, or when any item write, known
 * item's refresh, item's tags or store open was lost. The message names each kind of loss with its
 * count, joined by commas, and adds the recorded causes after a colon.
 */
#include "collect/feed_run.h"

#include <gtest/gtest.h>

namespace vorna::collect {
namespace {

TEST(FeedRunVerdict, FailsWhenNoFeedWasReadOrAnyItemWasNotStored)
{
    struct Case {
        const char* name;
        // Positional initialisers fill the fields in declaration order: feeds listed, feeds read,
        // item writes, failed writes, then feeds whose store would not open and, sixth, items
        // whose tags were refused.
        FeedRunCounts counts;
        const char* error; ///< nullptr: success
    };
    // The reported number is the failed-write count, not the writes left over: with 800 writes and
    // 799 failures the message says 799. Losses appear in a fixed order (items, refreshes, tags,
    // store), and the count decides between singular and plural nouns. With nothing read, the
    // message gives listed minus read over listed, as 3 of 3.
    const Case cases[] = {
        {"nothing listed", {0, 0, 0, 0, 0}, nullptr},
        {"no feed read", {3, 0, 0, 0, 0}, "no feed could be fetched and parsed (3 of 3 failed)"},
        {"one feed of three read", {3, 1, 0, 0, 0}, nullptr},
        {"feeds read without entries", {2, 2, 0, 0, 0}, nullptr},
        {"every write failed", {2, 2, 786, 786, 0}, "786 items not stored"},
        {"one write failed", {1, 1, 1, 1, 0}, "1 item not stored"},
        {"one write of many failed", {2, 2, 800, 1, 0}, "1 item not stored"},
        {"one write of many worked", {2, 2, 800, 799, 0}, "799 items not stored"},
        {"every write worked", {2, 2, 800, 0, 0}, nullptr},
        {"no store for any feed", {2, 2, 0, 0, 2}, "the store could not be opened for 2 feeds"},
        {"failed writes and an unopened store",
         {2, 2, 4, 4, 1},
         "4 items not stored, the store could not be opened for 1 feed"},
        {"an unopened store beside working writes", {2, 2, 4, 0, 1}, "the store could not be opened for 1 feed"},
        {"the tags of one stored item refused", {1, 1, 3, 0, 0, 1}, "tags of 1 item not stored"},
        {"every kind of loss",
         {2, 2, 4, 1, 1, 2},
         "1 item not stored, tags of 2 items not stored, the store could not be opened for 1 feed"},
        // A known item whose write failed stays stored: its refresh failed. The store's messages
        // say why, each once.
        {"the refresh of a known item failed",
         {.feeds_listed = 1, .feeds_read = 1, .item_writes = 2, .failed_refreshes = 1},
         "the refresh of 1 known item failed"},
        {"a held store refused new and known items and tags",
         {.feeds_listed = 1,
          .feeds_read = 1,
          .item_writes = 5,
          .failed_writes = 3,
          .untagged_items = 1,
          .failed_refreshes = 2,
          .causes = {{"database is locked (held by process 42)", "UNIQUE constraint failed: items.item_url"},
                     {"database is locked (held by process 42)"},
                     {"database is locked"}}},
         "3 items not stored: database is locked (held by process 42); UNIQUE constraint failed: items.item_url, "
         "the refresh of 2 known items failed: database is locked (held by process 42), tags of 1 item not stored: "
         "database is locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verdict = feed_run_verdict(c.counts);
        if (c.error == nullptr) {
            EXPECT_TRUE(verdict) << verdict.error().message;
        } else {
            // ASSERT ends the case here, so error() is never read from a success.
            ASSERT_FALSE(verdict);
            EXPECT_EQ(verdict.error().message, c.error);
        }
    }
}

} // namespace
} // namespace vorna::collect
