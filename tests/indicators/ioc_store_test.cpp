/*
 * Tests for the storing side of indicators. insert_iocs writes parsed indicators for one item.
 * run_ioc_add and run_ioc_import are command entry points that parse input, insert it and report
 * on stderr. The IocStore fixture installs a controllable clock through set_clock_for_tests and
 * seeds one item with insert_item, which makes inserted stamps predictable and gives foreign keys
 * a target. TearDown hands back an empty function to restore the default clock. Row counts are
 * read straight from the iocs table.
 */
#include <gtest/gtest.h>

#include "indicators/ioc_insert.h"
#include "indicators/ioc_runs.h"
#include "indicators/item_rows.h"
#include "platform/time.h"
#include "support/entry_stderr.h"
#include "support/temp_store.h"

namespace vorna::indicators {
namespace {

using vorna::testing::insert_item;
using vorna::testing::TempStore;

// The same text fills the value and the second field, as for input that needed no refanging.
ParsedIoc ioc(const std::string& value, IocType type) { return {value, value, type}; }

class IocStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda captures this, so advance_clock changes what every later read of the clock
        // returns.
        set_clock_for_tests([this] { return m_now; });
        item = insert_item(store.connection(), {.url = "https://a.test/item"});
    }
    void TearDown() override { set_clock_for_tests({}); }

    void advance_clock(std::chrono::seconds by) { m_now += by; }

    std::int64_t rows() { return store.scalar("SELECT COUNT(*) FROM iocs"); }

    TempStore store;
    std::int64_t item = 0;

private:
    // The test starts from a constant instant; the dereference relies on the literal parsing.
    // Stamps are compared against it and against it plus one hour.
    Instant m_now = *parse_rfc3339("2025-01-31T13:05:09Z");
};

TEST_F(IocStore, CountsOnlyNewRowsAndKeepsFirstStamps)
{
    // The first insert sets evil.com's stamps at the start instant.
    ASSERT_EQ(insert_iocs(store.connection(), item, {ioc("evil.com", IocType::Domain)}).value(), 1u);
    // Moving the clock on makes rows from the next insert distinguishable from the first.
    advance_clock(std::chrono::hours(1));
    // Four entries: evil.com is already stored and the address appears twice, so two are new.
    // Those are the address as ip and the same text as md5, which shows that identity covers both
    // value and type.
    const std::vector<ParsedIoc> list = {ioc("evil.com", IocType::Domain), ioc("1.2.3.4", IocType::Ip),
                                         ioc("1.2.3.4", IocType::Ip), ioc("1.2.3.4", IocType::Md5)};
    EXPECT_EQ(insert_iocs(store.connection(), item, list).value(), 2u);
    EXPECT_EQ(rows(), 3);
    // The repeat of evil.com did not overwrite its stamps; both still show the start instant.
    EXPECT_EQ(store.text("SELECT first_seen_at FROM iocs WHERE value='evil.com'"), "2025-01-31T13:05:09+00:00");
    EXPECT_EQ(store.text("SELECT ingested_at FROM iocs WHERE value='evil.com'"), "2025-01-31T13:05:09+00:00");
    // Two rows match this value, the ip and the md5 row. Both were written in one call at the same
    // clock reading, so the joined stamps give one distinct value.
    EXPECT_EQ(store.scalar("SELECT COUNT(DISTINCT first_seen_at || ingested_at) FROM iocs WHERE value='1.2.3.4'"), 1);
    EXPECT_EQ(store.text("SELECT ingested_at FROM iocs WHERE type='md5'"), "2025-01-31T14:05:09+00:00");

    // Importing the same list again changes nothing.
    EXPECT_EQ(insert_iocs(store.connection(), item, list).value(), 0u);
    EXPECT_EQ(rows(), 3);
}

TEST_F(IocStore, UnknownItemStoresNothing)
{
    // item + 1 has no row, so SQLite's foreign-key error comes back as the message.
    auto failed = insert_iocs(store.connection(), item + 1, {ioc("a.example.com", IocType::Domain)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "FOREIGN KEY constraint failed");
    // The failed insert leaves no row behind.
    EXPECT_EQ(rows(), 0);
    // With an empty list, the same absent item gives 0 and no error.
    EXPECT_EQ(insert_iocs(store.connection(), item + 1, {}).value(), 0u);
}

TEST_F(IocStore, IocAddRun)
{
    struct Case {
        const char* name;
        std::string value;
        std::optional<std::string> type;
        std::optional<std::int64_t> item_id;
        testing::Ending ending;
        // The test fields: the value, the optional kind word, the optional item id, the expected
        // ending and the exact stderr text.
        std::string stderr_text; ///< what the program writes, a usage error's line included
    };
    // Rows run in order on one store, so "again" sees the row written by "defanged url" and
    // reports 0. A missing id or an unknown kind word, empty included, ends as Usage. A value
    // invalid for its kind, or an absent item, ends as Failure with a line starting "Error:".
    const Case cases[] = {
        {"no item id", "1.2.3.4", std::nullopt, std::nullopt, testing::Ending::Usage,
         "ITEM_ID is required for ioc-add\n"},
        {"defanged url", "hxxp://evil[.]com/x", std::nullopt, item, testing::Ending::Success,
         "Inserted 1 IOC(s) for item_id=" + std::to_string(item) + "\n"},
        {"again", "hxxp://evil[.]com/x", std::nullopt, item, testing::Ending::Success,
         "Inserted 0 IOC(s) for item_id=" + std::to_string(item) + "\n"},
        {"type read case-insensitively", " 44D88612FEA8A8F36DE82E1278ABB02F ", " MD5 ", item, testing::Ending::Success,
         "Inserted 1 IOC(s) for item_id=" + std::to_string(item) + "\n"},
        {"unknown type word", "abc", "hash", item, testing::Ending::Usage,
         "Unknown IOC type 'hash' (known types: domain, ip, url, md5, sha1, sha256, email, cve)\n"},
        {"value with a comma under its type", "http://c.example/x,y", "url", item, testing::Ending::Success,
         "Inserted 1 IOC(s) for item_id=" + std::to_string(item) + "\n"},
        {"value not valid for its type", "abc", "md5", item, testing::Ending::Failure,
         "'abc' is not a valid md5\nError: No valid IOC found in input.\n"},
        {"an address is no domain", "203.0.113.6", "domain", item, testing::Ending::Failure,
         "'203.0.113.6' is not a valid domain\nError: No valid IOC found in input.\n"},
        {"a value that is an indicator line is not split", "evil.example,url", "domain", item, testing::Ending::Failure,
         "'evil.example,url' is not a valid domain\nError: No valid IOC found in input.\n"},
        {"defanged value under its type", "hxxp://evil[.]com/y", "url", item, testing::Ending::Success,
         "Inserted 1 IOC(s) for item_id=" + std::to_string(item) + "\n"},
        {"empty type word", "hxxp://evil[.]com/x", "", item, testing::Ending::Usage,
         "Unknown IOC type '' (known types: domain, ip, url, md5, sha1, sha256, email, cve)\n"},
        {"an IPv6 address", "2001:DB8::7", "ip", item, testing::Ending::Success,
         "Inserted 1 IOC(s) for item_id=" + std::to_string(item) + "\n"},
        {"no such item", "203.0.113.6", "ip", item + 7, testing::Ending::Failure,
         "Error: no item with id " + std::to_string(item + 7) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto status = run_ioc_add(store.connection(), c.value, c.type, c.item_id);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Nothing goes to stdout; every report here is written to stderr.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        testing::expect_entry_stderr(err, status, c.ending, c.stderr_text);
    }
    // Exactly the refanged values, under the kinds given.
    EXPECT_EQ(store.text("SELECT group_concat(value, ' ') FROM (SELECT value FROM iocs WHERE type='url' ORDER BY id)"),
              "http://evil.com/x http://c.example/x,y http://evil.com/y");
    // Values keep their case as given, upper-case hex and "2001:DB8::7" alike, after the hash was
    // trimmed of its blanks.
    EXPECT_EQ(store.text("SELECT group_concat(type || '=' || value, ' ') FROM "
                         "(SELECT type, value FROM iocs WHERE type <> 'url' ORDER BY id)"),
              "md5=44D88612FEA8A8F36DE82E1278ABB02F ip=2001:DB8::7");

    // No capture is active here, so anything this call writes reaches the real stderr.
    auto unknown = run_ioc_add(store.connection(), "1.2.3.4", std::nullopt, item + 7);
    EXPECT_FALSE(unknown);
}

TEST_F(IocStore, IocImportRun)
{
    // A CRLF file holding a comment and three indicators.
    const auto file = store.dir().write("iocs.txt", "# list\r\nevil[.]com\r\n1.2.3.4,ip\r\nab.com\r\n").string();
    // The file holds only a comment, an empty line and blanks, so no indicator can be found in it.
    const auto comments = store.dir().write("comments.txt", "# nothing\n\n   \n").string();
    // A lone 0xE9 byte is not valid UTF-8.
    const auto latin1 = store.dir().write("latin1.txt", "caf\xe9.com\n").string();
    const auto missing = (store.dir() / "missing.txt").string();

    ::testing::internal::CaptureStderr();
    // The path does not exist, yet the message is about ITEM_ID, so the item check comes before
    // any read.
    auto without_item = run_ioc_import(store.connection(), missing, std::nullopt);
    testing::expect_entry_stderr(::testing::internal::GetCapturedStderr(), without_item, true,
                                 "ITEM_ID is required for ioc-import\n");

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run_ioc_import(store.connection(), file, item));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Inserted 3 IOC(s) from " + file + " for item_id=" + std::to_string(item) + "\n");

    ::testing::internal::CaptureStderr();
    auto nothing_valid = run_ioc_import(store.connection(), comments, item);
    testing::expect_entry_stderr(::testing::internal::GetCapturedStderr(), nothing_valid, testing::Ending::Failure,
                                 "Error: No valid IOCs found in file " + comments + "\n");

    // Read failures come back as error values carrying the path and the cause, not as a printed
    // ending.
    auto not_found = run_ioc_import(store.connection(), missing, item);
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error().message, "cannot read " + missing + ": No such file or directory");
    auto not_utf8 = run_ioc_import(store.connection(), latin1, item);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message, "cannot read " + latin1 + ": stream did not contain valid UTF-8");
    // None of the failing calls added rows beyond the three from the good file.
    EXPECT_EQ(rows(), 3);
}

} // namespace
} // namespace vorna::indicators
