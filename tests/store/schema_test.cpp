/*
 * Tests that the store schema builds its tables and named indexes and can be applied again without
 * harm. Applying it again also drops older indexes that others cover, and keeps constraints,
 * defaults and cascades. The tests also check that a store holding a "now" time still opens, and
 * that store errors keep SQLite's result code when context is added. Transactions must roll back
 * when dropped without a commit and when the COMMIT itself fails. Each test gets a fresh TempStore
 * whose connection already has the schema applied, which is why the counts hold before any
 * explicit apply_schema call.
 */
#include "store/connection.h"
#include "store/schema.h"

#include <functional>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/temp_store.h"

namespace vorna::store {
namespace {

TEST(Schema, CreatesElevenTablesAndTheNamedIndexesIdempotently)
{
    testing::TempStore store;
    // TempStore has already applied the schema once, so eleven tables must exist before this test
    // calls anything.
    EXPECT_EQ(store.scalar("SELECT count(*) FROM sqlite_master WHERE type='table'"), 11);
    // Each index is checked alone under SCOPED_TRACE, so a failure names the index that is
    // missing.
    for (const char* index : {"idx_pub", "idx_first", "idx_junk", "idx_iocs_type_value", "idx_item_tags_item",
                              "idx_item_tags_tag", "idx_artifacts_item", "idx_artifacts_kind", "idx_item_tech_item",
                              "idx_item_tech_tid", "idx_ioc_enrichment_ioc_type", "idx_item_cves_cve",
                              "idx_item_malware_family", "idx_item_cves_item", "idx_item_malware_item"}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(store.scalar(std::string("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='") +
                               index + "'"),
                  1);
    }
    ASSERT_TRUE(apply_schema(store.connection()));
    EXPECT_EQ(store.scalar("SELECT count(*) FROM sqlite_master WHERE type='table'"), 11);
    EXPECT_EQ(store.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(store.scalar("PRAGMA foreign_keys"), 1);
}

TEST(Schema, AnOlderStoreLosesTheIndexesThatOthersCover)
{
    // Stores made before kept three more orders of iocs and a second unique index of the
    // link; the next open drops them and keeps the rows and the uniqueness of the link.
    testing::TempStore store;
    auto& c = store.connection();
    // Recreates the four obsolete indexes and puts one row in items and one in iocs, so
    // apply_schema meets both stale indexes and data it must keep.
    ASSERT_TRUE(c.exec("CREATE UNIQUE INDEX idx_items_url ON items(item_url); CREATE INDEX idx_iocs_type ON iocs(type);"
                       "CREATE INDEX idx_iocs_value ON iocs(value); CREATE INDEX idx_iocs_item ON iocs(item_id);"
                       "INSERT INTO items(source, source_url, item_url) VALUES ('s','f','u1');"
                       "INSERT INTO iocs(item_id, type, value) VALUES (1,'ip','1.2.3.4');"));
    ASSERT_TRUE(apply_schema(c));
    EXPECT_EQ(store.scalar("SELECT count(*) FROM sqlite_master WHERE name IN "
                           "('idx_items_url','idx_iocs_type','idx_iocs_value','idx_iocs_item')"),
              0);
    EXPECT_EQ(store.scalar("SELECT count(*) FROM iocs WHERE type='ip' AND value='1.2.3.4'"), 1);
    // A repeated item_url still fails after idx_items_url is gone, so another constraint or index
    // must still enforce the uniqueness.
    EXPECT_FALSE(c.exec("INSERT INTO items(source, source_url, item_url) VALUES ('s','f','u1')"));
}

TEST(Schema, ConstraintsAndDefaults)
{
    testing::TempStore store;
    auto& c = store.connection();
    ASSERT_TRUE(c.exec("INSERT INTO items(source, source_url, item_url) VALUES ('s','f','u1')"));
    // is_junk defaults to 0 when the insert leaves it out.
    EXPECT_EQ(store.scalar("SELECT is_junk FROM items WHERE item_url='u1'"), 0);

    const auto duplicate = c.exec("INSERT INTO items(source, source_url, item_url) VALUES ('s','f','u1')");
    ASSERT_FALSE(duplicate);
    // The message text names the constraint, and the single cause starts with SQLite's numeric
    // code; rfind at position 0 checks that it is a prefix.
    EXPECT_NE(duplicate.error().message.find("UNIQUE"), std::string::npos);
    ASSERT_EQ(duplicate.error().causes.size(), 1u);
    EXPECT_EQ(duplicate.error().causes[0].rfind("Error code 2067: ", 0), 0u);

    // An ioc must point at an existing item, and no item 999 exists.
    EXPECT_FALSE(c.exec("INSERT INTO iocs(item_id, type, value) VALUES (999,'ip','1.2.3.4')"));
    ASSERT_TRUE(c.exec("INSERT INTO iocs(item_id, type, value) VALUES (1,'ip','1.2.3.4')"));
    // Deleting item 1 fails while an ioc still refers to it, so iocs block the delete instead of
    // cascading.
    EXPECT_FALSE(c.exec("DELETE FROM items WHERE id=1"));

    ASSERT_TRUE(c.exec("INSERT INTO items(source, source_url, item_url) VALUES ('s','f','u2')"));
    ASSERT_TRUE(c.exec("INSERT INTO item_cves(item_id, cve) VALUES (2,'CVE-2024-1234')"));
    ASSERT_TRUE(c.exec("INSERT INTO item_malware(item_id, family) VALUES (2,'emotet')"));
    // Unlike iocs, the item_cves and item_malware rows go away with their item; the sum of both
    // counts must be zero.
    ASSERT_TRUE(c.exec("DELETE FROM items WHERE id=2"));
    EXPECT_EQ(store.scalar("SELECT count(*) FROM item_cves") + store.scalar("SELECT count(*) FROM item_malware"), 0);

    ASSERT_TRUE(c.exec("INSERT INTO ioc_enrichment(ioc, ioc_type) VALUES ('x','domain')"));
    const auto stamp = store.text("SELECT enriched_at FROM ioc_enrichment");
    // enriched_at gets a default of 19 characters with a blank at position 10, the date and time
    // layout "YYYY-MM-DD HH:MM:SS".
    EXPECT_EQ(stamp.size(), 19u);
    EXPECT_EQ(stamp[10], ' ');
}

TEST(Schema, AStoreHoldingATimeOfNowStillOpens)
{
    // "now" is the one time text SQLite will not index; such a store keeps working without
    // the time indexes instead of refusing to open.
    testing::TempStore store;
    auto& c = store.connection();
    // With the four time indexes dropped, a 'now' row can go in; apply_schema then fails to
    // rebuild them, warns on stderr and still returns success with the row kept.
    for (const char* index : {"idx_items_seen_time", "idx_items_junk_seen_time", "idx_items_time", "idx_items_junk_time"}) {
        ASSERT_TRUE(c.exec(std::string("DROP INDEX ") + index));
    }
    ASSERT_TRUE(c.exec("INSERT INTO items(source, source_url, item_url, published_at) VALUES ('s','f','u1','now')"));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(apply_schema(c));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[!] store time indexes not built: "), std::string::npos);
    EXPECT_EQ(store.scalar("SELECT count(*) FROM items"), 1);
}

TEST(Connection, OpenFailureNamesThePath)
{
    // The folder does not exist, so opening fails; the message appends the path to SQLite's own
    // text.
    const auto opened = StoreConnection::open("/nonexistent-folder/ti.db");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "unable to open database file: /nonexistent-folder/ti.db");
    ASSERT_EQ(opened.error().causes.size(), 1u);
}

TEST(Connection, StoreErrorsCarrySqlitesCodeBesideTheirText)
{
    testing::TempStore store;
    auto& c = store.connection();
    ASSERT_TRUE(c.exec("INSERT INTO items(id, source, source_url, item_url) VALUES (1,'s','f','u1')"));
    struct Case {
        const char* name;
        std::function<Status()> run;
        int code;
    };
    // SQLite failures must carry their result code. The two errors that come from outside SQLite
    // must carry 0 and have no cause checked.
    const Case cases[] = {
        {"a duplicate", [&] { return c.exec("INSERT INTO items(source, source_url, item_url) VALUES ('s','f','u1')"); },
         SQLITE_CONSTRAINT_UNIQUE},
        {"a missing item", [&] { return c.exec("INSERT INTO iocs(item_id, type, value) VALUES (9,'ip','1.2.3.4')"); },
         SQLITE_CONSTRAINT_FOREIGNKEY},
        {"a statement SQLite cannot read", [&] { return c.exec("SELEC 1"); }, SQLITE_ERROR},
        {"a store that cannot be opened",
         [] {
             auto opened = StoreConnection::open("/nonexistent-folder/ti.db");
             return opened ? Status{} : Status(fail(opened.error()));
         },
         SQLITE_CANTOPEN},
        {"an error of no SQLite call", [] { return Status(fail(store_error(std::runtime_error("no room")))); }, 0},
        {"a lookup that found nothing", [] { return Status(fail(no_rows_error())); }, 0},
    };
    for (const auto& c_case : cases) {
        SCOPED_TRACE(c_case.name);
        const auto status = c_case.run();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().code, c_case.code);
        // Adding context must not reset the code.
        EXPECT_EQ(status.error().with_context("while testing").code, c_case.code) << "context keeps the code";
        if (c_case.code != 0) {
            ASSERT_EQ(status.error().causes.size(), 1U);
            // The single cause is built from the code and sqlite3_errstr of that code.
            EXPECT_EQ(status.error().causes[0],
                      fmt::format("Error code {}: {}", c_case.code, sqlite3_errstr(c_case.code)));
        }
    }
}

TEST(Transaction, RollsBackOnEveryErrorPath)
{
    testing::TempStore store;
    auto& c = store.connection();
    {
        // The transaction leaves scope without commit, so its destructor must roll the insert
        // back.
        auto tx = Transaction::begin(c);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(c.exec("INSERT INTO items(source, source_url, item_url) VALUES ('s','f','a')"));
        // Leaves without commit: rolled back.
    }
    EXPECT_EQ(store.scalar("SELECT count(*) FROM items"), 0);

    // A failing COMMIT (a deferred foreign-key violation) also leaves the transaction.
    ASSERT_TRUE(c.exec("PRAGMA defer_foreign_keys = ON"));
    {
        auto tx = Transaction::begin(c);
        ASSERT_TRUE(tx);
        // With deferred foreign keys the insert of a missing item 42 succeeds here; the violation
        // appears only at COMMIT.
        ASSERT_TRUE(c.exec("INSERT INTO iocs(item_id, type, value) VALUES (42,'ip','1.1.1.1')"));
        // The commit fails, and leaving the scope must still roll back, which leaves iocs empty
        // below.
        EXPECT_FALSE(tx->commit());
    }
    ASSERT_TRUE(c.exec("PRAGMA defer_foreign_keys = OFF"));
    EXPECT_EQ(store.scalar("SELECT count(*) FROM iocs"), 0);
    // The connection is usable again: a new transaction begins.
    auto again = Transaction::begin(c);
    // If the failed commit had left the transaction open, this begin would fail.
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->commit());
}

} // namespace
} // namespace vorna::store
