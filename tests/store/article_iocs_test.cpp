/*
 * Tests the article indicator scanner and the store writer. scan_article_iocs finds IPv4 addresses
 * and MD5, SHA-1 and SHA-256 hex runs bounded by non-word characters. Letters of scripts written
 * without spaces, and Arabic and Hebrew letters, act as bounds, but Latin, Cyrillic and Greek
 * letters do not. ScannedText scans other texts with results held from one text, and
 * may_hold_article_ioc is a quick pre-check. extract_article_iocs writes one row per distinct type
 * and value inside the caller's transaction and stops at the first refused row.
 */
#include "store/article_iocs.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "ioc_scan/article_scan.h"
#include "support/temp_store.h"

namespace vorna::store {
namespace {

using ioc_scan::ArticleHit;
using ioc_scan::IocType;

// Hex runs of 32, 40 and 64 digits, the lengths the scanner reads as MD5, SHA-1 and SHA-256.
const std::string MD5 = "d41d8cd98f00b204e9800998ecf8427e";
const std::string SHA1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ArticleScan, FindsWordBoundedIndicators)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<ArticleHit> hits;
    };
    // Hits come grouped by type in the order IP, MD5, SHA-1, SHA-256, in text order within each
    // type, with repeats kept; a hash must be its own whole hex run, so 33 digits or a trailing
    // letter or underscore gives nothing.
    const Case cases[] = {
        {"five dotted numbers give the first four", "1.2.3.4.5", {{IocType::Ip, "1.2.3.4"}}},
        {"an octet above 255", "256.1.1.1", {}},
        {"a fourth octet of four digits", "10.0.0.1234", {}},
        {"a letter before", "x1.2.3.4", {}},
        {"a letter after", "1.2.3.4a", {}},
        {"an underscore before", "_1.2.3.4", {}},
        {"a prefix length", "192.168.1.1/24", {{IocType::Ip, "192.168.1.1"}}},
        {"leading zeros", "001.002.003.004", {{IocType::Ip, "001.002.003.004"}}},
        {"a non-ASCII letter before is a word character",
         "\xC3\xA9"
         "1.2.3.4",
         {}},
        {"a non-ASCII letter after is a word character", "1.2.3.4\xC3\xA9", {}},
        {"non-ASCII punctuation bounds",
         "\xC2\xAB"
         "1.2.3.4\xC2\xBB",
         {{IocType::Ip, "1.2.3.4"}}},
        {"a no-break space bounds",
         "at\xC2\xA0"
         "8.8.8.8\xC2\xA0now",
         {{IocType::Ip, "8.8.8.8"}}},
        {"any decimal digit is a digit",
         "\xD9\xA1.\xD9\xA2.\xD9\xA3.\xD9\xA4",
         {{IocType::Ip, "\xD9\xA1.\xD9\xA2.\xD9\xA3.\xD9\xA4"}}},
        {"Han around an address", "从203.0.113.9下载第二阶段载荷。", {{IocType::Ip, "203.0.113.9"}}},
        {"Han around a hash",
         "其MD5为44d88612fea8a8f36de82e1278abb02a。",
         {{IocType::Md5, "44d88612fea8a8f36de82e1278abb02a"}}},
        {"kana and the prolonged sound mark",
         "サーバー203.0.113.11からダウンロード。",
         {{IocType::Ip, "203.0.113.11"}}},
        {"Hangul", "서버203.0.113.14에서", {{IocType::Ip, "203.0.113.14"}}},
        {"Arabic and Hebrew one-letter words written onto a value",
         "احظروا 203.0.113.20 و203.0.113.21 وב203.0.113.22",
         {{IocType::Ip, "203.0.113.20"}, {IocType::Ip, "203.0.113.21"}, {IocType::Ip, "203.0.113.22"}}},
        {"Thai, a tone mark among its letters",
         "ดาวน์โหลดจาก203.0.113.16แล้ว "
         "ที่203.0.113.17",
         {{IocType::Ip, "203.0.113.16"}, {IocType::Ip, "203.0.113.17"}}},
        {"Thai digits stay digits between Thai letters", "จาก๑.๒.๓.๔แ", {{IocType::Ip, "๑.๒.๓.๔"}}},
        {"Lao, Khmer and Myanmar letters",
         "ກ203.0.113.1ຂ ក203.0.113.2ខ က203.0.113.3ခ",
         {{IocType::Ip, "203.0.113.1"}, {IocType::Ip, "203.0.113.2"}, {IocType::Ip, "203.0.113.3"}}},
        {"full-width punctuation and the ideographic space",
         "（203.0.113.4）、「203.0.113.5」＿203.0.113.6＿\u3000203.0.113.7\u3000",
         {{IocType::Ip, "203.0.113.4"},
          {IocType::Ip, "203.0.113.5"},
          {IocType::Ip, "203.0.113.6"},
          {IocType::Ip, "203.0.113.7"}}},
        {"Latin, Cyrillic and Greek letters are word characters",
         "abc203.0.113.15def ж203.0.113.18 203.0.113.19α é" + MD5,
         {}},
        {"adjacent addresses",
         "1.1.1.1 2.2.2.2,3.3.3.3",
         {{IocType::Ip, "1.1.1.1"}, {IocType::Ip, "2.2.2.2"}, {IocType::Ip, "3.3.3.3"}}},
        {"a 64-digit run is one SHA-256", SHA256, {{IocType::Sha256, SHA256}}},
        {"a 40-digit run is one SHA-1", "sha1:" + SHA1, {{IocType::Sha1, SHA1}}},
        {"a 32-digit run followed by an underscore", MD5 + "_x", {}},
        {"a 32-digit run followed by a letter", MD5 + "g", {}},
        {"a 33-digit run", MD5 + "a", {}},
        {"case is kept and both spellings count",
         MD5 + " D41D8CD98F00B204E9800998ECF8427E",
         {{IocType::Md5, MD5}, {IocType::Md5, "D41D8CD98F00B204E9800998ECF8427E"}}},
        {"pattern order, then text order",
         SHA256 + " " + MD5 + " 9.9.9.9 " + SHA1 + " 8.8.8.8",
         {{IocType::Ip, "9.9.9.9"},
          {IocType::Ip, "8.8.8.8"},
          {IocType::Md5, MD5},
          {IocType::Sha1, SHA1},
          {IocType::Sha256, SHA256}}},
        {"repeats are all reported", "4.4.4.4 4.4.4.4", {{IocType::Ip, "4.4.4.4"}, {IocType::Ip, "4.4.4.4"}}},
        {"lines with and without values, a line feed bounding each",
         "Version 2.4 of the tool.\n5.5.5.5\nnothing here\n" + MD5 + "\n6.6.6.6\r\n\nx7.7.7.7\n8.8.8.8.\n" + SHA1 + MD5,
         {{IocType::Ip, "5.5.5.5"}, {IocType::Ip, "6.6.6.6"}, {IocType::Ip, "8.8.8.8"}, {IocType::Md5, MD5}}},
        {"a point before a digit of another script", "ok.\n١.٢.٣.٤", {{IocType::Ip, "١.٢.٣.٤"}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ioc_scan::scan_article_iocs(c.text), c.hits);
    }
}

TEST(ArticleScan, AScanThatReusesTheLinesOfAnotherTextGivesTheSameHits)
{
    // The reference text mixes lines with values, an empty line, a line ending in \r, Han around
    // an address and the five-number case, so results held from it cover each kind.
    const std::string first = "Lead line 198.51.100.1 and " + MD5 + "\n198.51.100.2\n\n" + SHA256 +
                              "\n从203.0.113.9下载\n1.2.3.4.5\nrow\r\n10.0.0.1";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"the same text", first},
        {"its lines in another order, twice", "198.51.100.2\n" + SHA256 + "\n198.51.100.2\nrow\r"},
        {"lines it does not hold between those it does",
         "198.51.100.2\nnew 203.0.113.50\n" + SHA1 + " too\n10.0.0.1\nand 203.0.113.51"},
        {"values at the ends of lines it does not hold", "9.9.9.9\n8.8.8.8\n" + MD5 + "\n7.7.7.7"},
        {"a value glued to a line it holds", "198.51.100.2x\nx198.51.100.2\n198.51.100.2"},
        {"no line feed at all", "Only 203.0.113.60 and " + SHA256},
        {"blank lines and ends", "\n\n198.51.100.2\n\n"},
        {"empty", ""},
    };
    // scan on any other text must equal a fresh scan, whether that text's lines come from first,
    // are new, or have a value glued to a known line.
    const ioc_scan::ScannedText scanned(first);
    EXPECT_EQ(scanned.hits(), ioc_scan::scan_article_iocs(first));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scanned.scan(c.text), ioc_scan::scan_article_iocs(c.text));
    }
}

TEST(ArticleScan, TellsWhetherATextMayHoldAValue)
{
    // 31 hex digits is one short of the shortest hash length; 32 is enough.
    const std::string hex31(31, 'a');
    const std::string hex32(32, 'b');
    struct Case {
        std::string text;
        bool may_hold;
    };
    // The expected results follow two cues: a point directly before a digit, as in 2.5 or .9, and
    // a run of at least 32 hex characters, such as 100 a's. A point at the end, or runs of 31
    // broken by x, give false.
    const Case cases[] = {
        {"", false},
        {"no values here.", false},
        {"version 2.5", true},
        {"ends with a point.", false},
        {"1.", false},
        {".9", true},
        {"١٩٢.١٦٨", true}, // digits of another script begin past ASCII
        {hex31, false},
        {hex32, true},
        {"x" + hex31 + "x" + hex31 + "x", false},
        {"x" + hex31 + "X" + hex32, true},
        {hex31 + "g" + hex32, true},
        {"prefix " + hex32 + " suffix", true},
        {std::string(100, 'z') + hex32, true},
        {std::string(100, 'a') + "-", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ioc_scan::may_hold_article_ioc(c.text), c.may_hold);
    }
}

TEST(ArticleScan, LargeHostileTextEnds)
{
    std::string text;
    // 200000 copies of 255.255. make one 1.6 MB dotted run in which each address takes two copies,
    // giving 100000 hits. The 300000 a's that follow are too long for any hash, and the scan must
    // still end.
    for (int i = 0; i < 200000; ++i) {
        text += "255.255.";
    }
    text += std::string(300000, 'a');
    const auto hits = ioc_scan::scan_article_iocs(text);
    EXPECT_EQ(hits.size(), 100000u);
}

// Gives each test a temporary store holding one item row, which the tests address as item 1.
class ArticleIocsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(store.connection().exec("INSERT INTO items(source, source_url, item_url) VALUES ('s','f','u')"));
    }

    // Reads every stored indicator as a type and value pair, in id order.
    std::vector<std::pair<std::string, std::string>> rows()
    {
        SQLite::Statement query(store.connection().db(), "SELECT type, value FROM iocs ORDER BY id");
        std::vector<std::pair<std::string, std::string>> out;
        while (query.executeStep()) {
            out.emplace_back(query.getColumn(0).getString(), query.getColumn(1).getString());
        }
        return out;
    }

    testing::TempStore store;
};

TEST_F(ArticleIocsTest, StoresOneRowPerDistinctValueInPatternOrder)
{
    extract_article_iocs(store.connection(), 1,
                         SHA256 + " 5.5.5.5 " + MD5 + " 5.5.5.5 D41D8CD98F00B204E9800998ECF8427E 5.5.5.5",
                         "2024-05-01T10:20:30+00:00");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"ip", "5.5.5.5"}, {"md5", MD5}, {"md5", "D41D8CD98F00B204E9800998ECF8427E"}, {"sha256", SHA256}};
    EXPECT_EQ(rows(), expected);
    // New rows carry the item id and the given time as first_seen_at, with ingested_at left NULL.
    EXPECT_EQ(store.scalar("SELECT count(*) FROM iocs WHERE item_id=1 AND ingested_at IS NULL AND "
                           "first_seen_at='2024-05-01T10:20:30+00:00'"),
              4);

    // Found again later: the first row and its time stay.
    extract_article_iocs(store.connection(), 1, "5.5.5.5", "2030-01-01T00:00:00+00:00");
    // A value already stored for the item adds no row and leaves its first_seen_at alone.
    EXPECT_EQ(store.scalar("SELECT count(*) FROM iocs"), 4);
    EXPECT_EQ(store.text("SELECT first_seen_at FROM iocs WHERE value='5.5.5.5'"), "2024-05-01T10:20:30+00:00");
}

TEST_F(ArticleIocsTest, ARefusedRowStopsTheRowsWithTheStoresError)
{
    // Item 999 does not exist, so the foreign key refuses the first insert and its message becomes
    // the error.
    const auto unknown_item = extract_article_iocs(store.connection(), 999, "6.6.6.6", "t");
    ASSERT_FALSE(unknown_item);
    EXPECT_EQ(unknown_item.error().message, "FOREIGN KEY constraint failed");
    EXPECT_TRUE(rows().empty());

    // The rows before the refused one are written, for the caller's transaction to undo; none
    // after it is tried.
    ASSERT_TRUE(store.connection().exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON iocs WHEN NEW.value LIKE '7.%' "
                                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const auto refused = extract_article_iocs(store.connection(), 1, "1.0.0.1 7.0.0.1 1.0.0.2", "t");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "refused");
    ASSERT_EQ(refused.error().causes.size(), 1u);
    // The one cause must begin with the store's error code text, checked as a prefix by rfind at
    // 0.
    EXPECT_EQ(refused.error().causes[0].rfind("Error code 1811: ", 0), 0u) << refused.error().causes[0];
    const std::vector<std::pair<std::string, std::string>> expected{{"ip", "1.0.0.1"}};
    EXPECT_EQ(rows(), expected);
}

TEST_F(ArticleIocsTest, RunsInsideTheCallersTransaction)
{
    {
        // Rows written inside the transaction are visible on the same connection before any
        // commit.
        auto transaction = Transaction::begin(store.connection());
        ASSERT_TRUE(transaction);
        extract_article_iocs(store.connection(), 1, "6.6.6.6", "t");
        EXPECT_EQ(rows().size(), 1u);
    }
    // The transaction ends at the brace without a commit and the row is gone, so
    // extract_article_iocs committed nothing itself.
    EXPECT_TRUE(rows().empty());
}

} // namespace
} // namespace vorna::store
