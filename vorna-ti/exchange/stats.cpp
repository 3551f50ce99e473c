#include "exchange/stats.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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
    // The indicators of the window's items are counted here rather than grouped by SQLite,
    // which would sort every one of them first; the items come from the time index.
    const std::string ioc_sql = fmt::format("SELECT i.type\n"
                                            "FROM iocs i\n"
                                            "JOIN items it ON i.item_id = it.id\n"
                                            "WHERE datetime(it.first_seen_at) >= {}\n"
                                            "{}",
                                            window, include_junk ? "" : "AND it.is_junk=0");

    return store::guarded([&]() -> Status {
        std::int64_t articles = 0;
        {
            SQLite::Statement statement(connection.db(), article_sql);
            if (statement.executeStep()) {
                articles = statement.getColumn(0).getInt64();
            }
        }
        // Equal counts come in descending byte order of their types, as SQLite's sort gave
        // them after grouping: the rows go in reversed and the sort is stable.
        std::map<std::string, std::int64_t, std::less<>> counts;
        std::int64_t total = 0;
        {
            SQLite::Statement statement(connection.db(), ioc_sql);
            while (statement.executeStep()) {
                const SQLite::Column type = statement.getColumn(0);
                const std::string_view word(type.getText(), static_cast<std::size_t>(type.getBytes()));
                auto found = counts.find(word);
                if (found == counts.end()) {
                    found = counts.emplace(std::string(word), 0).first;
                }
                ++found->second;
                ++total;
            }
        }
        std::vector<std::pair<std::string, std::int64_t>> rows(counts.rbegin(), counts.rend());
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& left, const auto& right) { return left.second > right.second; });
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
