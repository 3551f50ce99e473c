// The X/Twitter store rows: checkpoints, the user-id cache and stored posts.

#include "collect/twitter_checkpoints.h"
#include "collect/twitter_store.h"

#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/temp_store.h"

namespace vorna::collect {
namespace {

// Each test gets a fresh TempStore through this fixture. The helpers read results straight from
// its SQL tables, without going back through the functions under test.
class TwitterStoreTest : public ::testing::Test {
protected:
    store::StoreConnection& connection() { return m_store.connection(); }

    // Returns the store's scalar result for the query. Tests use it both for COUNT(*) and to read
    // a single row id, so the query must yield one integer.
    std::int64_t count(const std::string& sql) { return m_store.scalar(sql); }

    // Returns one column of the items row whose item_url matches. SQL NULL comes back as "<null>"
    // and a missing row as "<no item>", so an assertion can tell NULL, empty text and an absent
    // post apart. The column name is pasted into the SQL, so callers pass only fixed column names;
    // the URL is bound as parameter 1.
    std::string column(const std::string& name, const std::string& item_url)
    {
        SQLite::Statement query(connection().db(),
                                "SELECT CASE WHEN " + name + " IS NULL THEN '<null>' ELSE " + name +
                                    " END FROM items WHERE item_url = ?1");
        query.bind(1, item_url);
        return query.executeStep() ? query.getColumn(0).getString() : "<no item>";
    }

    testing::TempStore m_store;
};

// A label with no row and a row whose since_id is NULL both load as a successful result holding an
// empty optional. A second save for the same label replaces the value rather than adding a row.
TEST_F(TwitterStoreTest, SinceIdLoadsAndUpserts)
{
    auto none = load_since_id(connection(), "twitter:@a");
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(*none);

    // The NULL row is inserted directly, because save_since_id is only ever given text here.
    ASSERT_TRUE(connection().exec("INSERT INTO twitter_checkpoints(label, since_id) VALUES ('twitter:@nul', NULL)"));
    auto null_value = load_since_id(connection(), "twitter:@nul");
    ASSERT_TRUE(null_value);
    EXPECT_FALSE(*null_value);

    ASSERT_TRUE(save_since_id(connection(), "twitter:@a", "100"));
    ASSERT_TRUE(save_since_id(connection(), "twitter:@a", "205"));
    // Saving "100" and then "205" leaves one row for the label, and it loads as "205".
    EXPECT_EQ(count("SELECT COUNT(*) FROM twitter_checkpoints WHERE label = 'twitter:@a'"), 1);
    auto loaded = load_since_id(connection(), "twitter:@a");
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, "205");

    // Saving over the row that held NULL replaces it, just as it replaces a text value.
    ASSERT_TRUE(save_since_id(connection(), "twitter:@nul", "7"));
    EXPECT_EQ(**load_since_id(connection(), "twitter:@nul"), "7");

    // Labels match exactly: "@A" does not find "@a". The label full of quotes finds nothing, and
    // the items table still answers COUNT(*) with 0, so the label was bound rather than pasted
    // into the SQL.
    EXPECT_FALSE(*load_since_id(connection(), "twitter:@A"));
    EXPECT_FALSE(*load_since_id(connection(), "twitter:@a'; DROP TABLE items; --"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 0);
}

// Re-saving a username keeps the same row id, so the upsert updates the row in place instead of
// deleting and inserting it. A username differing only in case gets a row of its own.
TEST_F(TwitterStoreTest, UserIdCacheUpsertKeepsTheRow)
{
    EXPECT_FALSE(*load_twitter_user_id(connection(), "alice"));
    ASSERT_TRUE(save_twitter_user_id(connection(), "alice", "11"));
    const auto row_id = count("SELECT id FROM twitter_users WHERE username = 'alice'");
    ASSERT_TRUE(save_twitter_user_id(connection(), "alice", "12"));
    EXPECT_EQ(count("SELECT id FROM twitter_users WHERE username = 'alice'"), row_id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM twitter_users"), 1);
    EXPECT_EQ(**load_twitter_user_id(connection(), "alice"), "12");

    ASSERT_TRUE(save_twitter_user_id(connection(), "Alice", "99"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM twitter_users"), 2);
    EXPECT_EQ(**load_twitter_user_id(connection(), "alice"), "12");
    EXPECT_EQ(**load_twitter_user_id(connection(), "Alice"), "99");
}

// Loads fail instead of returning empty when the stored value or the table is wrong. A blob
// since_id fails with SQLiteCpp's column-type message, and a dropped table fails with SQLite's
// text plus one cause.
TEST_F(TwitterStoreTest, LoadsFailOnValuesThatAreNoTextOrMissingTables)
{
    ASSERT_TRUE(connection().exec("INSERT INTO twitter_checkpoints(label, since_id) VALUES ('twitter:@n', x'3132')"));
    const auto blob = load_since_id(connection(), "twitter:@n");
    ASSERT_FALSE(blob);
    EXPECT_EQ(blob.error().message, "Invalid column type Blob at index: 0, name: since_id");

    ASSERT_TRUE(connection().exec("DROP TABLE twitter_users"));
    const auto missing = load_twitter_user_id(connection(), "alice");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "no such table: twitter_users");
    ASSERT_EQ(missing.error().causes.size(), 1u);
    // rfind(prefix, 0) == 0 is a starts-with check: the cause begins with the SQLite error code,
    // which is 1 here.
    EXPECT_EQ(missing.error().causes[0].rfind("Error code 1: ", 0), 0u);
    // Saving fails too once the table is gone, so neither direction hides a missing table.
    EXPECT_FALSE(save_twitter_user_id(connection(), "alice", "1"));
}

TEST_F(TwitterStoreTest, StoresANewPostWithItsIndicators)
{
    const std::string sha256(64, 'a');
    const TweetRecord tweet{"1001", "New campaign\r\nC2 at 203.0.113.7 drops " + sha256, "2025-03-04T05:06:07.000Z",
                            "4242"};
    // The last argument becomes first_seen_at on the item and on every indicator taken from the
    // text.
    store_tweet(connection(), "twitter:#apt", tweet, "2025-03-05T00:00:00.123+00:00");

    const std::string url = "https://x.com/i/web/status/1001";
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
    EXPECT_EQ(column("source", url), "twitter:#apt");
    EXPECT_EQ(column("source_url", url), "https://x.com");
    EXPECT_EQ(column("title", url), "New campaign");
    EXPECT_EQ(column("author", url), "4242");
    EXPECT_EQ(column("published_at", url), "2025-03-04T05:06:07.000Z");
    EXPECT_EQ(column("first_seen_at", url), "2025-03-05T00:00:00.123+00:00");
    // Columns the tweet does not supply get fixed values. is_junk is 0, country is an empty string
    // (not NULL) and confidence is "Medium", while content, summary and ingested_at stay NULL.
    EXPECT_EQ(column("is_junk", url), "0");
    EXPECT_EQ(column("country", url), "");
    EXPECT_EQ(column("confidence", url), "Medium");
    EXPECT_EQ(column("content", url), "<null>");
    EXPECT_EQ(column("summary", url), "<null>");
    EXPECT_EQ(column("ingested_at", url), "<null>");

    // Two indicators come from this text, the IPv4 address and the 64-character sha256. Both carry
    // the new item's id and the same first_seen_at.
    const auto item_id = count("SELECT id FROM items");
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE item_id = " + std::to_string(item_id) +
                    " AND first_seen_at = '2025-03-05T00:00:00.123+00:00'"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE type = 'ip' AND value = '203.0.113.7'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE type = 'sha256' AND value = '" + sha256 + "'"), 1);
}

TEST_F(TwitterStoreTest, EmptyFieldsAndSkippedPosts)
{
    // Each case names the tweet and the outcome store_tweet must report. An empty id or an empty
    // text gives NoIdOrText with no row and no error. Empty author and time still store.
    struct Case {
        const char* name;
        TweetRecord tweet;
        TweetOutcome outcome;
    };
    const Case cases[] = {
        {"no author or time", {"1", "text", "", ""}, TweetOutcome::Stored},
        {"empty id", {"", "text", "", ""}, TweetOutcome::NoIdOrText},
        {"empty text", {"2", "", "", ""}, TweetOutcome::NoIdOrText},
        {"leading line feed gives an empty title", {"3", "\nbody", "", ""}, TweetOutcome::Stored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows pile up across the cases, so each case compares the count before and after its own
        // call.
        const auto before = count("SELECT COUNT(*) FROM items");
        const auto outcome = store_tweet(connection(), "twitter:@a", c.tweet, "2025-01-01T00:00:00+00:00");
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(*outcome, c.outcome);
        EXPECT_EQ(count("SELECT COUNT(*) FROM items") - before, c.outcome == TweetOutcome::Stored ? 1 : 0);
    }
    // Empty author and published_at are stored as empty strings, not NULL.
    EXPECT_EQ(column("author", "https://x.com/i/web/status/1"), "");
    EXPECT_EQ(column("published_at", "https://x.com/i/web/status/1"), "");
    // "\nbody" starts with a line feed, so the text before the first break, and thus the title, is
    // empty.
    EXPECT_EQ(column("title", "https://x.com/i/web/status/3"), "");
}

// A second post with an id already stored returns AlreadyStored and changes nothing. The first
// source, title, author and time all stay.
TEST_F(TwitterStoreTest, StoredPostsAreLeftAlone)
{
    EXPECT_EQ(
        store_tweet(connection(), "twitter:#a", {"7", "first 198.51.100.1", "t1", "u1"}, "2025-01-01T00:00:00+00:00"),
        TweetOutcome::Stored);
    // Clearing iocs before the repeat shows that indicators are written only together with a new
    // item: the second call adds none.
    ASSERT_TRUE(connection().exec("DELETE FROM iocs"));
    EXPECT_EQ(
        store_tweet(connection(), "twitter:@b", {"7", "changed 198.51.100.2", "t2", "u2"}, "2025-02-01T00:00:00+00:00"),
        TweetOutcome::AlreadyStored);

    const std::string url = "https://x.com/i/web/status/7";
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
    EXPECT_EQ(column("source", url), "twitter:#a");
    EXPECT_EQ(column("title", url), "first 198.51.100.1");
    EXPECT_EQ(column("author", url), "u1");
    EXPECT_EQ(column("first_seen_at", url), "2025-01-01T00:00:00+00:00");
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 0);
}

// A trigger aborts the items insert for post 666. store_tweet returns the trigger's message as its
// error, and neither an item nor an indicator remains.
TEST_F(TwitterStoreTest, RefusedInsertWritesNoIndicatorsAndClosesItsTransaction)
{
    ASSERT_TRUE(connection().exec("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.item_url LIKE '%/666' "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const auto refused =
        store_tweet(connection(), "twitter:#a", {"666", "bad 192.0.2.1", "", ""}, "2025-01-01T00:00:00+00:00");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "refused");
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 0);

    // The connection is out of the transaction: the next post is stored and visible elsewhere.
    store_tweet(connection(), "twitter:#a", {"667", "good 192.0.2.2", "", ""}, "2025-01-01T00:00:00+00:00");
    // A second connection sees only committed rows, so finding post 667 there shows the first
    // connection ended the refused transaction and committed the next one.
    auto other = m_store.open_another();
    SQLite::Statement items(other.db(), "SELECT COUNT(*) FROM items");
    ASSERT_TRUE(items.executeStep());
    EXPECT_EQ(items.getColumn(0).getInt64(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE value = '192.0.2.2'"), 1);
}

// The TEMP trigger refuses the second of three indicator rows. The item row written before it is
// rolled back as well.
TEST_F(TwitterStoreTest, ARefusedIndicatorRowLeavesNoPost)
{
    ASSERT_TRUE(connection().exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON iocs WHEN NEW.value = '192.0.2.2' "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const auto refused = store_tweet(connection(), "twitter:#a", {"668", "C2 192.0.2.1 192.0.2.2 192.0.2.3", "", ""},
                                     "2025-01-01T00:00:00+00:00");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "refused");
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 0);
    // sqlite3_get_autocommit returns nonzero only when no transaction is open on the connection.
    EXPECT_NE(sqlite3_get_autocommit(connection().db().getHandle()), 0) << "the transaction is closed";

    // Once the store takes the row, the same post goes in whole.
    ASSERT_TRUE(connection().exec("DROP TRIGGER refuse"));
    // The identical post is then stored as new, with all three indicators, so the refused attempt
    // left no row that would make it AlreadyStored.
    EXPECT_EQ(store_tweet(connection(), "twitter:#a", {"668", "C2 192.0.2.1 192.0.2.2 192.0.2.3", "", ""},
                          "2025-01-01T00:00:00+00:00"),
              TweetOutcome::Stored);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 3);
}

TEST_F(TwitterStoreTest, TextIsBoundNotPasted)
{
    // This text would end the statement and delete rows if it were pasted into SQL. It is used as
    // source, text, time and first-seen value alike.
    const std::string hostile = "x'); DELETE FROM items; --";
    // The id "1'--" becomes part of the item URL, so the URL is bound too.
    store_tweet(connection(), hostile, {"1'--", hostile + "\nmore", hostile, hostile}, hostile);
    // Exactly one row remains, and the title (the text before "\nmore") and the source read back
    // unchanged.
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
    EXPECT_EQ(column("title", "https://x.com/i/web/status/1'--"), hostile);
    EXPECT_EQ(column("source", "https://x.com/i/web/status/1'--"), hostile);
}

} // namespace
} // namespace vorna::collect
