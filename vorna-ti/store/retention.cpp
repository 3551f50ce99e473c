#include "store/retention.h"

#include <array>
#include <chrono>
#include <string_view>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/time.h"

namespace vorna::store {

namespace {

constexpr std::chrono::seconds JUNK_AGE{259200};
constexpr std::chrono::seconds DELETE_AGE{2592000};

// Items with artifacts are kept: rule imports hang on a placeholder item that may have no
// publication time at all.
const std::string MARK_JUNK_SQL = "UPDATE items\n"
                                  "         SET is_junk=1\n"
                                  "         WHERE is_junk=0\n"
                                  "           AND datetime(COALESCE(published_at, first_seen_at)) < datetime(?1)\n"
                                  "           AND NOT EXISTS (SELECT 1 FROM artifacts a WHERE a.item_id = items.id)";

// The rows that reference a deleted item without cascading go first, or the foreign keys
// would refuse the delete.
constexpr std::array<std::string_view, 3> DEPENDENT_TABLES{"iocs", "item_tags", "item_techniques"};

const std::string OLD_ITEMS_CONDITION =
    "datetime(COALESCE(published_at, first_seen_at)) < datetime(?1)\n"
    "           AND NOT EXISTS (SELECT 1 FROM artifacts a WHERE a.item_id = items.id)";

const std::string DELETE_ITEMS_SQL = "DELETE FROM items\n         WHERE " + OLD_ITEMS_CONDITION;

constexpr std::array<std::string_view, 12> STORE_TABLES{
    "iocs",          "items",           "tags",           "item_tags", "artifacts",    "twitter_checkpoints",
    "twitter_users", "item_techniques", "ioc_enrichment", "item_cves", "item_malware", "stix_objects"};

std::string delete_dependents_sql(std::string_view table)
{
    return "DELETE FROM " + std::string(table) + " WHERE item_id IN (SELECT id FROM items\n         WHERE " +
           OLD_ITEMS_CONDITION + ")";
}

Status run_with_cutoff(StoreConnection& connection, const std::string& sql, const std::string& cutoff)
{
    return guarded([&]() -> Status {
        SQLite::Statement statement(connection.db(), sql);
        statement.bind(1, cutoff);
        statement.exec();
        return {};
    });
}

} // namespace

Status apply_retention(StoreConnection& connection)
{
    const Instant now = now_utc();
    const std::string junk_cutoff = format_rfc3339(now - JUNK_AGE);
    const std::string delete_cutoff = format_rfc3339(now - DELETE_AGE);

    auto transaction = Transaction::begin(connection, "BEGIN;");
    if (!transaction) {
        return fail(transaction.error());
    }
    if (auto marked = run_with_cutoff(connection, MARK_JUNK_SQL, junk_cutoff); !marked) {
        return marked;
    }
    for (const auto table : DEPENDENT_TABLES) {
        if (auto removed = run_with_cutoff(connection, delete_dependents_sql(table), delete_cutoff); !removed) {
            return removed;
        }
    }
    if (auto deleted = run_with_cutoff(connection, DELETE_ITEMS_SQL, delete_cutoff); !deleted) {
        return deleted;
    }
    return transaction->commit("COMMIT;");
}

Status reset_store(StoreConnection& connection)
{
    if (auto off = connection.exec("PRAGMA foreign_keys=OFF;"); !off) {
        return off;
    }
    const auto dropped = [&]() -> Status {
        auto transaction = Transaction::begin(connection, "BEGIN;");
        if (!transaction) {
            return fail(transaction.error());
        }
        for (const auto table : STORE_TABLES) {
            if (auto drop = connection.exec("DROP TABLE IF EXISTS " + std::string(table) + ";"); !drop) {
                return drop;
            }
        }
        if (auto committed = transaction->commit("COMMIT;"); !committed) {
            return committed;
        }
        return connection.exec("VACUUM;");
    }();
    // Enforcement comes back whatever happened, so the connection never stays without it.
    const auto on = connection.exec("PRAGMA foreign_keys=ON;");
    if (!dropped) {
        return dropped;
    }
    return on;
}

} // namespace vorna::store
