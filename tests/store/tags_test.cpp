/*
 * Tests the tag functions of the store against a fresh temporary store per test, with items
 * inserted straight into the items table rather than through the feed code. Tag writes are checked
 * through row counts, and listings through their captured standard output. Together the tests
 * cover repeated and failing tag adds, rollback of a half-done add, the per-item listing, the
 * search's day window and junk filter, and a quoted tag name in a search.
 */
#include "store/tags.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "platform/time.h"
#include "support/temp_store.h"

namespace vorna::store {
namespace {

class TagsTest : public ::testing::Test {
protected:
    /// Adds an item published `days_ago` days before the real current time (the listing
    /// compares with SQLite's own clock).
    void add_item(const std::string& url, const std::string& title, double days_ago, bool is_junk = false)
    {
        SQLite::Statement insert(store.connection().db(),
                                 "INSERT INTO items(source, source_url, item_url, title, published_at, is_junk) "
                                 "VALUES ('Src','f',?1,?2,?3,?4)");
        // The URL is what add_tag and the listings look items up by, so each call here needs a
        // distinct one.
        insert.bind(1, url);
        if (title.empty()) {
            // An empty title is bound as NULL, not as an empty string, so the search also meets an
            // item without a title.
            insert.bind(2);
        } else {
            insert.bind(2, title);
        }
        // Fractional days become nanoseconds before subtracting, e.g. 1.5 days is 129600 seconds
        // before now.
        const auto when = now_utc() - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::duration<double, std::ratio<86400>>(days_ago));
        // Seconds are floored so the stored text has no fraction; expectations read published_at
        // back from the table, so they match it exactly.
        insert.bind(3, format_rfc3339(std::chrono::floor<std::chrono::seconds>(when)));
        insert.bind(4, is_junk ? 1 : 0);
        insert.exec();
    }

    // Runs `run` with stdout captured; a failed status is recorded as a test failure with its
    // message, and the output is still returned.
    std::string printed(const std::function<Status()>& run)
    {
        ::testing::internal::CaptureStdout();
        const auto status = run();
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(status) << (status ? "" : status.error().message);
        return out;
    }

    testing::TempStore store;
};

TEST_F(TagsTest, AddTagCreatesOnceAndKeepsTheFirstKind)
{
    add_item("https://a.example/1", "One", 1);
    auto& c = store.connection();
    ASSERT_TRUE(add_tag(c, "https://a.example/1", "APT29", "actor"));
    ASSERT_TRUE(add_tag(c, "https://a.example/1", "APT29", "actor"));
    // A later add with another kind neither adds a row nor changes the kind: it stays "actor".
    ASSERT_TRUE(add_tag(c, "https://a.example/1", "APT29", "custom"));
    EXPECT_EQ(store.scalar("SELECT count(*) FROM tags"), 1);
    EXPECT_EQ(store.scalar("SELECT count(*) FROM item_tags"), 1);
    EXPECT_EQ(store.text("SELECT kind FROM tags"), "actor");

    const auto missing = add_tag(c, "https://a.example/unknown", "new-tag", "custom");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "no item with URL https://a.example/unknown");
    // The unknown URL left no tag behind, so the tag is not created for an item that does not
    // exist.
    EXPECT_EQ(store.scalar("SELECT count(*) FROM tags"), 1);
}

TEST_F(TagsTest, AddTagIsAllOrNothing)
{
    add_item("https://a.example/1", "One", 1);
    auto& c = store.connection();
    // The temporary trigger aborts every link insert with the message "no link", which add_tag
    // passes on.
    ASSERT_TRUE(
        c.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON item_tags BEGIN SELECT RAISE(ABORT, 'no link'); END"));
    const auto failed = add_tag(c, "https://a.example/1", "fresh", "custom");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "no link");
    // No tag row survives the failed link, so the tag insert and the link insert commit together
    // or not at all.
    EXPECT_EQ(store.scalar("SELECT count(*) FROM tags"), 0);
}

TEST_F(TagsTest, ListItemTags)
{
    add_item("https://a.example/1", "One", 1);
    ASSERT_TRUE(add_tag(store.connection(), "https://a.example/1", "APT29", "actor"));
    ASSERT_TRUE(add_tag(store.connection(), "https://a.example/1", "Emotet", "malware"));
    const auto out = printed([&] { return list_item_tags(store.connection(), "https://a.example/1"); });
    EXPECT_EQ(out, "Tags for https://a.example/1\n - APT29 (actor)\n - Emotet (malware)\n");
    // An unknown URL prints only the heading and still succeeds.
    EXPECT_EQ(printed([&] { return list_item_tags(store.connection(), "https://a.example/none"); }),
              "Tags for https://a.example/none\n");
}

TEST_F(TagsTest, FindItemsByTagWindowAndJunk)
{
    add_item("https://a.example/new", "Newest", 1);
    add_item("https://a.example/untitled", "", 2);
    add_item("https://a.example/old", "Old", 20);
    add_item("https://a.example/junk", "Junk", 3, true);
    for (const char* url :
         {"https://a.example/new", "https://a.example/untitled", "https://a.example/old", "https://a.example/junk"}) {
        ASSERT_TRUE(add_tag(store.connection(), url, "watch", "custom"));
    }
    const auto time_of = [&](const std::string& url) {
        return store.text("SELECT published_at FROM items WHERE item_url='" + url + "'");
    };
    struct Case {
        std::int64_t days;
        bool include_junk;
        std::vector<std::string> urls;
    };
    // Ages are 1, 2, 20 and 3 days, the last one junk: 14 days keeps the first two, junk is added
    // only when asked, 30 days takes the old item, and a window of 0 or -5 days matches nothing.
    // Expected lines run newest first.
    const Case cases[] = {
        {14, false, {"https://a.example/new", "https://a.example/untitled"}},
        {14, true, {"https://a.example/new", "https://a.example/untitled", "https://a.example/junk"}},
        {30, false, {"https://a.example/new", "https://a.example/untitled", "https://a.example/old"}},
        {0, true, {}},
        {-5, true, {}},
    };
    for (const auto& c : cases) {
        // Labels a failure with its case, e.g. "14 with junk".
        SCOPED_TRACE(std::to_string(c.days) + (c.include_junk ? " with junk" : ""));
        std::string expected = "[+] Items tagged 'watch':\n";
        for (const auto& url : c.urls) {
            const std::string title = store.text("SELECT title FROM items WHERE item_url='" + url + "'");
            expected += " - [Src] " + title + "  (" + time_of(url) + ")\n   " + url + "\n";
        }
        EXPECT_EQ(printed([&] { return find_items_by_tag(store.connection(), "watch", c.days, c.include_junk); }),
                  expected);
    }
}

TEST_F(TagsTest, TagNamesNeverReachTheStatement)
{
    add_item("https://a.example/1", "One", 1);
    // Spliced into the SQL, this name's OR clause would match the "real" tag; only the heading
    // printed shows it is bound as a value.
    const std::string hostile = "x' OR '1'='1";
    ASSERT_TRUE(add_tag(store.connection(), "https://a.example/1", "real", "custom"));
    EXPECT_EQ(printed([&] { return find_items_by_tag(store.connection(), hostile, 14, true); }),
              "[+] Items tagged 'x' OR '1'='1':\n");
}

} // namespace
} // namespace vorna::store
