#include "exchange/stats.h"

#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "platform/console.h"

namespace vorna::exchange {

Status print_ti_stats(store::StoreConnection& connection, std::int64_t days, bool include_junk)
{
    // Only the integer day count and the fixed junk clauses are written into the SQL text.
    const std::string window = fmt::format("datetime('now', '-{} days')", days);
    const std::string article_sql = fmt::format("SELECT COUNT(*) FROM items\n"
                                                "WHERE datetime(first_seen_at) >= {}\n"
                                                "{}",
                                                window, include_junk ? "" : "AND is_junk=0");
    const std::string ioc_sql = fmt::format("SELECT i.type, COUNT(*)\n"
                                            "FROM iocs i\n"
                                            "JOIN items it ON i.item_id = it.id\n"
                                            "WHERE datetime(it.first_seen_at) >= {}\n"
                                            "{}\n"
                                            "GROUP BY i.type\n"
                                            "ORDER BY COUNT(*) DESC",
                                            window, include_junk ? "" : "AND it.is_junk=0");

    return store::guarded([&]() -> Status {
        std::int64_t articles = 0;
        {
            SQLite::Statement statement(connection.db(), article_sql);
            if (statement.executeStep()) {
                articles = statement.getColumn(0).getInt64();
            }
        }
        std::vector<std::pair<std::string, std::int64_t>> rows;
        std::int64_t total = 0;
        {
            SQLite::Statement statement(connection.db(), ioc_sql);
            while (statement.executeStep()) {
                auto count = statement.getColumn(1).getInt64();
                total += count;
                rows.emplace_back(statement.getColumn(0).getString(), count);
            }
        }
        std::string report = fmt::format("[+] TI Stats (last {} days, by ingestion time)\n", days);
        report += fmt::format(" - Articles ingested: {}\n", articles);
        report += fmt::format(" - IOCs (from ingested articles): {}\n", total);
        for (const auto& [type, count] : rows) {
            report += fmt::format("    \u2022 {}: {}\n", type, count);
        }
        console::out_raw(report);
        return {};
    });
}

} // namespace vorna::exchange
