#include "exchange/stats.h"

#include <chrono>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "platform/time.h"
#include "support/temp_store.h"

namespace vorna::exchange {
namespace {

class StatsTest : public ::testing::Test {
protected:
    /// Adds an item first seen `age` ago (or with a NULL first-seen time) and its indicators.
    std::int64_t add_item(const std::string& url, std::optional<std::chrono::hours> age, bool junk,
                          const std::vector<std::pair<std::string, std::string>>& iocs = {})
    {
        SQLite::Statement insert(m_store.connection().db(),
                                 "INSERT INTO items(source, source_url, item_url, first_seen_at, published_at, is_junk) "
                                 "VALUES ('s', 'https://feed.example/', ?1, ?2, '2001-01-01T00:00:00+00:00', ?3)");
        insert.bind(1, url);
        if (age) {
            insert.bind(2, format_rfc3339(now_utc() - *age));
        } else {
            insert.bind(2);
        }
        insert.bind(3, junk ? 1 : 0);
        insert.exec();
        const auto id = m_store.connection().last_insert_rowid();
        for (const auto& [type, value] : iocs) {
            SQLite::Statement ioc(m_store.connection().db(), "INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES (?1, ?2, ?3, ?4)");
            ioc.bind(1, id);
            ioc.bind(2, type);
            ioc.bind(3, value);
            ioc.bind(4, format_rfc3339(now_utc()));
            ioc.exec();
        }
        return id;
    }

    std::string report(std::int64_t days, bool include_junk)
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto status = print_ti_stats(m_store.connection(), days, include_junk);
        auto out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(status) << (status ? "" : status.error().message);
        return out;
    }

    testing::TempStore m_store;
};

TEST_F(StatsTest, EmptyStoreGivesZeroCountsAndNoTypeLines)
{
    EXPECT_EQ(report(14, false), "[+] TI Stats (last 14 days, by ingestion time)\n"
                                 " - Articles ingested: 0\n"
                                 " - IOCs (from ingested articles): 0\n");
}

TEST_F(StatsTest, CountsByIngestionTimeWithTypesMostFrequentFirst)
{
    using std::chrono::hours;
    add_item("https://a.example/1", hours(1), false, {{"ip", "1.2.3.4"}, {"md5", std::string(32, 'a')}, {"md5", std::string(32, 'b')}});
    add_item("https://a.example/2", hours(30), false, {{"md5", std::string(32, 'c')}});
    add_item("https://a.example/3", hours(2), false); // no indicators: counts as an article only
    add_item("https://a.example/old", hours(20 * 24), false, {{"sha1", std::string(40, 'd')}});
    add_item("https://a.example/null", std::nullopt, false, {{"sha1", std::string(40, 'e')}});
    add_item("https://a.example/junk", hours(3), true, {{"sha256", std::string(64, 'f')}});

    EXPECT_EQ(report(14, false), "[+] TI Stats (last 14 days, by ingestion time)\n"
                                 " - Articles ingested: 3\n"
                                 " - IOCs (from ingested articles): 4\n"
                                 "    \u2022 md5: 3\n"
                                 "    \u2022 ip: 1\n");
    const auto with_junk = report(14, true);
    EXPECT_NE(with_junk.find(" - Articles ingested: 4\n"), std::string::npos);
    EXPECT_NE(with_junk.find(" - IOCs (from ingested articles): 5\n"), std::string::npos);
    EXPECT_NE(with_junk.find("    \u2022 sha256: 1\n"), std::string::npos);
    // A one-day window keeps the two recent items only.
    EXPECT_EQ(report(1, false), "[+] TI Stats (last 1 days, by ingestion time)\n"
                                " - Articles ingested: 2\n"
                                " - IOCs (from ingested articles): 3\n"
                                "    \u2022 md5: 2\n"
                                "    \u2022 ip: 1\n");
}

TEST_F(StatsTest, StoreFailurePrintsNothing)
{
    ASSERT_TRUE(m_store.connection().exec("DROP TABLE iocs"));
    ::testing::internal::CaptureStdout();
    auto status = print_ti_stats(m_store.connection(), 14, false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message.find("no such table"), std::string::npos);
}

} // namespace
} // namespace vorna::exchange
