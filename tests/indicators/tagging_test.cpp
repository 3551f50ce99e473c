/*
 * Checks how CVE identifiers and malware family names are found in text and stored as an item's
 * tag rows. find_item_tags and FamilyNames are tested as pure functions. The ItemTagging fixture
 * inserts items into a temporary store, calls tag_item_cves_malware or tag_items_cves_malware, and
 * reads item_cves and item_malware back. Triggers that abort inserts force failures, to show that
 * rows from before the failing call remain. The last test runs eight threads that write to one
 * database file under a one-millisecond busy wait.
 */
#include "indicators/tagging.h"

#include <array>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "indicators/item_rows.h"
#include "support/scoped_busy_wait.h"
#include "support/temp_store.h"
#include "support/writers_at_once.h"

namespace vorna::indicators {
namespace {

using vorna::testing::insert_item;
using vorna::testing::TempStore;
using Names = std::vector<std::string>;

// This is stricter than the rule scanner. Only upper-case CVE with four to seven digits matches,
// repeats are kept once, and results are sorted, so 2021 precedes 2023. Han, kana and full-width
// brackets act as word boundaries, while ASCII and accented Latin letters glued to either side
// block the match.
TEST(ItemTagFinding, CveIdentifiers)
{
    struct Case {
        const char* text;
        Names cves;
    };
    const Case cases[] = {
        {"Patch CVE-2024-1234 now", {"CVE-2024-1234"}},
        {"CVE-2024-1234567 is long", {"CVE-2024-1234567"}},
        {"twice: CVE-2024-1234, CVE-2024-1234.", {"CVE-2024-1234"}},
        {"lower case cve-2024-12345", {}},
        {"three digits CVE-2024-123", {}},
        {"eight digits CVE-2024-12345678", {}},
        {"glued before XCVE-2024-1234", {}},
        {"glued after CVE-2024-1234a", {}},
        {"glued to Han text 漏洞CVE-2024-3400已被利用。", {"CVE-2024-3400"}},
        {"glued to kana 脆弱性CVE-2024-3401を悪用", {"CVE-2024-3401"}},
        {"in full-width brackets （CVE-2024-3402）", {"CVE-2024-3402"}},
        {"glued to Latin letters éCVE-2024-1234 CVE-2024-1235é", {}},
        {"two ids CVE-2023-0001 and CVE-2021-44228", {"CVE-2021-44228", "CVE-2023-0001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_item_tags(c.text).cves, c.cves);
    }
}

// Matching ignores case and reports the canonical spelling. A text can yield two names:
// InfoStealer gives both InfoStealer and Infostealer, and Lumma.Stealer gives Lumma as well.
// Cobalt Strike needs exactly one space, so a newline, two spaces or none find nothing, and "Cl0p
// and Clop" yields only Cl0p.
TEST(ItemTagFinding, MalwareFamilies)
{
    struct Case {
        const char* text;
        Names families;
    };
    const Case cases[] = {
        {"saw smokeloader again", {"SmokeLoader"}},
        {"saw SmokeLoader again", {"SmokeLoader"}},
        {"an InfoStealer campaign", {"InfoStealer", "Infostealer"}},
        {"LummaStealer spreads", {"LummaStealer"}},
        {"Lumma.Stealer spreads", {"Lumma", "Lumma.Stealer"}},
        {"FooLoader.BarStealer", {"FooLoader.BarStealer"}},
        {"njRAT sample", {"njRAT"}},
        {"XLoader sample", {}},
        {"Agent-Tesla-Stealer", {}},
        {"cobalt strike beacon", {"Cobalt Strike"}},
        {"Cobalt\nStrike beacon", {}},
        {"Cobalt  Strike beacon", {}},
        {"CobaltStrike beacon", {}},
        {"Cl0p and Clop", {"Cl0p"}},
        {"nothing here", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_item_tags(c.text).families, c.families);
    }
}

// Names are matched literally and without regard to case, so '.' and '+' are not pattern
// characters and fooXbar and cccx find nothing. Results follow the order of the name list, not the
// text. A letter touching either end of a name, as in zeds or a-bc, blocks the match.
TEST(FamilyNames, NamesAreMatchedLiterallyAsWholeWords)
{
    constexpr std::array<std::string_view, 4> names = {"Foo.Bar", "C++X", "A-B", "Zed"};
    const FamilyNames families(names);
    struct Case {
        const char* text;
        Names found;
    };
    const Case cases[] = {
        {"the foo.bar family", {"Foo.Bar"}},
        {"the fooXbar family", {}},
        {"c++x", {"C++X"}},
        {"cccx", {}},
        {"x a-b y, then ZED and foo.bar", {"Foo.Bar", "A-B", "Zed"}},
        {"zeds and a-bc", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(families.found_in(c.text), c.found);
    }
}

class ItemTagging : public ::testing::Test {
protected:
    TempStore store;
};

TEST_F(ItemTagging, ReplacesTheItemsTagSet)
{
    const auto id = insert_item(store.connection(), {.url = "https://a.test/1",
                                                     .title = "Emotet returns",
                                                     .summary = "CVE-2024-1234",
                                                     .content = "CVE-2024-1234 and SmokeLoader"});
    // Title, summary and content are all searched. The CVE appears twice but is stored once, so
    // there are 3 tags: one CVE plus Emotet and SmokeLoader.
    auto first = tag_item_cves_malware(store.connection(), id);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, 3u);
    // A second call still returns 3 rather than adding 3 more, because each call replaces the
    // item's earlier tag set.
    EXPECT_EQ(tag_item_cves_malware(store.connection(), id).value(), 3u);
    EXPECT_EQ(store.texts("SELECT family FROM item_malware ORDER BY family"), (Names{"Emotet", "SmokeLoader"}));

    ASSERT_TRUE(store.connection().exec("UPDATE items SET title=NULL, summary=NULL, content=NULL"));
    // With every text field NULL nothing is found, and the earlier rows are deleted.
    EXPECT_EQ(tag_item_cves_malware(store.connection(), id).value(), 0u);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM item_cves") + store.scalar("SELECT COUNT(*) FROM item_malware"), 0);
}

TEST_F(ItemTagging, UnknownItemKeepsTablesUnchanged)
{
    const auto id = insert_item(store.connection(), {.url = "https://a.test/2", .content = "Ryuk"});
    ASSERT_TRUE(tag_item_cves_malware(store.connection(), id));
    // For a single item, a missing id is an error carrying the query's message. The other item's
    // rows are left untouched.
    auto missing = tag_item_cves_malware(store.connection(), id + 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Query returned no rows");
    EXPECT_EQ(store.texts("SELECT family FROM item_malware"), (Names{"Ryuk"}));
}

TEST_F(ItemTagging, FailedWriteRollsBackTheDeletes)
{
    const auto id = insert_item(store.connection(), {.url = "https://a.test/3", .content = "Conti CVE-2022-0001"});
    ASSERT_TRUE(tag_item_cves_malware(store.connection(), id));
    ASSERT_TRUE(store.connection().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON item_malware BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The trigger aborts the insert, so the whole call fails. The deletes that came first are
    // rolled back, which keeps the old CVE and family.
    ASSERT_FALSE(tag_item_cves_malware(store.connection(), id));
    EXPECT_EQ(store.texts("SELECT cve FROM item_cves"), (Names{"CVE-2022-0001"}));
    EXPECT_EQ(store.texts("SELECT family FROM item_malware"), (Names{"Conti"}));
}

TEST_F(ItemTagging, SeveralItemsShareOneTransaction)
{
    auto& c = store.connection();
    const auto first = insert_item(c, {.url = "https://a.test/5", .content = "Mirai botnet, CVE-2023-0002"});
    const auto second = insert_item(c, {.url = "https://a.test/6", .content = "Emotet"});
    // The list holds a nonexistent id and a repeat of first. The result is 3 rows: Mirai and
    // CVE-2023-0002 from first, and Emotet from second.
    auto tagged = tag_items_cves_malware(c, {first, second + 100, second, first});
    ASSERT_TRUE(tagged) << "an item that no longer exists is passed over";
    EXPECT_EQ(*tagged, 3u) << "an item named twice is tagged once";
    EXPECT_EQ(store.texts("SELECT family FROM item_malware ORDER BY family"), (Names{"Emotet", "Mirai"}));
    EXPECT_EQ(store.texts("SELECT cve FROM item_cves"), (Names{"CVE-2023-0002"}));
    EXPECT_EQ(*tag_items_cves_malware(c, {}), 0u);

    // A failure on the second item keeps the first item's earlier rows as well.
    ASSERT_TRUE(c.exec("UPDATE items SET content = 'Conti' WHERE id = " + std::to_string(first)));
    ASSERT_TRUE(c.exec("UPDATE items SET content = 'Ryuk' WHERE id = " + std::to_string(second)));
    ASSERT_TRUE(c.exec("CREATE TRIGGER refuse BEFORE INSERT ON item_malware WHEN NEW.family = 'Ryuk' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // Conti for first is written before Ryuk is refused, but the shared transaction rolls back
    // both items. The tables therefore keep the rows from the earlier call.
    auto failed = tag_items_cves_malware(c, {first, second});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "refused");
    EXPECT_EQ(store.texts("SELECT family FROM item_malware ORDER BY family"), (Names{"Emotet", "Mirai"}));
    EXPECT_EQ(store.texts("SELECT cve FROM item_cves"), (Names{"CVE-2023-0002"}));
}

// Eight threads each hold 16 items that name 50 CVEs and one family. That makes 8 × 16 × 50 = 6400
// CVE rows and 128 family rows, and the counts stay the same because each of the three rounds
// replaces the same rows.
TEST_F(ItemTagging, TagBatchesOfOneProcessTakeTurnsWithATinyBusyTime)
{
    constexpr int THREADS = 8;
    constexpr int BATCH = 16;
    std::vector<std::vector<std::int64_t>> batches(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < BATCH; ++i) {
            std::string content = "Emotet exploited";
            for (int cve = 0; cve < 50; ++cve) {
                content += fmt::format(" CVE-2024-{}", 10000 + cve);
            }
            batches[t].push_back(insert_item(store.connection(),
                                             {.url = fmt::format("https://a.test/{}/{}", t, i), .content = content}));
        }
    }
    // Any batch that waited on another thread's, even for a moment, would fail.
    const vorna::testing::ScopedBusyWait tiny(store::BusyWait{std::chrono::milliseconds{1}});
    // write_at_once gives each thread its own connection and index and returns each thread's text.
    // Eight empty strings mean all 24 calls succeeded.
    const auto failures =
        vorna::testing::write_at_once(store.path(), THREADS, [&](store::StoreConnection& connection, int t) {
            std::string failed;
            for (int round = 0; round < 3; ++round) {
                if (auto tagged = tag_items_cves_malware(connection, batches[t]); !tagged) {
                    failed += tagged.error().message + "; ";
                }
            }
            return failed;
        });
    EXPECT_EQ(failures, std::vector<std::string>(THREADS));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM item_cves"), THREADS * BATCH * 50);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM item_malware"), THREADS * BATCH);
}

} // namespace
} // namespace vorna::indicators
