/*
 * Tests the item helpers, each on its own fresh temporary store, so the first inserted row gets id
 * 1. It covers exact URL lookup, an upsert that refreshes text but keeps the first sighting's
 * origin, rollback when an insert is refused, and loading text and storing a summary.
 */
#include "store/items.h"

#include <gtest/gtest.h>

#include "support/temp_store.h"

namespace vorna::store {
namespace {

// Both are given in UTC and read back from the store in the "+00:00" form.
const Instant FIRST = *parse_rfc3339("2024-05-01T10:20:30Z");
const Instant SECOND = *parse_rfc3339("2024-05-02T11:00:00Z");

TEST(Items, FindItemIdByUrlComparesExactly)
{
    testing::TempStore store;
    ASSERT_TRUE(store.connection().exec(
        "INSERT INTO items(source, source_url, item_url) VALUES ('s','f','https://a.example/x')"));
    EXPECT_EQ(find_item_id_by_url(store.connection(), "https://a.example/x"), 1);
    // Case, a trailing slash, the empty string and another path all miss, so the URL match is
    // byte-exact.
    for (const char* other : {"https://A.example/x", "https://a.example/x/", "", "https://a.example/y"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(find_item_id_by_url(store.connection(), other).has_value());
    }
    // A failing lookup is nothing as well.
    ASSERT_TRUE(store.connection().exec("DROP TABLE item_tags; DROP TABLE iocs; DROP TABLE artifacts; "
                                        "DROP TABLE item_techniques; DROP TABLE item_cves; DROP TABLE item_malware; "
                                        "DROP TABLE items"));
    // With the items table gone the lookup fails, and the test expects an empty optional rather
    // than an error.
    EXPECT_FALSE(find_item_id_by_url(store.connection(), "https://a.example/x").has_value());
}

TEST(Items, UpsertSingleItemRefreshesTextButKeepsOrigin)
{
    testing::TempStore store;
    auto& c = store.connection();
    // The title is trimmed of surrounding whitespace, and unset fields are stored as NULL.
    ASSERT_TRUE(upsert_single_item(c, "Source A", "https://a.example/", "https://a.example/1", "  Title one \n",
                                   std::nullopt, FIRST, FIRST, "text one"));
    EXPECT_EQ(store.text("SELECT title FROM items"), "Title one");
    EXPECT_EQ(store.scalar("SELECT author IS NULL AND country IS NULL AND confidence IS NULL AND is_junk = 0 FROM items"),
              1);

    // Same item URL, so this updates the row. An absent title clears it to NULL, an absent
    // publication time keeps FIRST, and source, feed and first-seen stay from the first call.
    ASSERT_TRUE(upsert_single_item(c, "Source B", "https://b.example/", "https://a.example/1", std::nullopt, "\tAnn ",
                                   std::nullopt, SECOND, "text two"));
    EXPECT_EQ(store.scalar("SELECT count(*) FROM items"), 1);
    EXPECT_EQ(store.scalar("SELECT title IS NULL FROM items"), 1);
    EXPECT_EQ(store.text("SELECT author FROM items"), "Ann");
    EXPECT_EQ(store.text("SELECT content FROM items"), "text two");
    EXPECT_EQ(store.text("SELECT published_at FROM items"), "2024-05-01T10:20:30+00:00");
    EXPECT_EQ(store.text("SELECT source || '|' || source_url || '|' || first_seen_at FROM items"),
              "Source A|https://a.example/|2024-05-01T10:20:30+00:00");

    // A title of only spaces trims to an empty string, not NULL, and a given publication time
    // replaces the kept one.
    ASSERT_TRUE(upsert_single_item(c, "S", "f", "https://a.example/1", "   ", std::nullopt, SECOND, SECOND, "t"));
    EXPECT_EQ(store.text("SELECT published_at FROM items"), "2024-05-02T11:00:00+00:00");
    EXPECT_EQ(store.scalar("SELECT title IS NOT NULL AND title = '' FROM items"), 1);
}

TEST(Items, UpsertSingleItemFailureRollsBack)
{
    testing::TempStore store;
    auto& c = store.connection();
    // The temporary trigger aborts every insert into items with the message "refused".
    ASSERT_TRUE(c.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const auto failed = upsert_single_item(c, "S", "f", "u", std::nullopt, std::nullopt, std::nullopt, FIRST, "t");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "refused");
    ASSERT_TRUE(c.exec("DROP TRIGGER refuse"));
    // This succeeds only if the failed call left no transaction open.
    EXPECT_TRUE(upsert_single_item(c, "S", "f", "u", std::nullopt, std::nullopt, std::nullopt, FIRST, "t"));
}

TEST(Items, LoadTextAndStoreSummary)
{
    testing::TempStore store;
    auto& c = store.connection();
    ASSERT_TRUE(c.exec("INSERT INTO items(source, source_url, item_url) VALUES ('s','f','https://a.example/1')"));
    // NULL title and content come back as empty strings.
    const auto text = load_item_text(c, 1);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->title, "");
    EXPECT_EQ(text->item_url, "https://a.example/1");
    EXPECT_EQ(text->content, "");

    const auto missing = load_item_text(c, 2);
    ASSERT_FALSE(missing);
    // An unknown id is an error from load_item_text, but item_exists answers it with false.
    EXPECT_EQ(missing.error().message, "no item with id 2");
    EXPECT_TRUE(missing.error().causes.empty());
    EXPECT_EQ(item_exists(c, 1), Result<bool>(true));
    EXPECT_EQ(item_exists(c, 2), Result<bool>(false));

    // The result is the number of rows changed: 1 for id 1, and 0 for the unknown id 42.
    EXPECT_EQ(store_item_summary(c, "summary", 1).value_or(-1), 1);
    EXPECT_EQ(store.text("SELECT summary FROM items"), "summary");
    EXPECT_EQ(store_item_summary(c, "summary", 42).value_or(-1), 0);
}

} // namespace
} // namespace vorna::store
