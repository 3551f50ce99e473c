// The viewer's child runs against the real console program in a private sandbox.
#include <gtest/gtest.h>

#include "core/ingest.h"
#include "store/connection.h"
#include "support/cli_runner.h"
#include "scoped_env.h"

namespace vorna::ui {
namespace {

TEST(ConsoleProgram, StatisticsOfAStoreNotNamedTiDbComeFromThatStore)
{
    vorna::testing::CliSandbox sandbox;
    sandbox.write_default_config();
    // The store is deliberately not called ti.db. A child that ignored VORNA_TI_DB and made its
    // own store would leave a ti.db in the work folder, which the last check catches.
    const auto store = sandbox.work_dir() / "intel.db";
    {
        auto connection = store::open_store_with_schema(store.string());
        ASSERT_TRUE(connection.has_value());
        // The item is published now, so it falls inside the statistics window of the last 14 days.
        connection->exec("INSERT INTO items(id, source, source_url, item_url, published_at) "
                         "VALUES (1, 'news.example', 'https://news.example', 'https://news.example/1', datetime('now'))");
    }
    testing::ScopedEnv env;
    // Clearing the sandbox's listed variables first keeps the developer's own settings from
    // reaching the child; only the four variables set below are then added.
    for (const auto& name : vorna::testing::cleared_variables()) {
        env.unset(name);
    }
    env.set("HOME", sandbox.home_dir().string());
    env.set("XDG_CONFIG_HOME", (sandbox.home_dir() / ".config").string());
    env.set("VORNA_TI_CLI", sandbox.program().string());
    env.set("VORNA_TI_DB", store.string());

    // The window store passed here does not exist, so a report can only come from the store that
    // VORNA_TI_DB names.
    const auto report = run_cli_stats(14, false, "window-store-not-used.db");

    ASSERT_TRUE(report.has_value()) << report.error().message;
    EXPECT_FALSE(report->empty());
    EXPECT_FALSE(std::filesystem::exists(sandbox.work_dir() / "ti.db")) << "the child opened another store";
}

} // namespace
} // namespace vorna::ui
