/*
 * Exercises backfill_summaries against a temporary store. Each test seeds the items table through
 * insert, runs a backfill with the shared options and a row limit, then checks the returned count
 * and reads summaries back through summary(). The cases cover an empty table, which rows are
 * picked and which new summaries are written, a summary whose byte and character lengths fall on
 * opposite sides of 40, the newest-first limit, and a failing update that must undo the whole run.
 */
#include "summarizer/backfill.h"

#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "support/summary_options.h"
#include "support/temp_store.h"

namespace vorna::summarizer {
namespace {

using testing::SUMMARY_OPTIONS;

/// Content whose summary is the last two lead sentences (well over 40 bytes).
std::string article(int n)
{
    // The id appears in every sentence, so the summaries of different items never compare equal.
    const std::string id = std::to_string(n);
    return "Lead sentence of story " + id + " is here.\n\nSecond paragraph tells more about case " + id +
           ".\n\nThird paragraph closes story " + id + ".";
}

// The expected summary puts the second and third paragraphs first and the lead sentence last, with
// one blank between sentences.
std::string summary_of_article(int n)
{
    const std::string id = std::to_string(n);
    return "Second paragraph tells more about case " + id + ". Third paragraph closes story " + id +
           ". Lead sentence of story " + id + " is here.";
}

class BackfillTest : public ::testing::Test {
protected:
    // Optional arguments left empty bind SQL NULL, which lets a test seed an item with no title,
    // no content or no summary.
    void insert(std::int64_t id, const std::optional<std::string>& title, const std::optional<std::string>& content,
                const std::optional<std::string>& summary = std::nullopt)
    {
        SQLite::Statement insert(m_store.connection().db(),
                                 "INSERT INTO items(id, source, source_url, item_url, title, content, summary) "
                                 "VALUES (?1, 's', 'https://feed.example/', ?2, ?3, ?4, ?5)");
        insert.bind(1, static_cast<int64_t>(id));
        insert.bind(2, "https://news.example/" + std::to_string(id));
        title ? insert.bind(3, *title) : insert.bind(3);
        content ? insert.bind(4, *content) : insert.bind(4);
        summary ? insert.bind(5, *summary) : insert.bind(5);
        insert.exec();
    }

    std::string summary(std::int64_t id)
    {
        // IFNULL turns a NULL summary into the marker '<null>', so a missing summary and an empty
        // one stay distinguishable.
        return m_store.text("SELECT IFNULL(summary, '<null>') FROM items WHERE id = " + std::to_string(id));
    }

    testing::TempStore m_store;
};

TEST_F(BackfillTest, NothingToDoCountsZero)
{
    // An empty items table gives a successful result of zero rather than an error.
    auto written = backfill_summaries(m_store.connection(), SUMMARY_OPTIONS, 1000);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, 0);
}

TEST_F(BackfillTest, SelectsItemsWithoutAUsefulSummary)
{
    insert(1, "Title", article(1));
    insert(2, std::nullopt, article(2));
    insert(3, "Title", std::nullopt);
    insert(4, "Title", "");
    insert(5, "Title", article(5), std::string(39, 's'));            // 39 characters: selected again
    insert(6, "Title", article(6), std::string(40, 's'));            // long enough: left alone
    insert(7, "Title", "Tiny one.\n\nAlso.", std::string(39, 'k'));   // new summary too short: kept
    // Only items 1, 2 and 5 are written: 6 already has 40 characters, 3 and 4 give no text to
    // summarise, and 7 keeps its old summary.
    auto written = backfill_summaries(m_store.connection(), SUMMARY_OPTIONS, 1000);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, 3);
    EXPECT_EQ(summary(1), summary_of_article(1));
    EXPECT_EQ(summary(2), summary_of_article(2));
    EXPECT_EQ(summary(3), "<null>");
    EXPECT_EQ(summary(4), "<null>");
    EXPECT_EQ(summary(5), summary_of_article(5));
    EXPECT_EQ(summary(6), std::string(40, 's'));
    EXPECT_EQ(summary(7), std::string(39, 'k'));
}

TEST_F(BackfillTest, CountsBytesWhereTheSelectionCountsCharacters)
{
    // A capital, 13 three-byte characters and a full stop: 41 bytes but 15 characters.
    std::string wide = "X";
    for (int i = 0; i < 13; ++i) {
        wide += "\u4E2D";
    }
    // Five paragraphs need no top-up, so the summary is the wide sentence alone.
    std::string text = "Opening line of the text.";
    for (int i = 0; i < 4; ++i) {
        text += "\n\n" + wide + ".";
    }
    insert(1, "", text);
    // Both runs write the item. Selection sees 15 characters, under 40, so the item is picked
    // again. The write check sees 41 bytes, at least 40, so the summary is written again. Each run
    // therefore reports 1.
    for (int run = 0; run < 2; ++run) {
        auto written = backfill_summaries(m_store.connection(), SUMMARY_OPTIONS, 1000);
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, 1) << "run " << run;
    }
    EXPECT_EQ(summary(1), wide + ".");
}

TEST_F(BackfillTest, TakesTheNewestItemsUpToTheLimit)
{
    for (int id = 1; id <= 15; ++id) {
        insert(id, "T", article(id));
    }
    // With a limit of 10 and 15 candidates, only the ten highest ids, 6 to 15, are written. The
    // two counts below check both halves.
    auto written = backfill_summaries(m_store.connection(), SUMMARY_OPTIONS, 10);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 10);
    EXPECT_EQ(m_store.scalar("SELECT COUNT(*) FROM items WHERE summary IS NULL AND id <= 5"), 5);
    EXPECT_EQ(m_store.scalar("SELECT COUNT(*) FROM items WHERE summary IS NOT NULL AND id > 5"), 10);
}

TEST_F(BackfillTest, AFailedUpdateKeepsNothingOfTheRun)
{
    for (int id = 1; id <= 5; ++id) {
        insert(id, "T", article(id));
    }
    // Items are taken newest first, so the fourth update is that of item 2.
    ASSERT_TRUE(m_store.connection().exec("CREATE TRIGGER fail_second BEFORE UPDATE OF summary ON items "
                                          "WHEN NEW.id = 2 BEGIN SELECT RAISE(ABORT, 'update refused'); END;"));
    // The trigger aborts the update of item 2 after items 5, 4 and 3 were already updated. The
    // zero count below shows that those earlier writes were rolled back along with it.
    auto written = backfill_summaries(m_store.connection(), SUMMARY_OPTIONS, 1000);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "update refused");
    EXPECT_EQ(m_store.scalar("SELECT COUNT(*) FROM items WHERE summary IS NOT NULL"), 0);
    // The connection is usable afterwards (no transaction left open).
    EXPECT_TRUE(m_store.connection().exec("DROP TRIGGER fail_second"));
    // With the trigger gone, all five items are still candidates, so a fresh run writes every one
    // of them.
    EXPECT_EQ(*backfill_summaries(m_store.connection(), SUMMARY_OPTIONS, 1000), 5);
}

} // namespace
} // namespace vorna::summarizer
