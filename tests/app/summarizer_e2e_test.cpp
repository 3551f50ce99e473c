// End-to-end runs of `summarize-batch` and `summarize-one` through the built program.

#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "store/connection.h"
#include "support/cli_runner.h"

namespace vorna::testing {
namespace {

const std::string ARTICLE =
    "Researchers observed a new phishing campaign that targets finance teams across Europe this week. "
    "The attackers send invoices that carry a malicious macro and a link to a credential harvesting page. "
    "Once opened, the document downloads a loader that installs a remote access tool on the host. "
    "The operators then move laterally with stolen credentials and deploy ransomware within two days. "
    "Defenders should block the listed domains, reset exposed passwords and review macro policies. "
    "The campaign reuses infrastructure seen in earlier operations by the same financially motivated group.";

class SummaryRun : public ::testing::Test {
protected:
    void SetUp() override { sandbox.write_default_config(); }

    store::StoreConnection connect()
    {
        auto connection = store::open_store_with_schema((sandbox.work_dir() / "ti.db").string());
        if (!connection) {
            throw std::runtime_error(connection.error().message);
        }
        return std::move(*connection);
    }

    std::int64_t seed(const std::string& url, const std::string& title, const std::string& content)
    {
        auto connection = connect();
        SQLite::Statement insert(connection.db(), "INSERT INTO items(source, source_url, item_url, title, content) "
                                                  "VALUES ('Example', 'https://example.org/feed', ?1, ?2, ?3)");
        insert.bind(1, url);
        insert.bind(2, title);
        insert.bind(3, content);
        insert.exec();
        return connection.last_insert_rowid();
    }

    std::string summary_of(std::int64_t id)
    {
        auto connection = connect();
        SQLite::Statement query(connection.db(), "SELECT IFNULL(summary, '<null>') FROM items WHERE id = ?1");
        query.bind(1, id);
        query.executeStep();
        return query.getColumn(0).getString();
    }

    CliSandbox sandbox;
};

TEST_F(SummaryRun, BatchCountsTheItemsItUpdatedAndStoresOnlyUsableSummaries)
{
    const auto first = seed("https://example.org/a", "Phishing campaign", ARTICLE);
    const auto second = seed("https://example.org/b", "Another report", ARTICLE + " A second item of the run.");
    const auto too_short = seed("https://example.org/c", "Short", "Tiny text.");
    const auto empty = seed("https://example.org/d", "Empty", "");

    auto run = sandbox.run({"summarize-batch"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[summaries] updated 2 items\n");
    EXPECT_GE(summary_of(first).size(), 40u);
    EXPECT_GE(summary_of(second).size(), 40u);
    EXPECT_EQ(summary_of(too_short), "<null>");
    EXPECT_EQ(summary_of(empty), "<null>");

    // Items that already have a summary are not picked again.
    run = sandbox.run({"summarize-batch"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[summaries] updated 0 items\n");
}

TEST_F(SummaryRun, OneItemByIdAndAnAbsentId)
{
    const auto id = seed("https://example.org/a", "Phishing campaign", ARTICLE);

    auto run = sandbox.run({"summarize-one", std::to_string(id)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[summaries] item " + std::to_string(id) + " summarized.\n");
    EXPECT_NE(summary_of(id), "<null>");

    run = sandbox.run({"summarize-one", "999"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: no item with id 999\n");
    auto connection = connect();
    SQLite::Statement count(connection.db(), "SELECT COUNT(*) FROM items WHERE summary IS NOT NULL");
    count.executeStep();
    EXPECT_EQ(count.getColumn(0).getInt64(), 1);
}

} // namespace
} // namespace vorna::testing
