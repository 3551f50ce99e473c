#include "store/retention.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/time.h"
#include "store/paced_transactions.h"

namespace vorna::store {

namespace {

constexpr std::chrono::seconds JUNK_AGE{259200};
constexpr std::chrono::seconds DELETE_AGE{2592000};

/// The page cache of the run: 256 MiB (a negative size counts KiB).
constexpr std::int64_t LARGE_CACHE_KIB = -262144;

// Items with artifacts are kept: rule imports hang on a placeholder item that may have no
// publication time at all. The conditions are served by the time indexes of the schema.
const std::string OLD_ITEMS_CONDITION =
    "datetime(COALESCE(published_at, first_seen_at)) < datetime(?1)\n"
    "           AND NOT EXISTS (SELECT 1 FROM artifacts a WHERE a.item_id = items.id)";

const std::string OLD_ITEMS_BATCH_SQL = "SELECT id FROM items\n"
                                        "         WHERE " +
                                        OLD_ITEMS_CONDITION + "\n         LIMIT ?2";

const std::string MARK_JUNK_BATCH_SQL = "UPDATE items\n"
                                        "         SET is_junk=1\n"
                                        "         WHERE id IN (SELECT id FROM items\n"
                                        "         WHERE is_junk=0\n"
                                        "           AND " +
                                        OLD_ITEMS_CONDITION + "\n         LIMIT ?2)";

// A batch of old items goes with every row that hangs on them, the items last. The batch's ids
// come as one JSON array, so each table is cleared by one statement.
std::vector<std::string> delete_batch_sql()
{
    constexpr std::string_view DELETE_SQL = "DELETE FROM {} WHERE {} IN (SELECT value FROM json_each(?1))";
    std::vector<std::string> statements;
    statements.reserve(RETENTION_CHILD_TABLES.size() + 1);
    for (const auto table : RETENTION_CHILD_TABLES) {
        statements.push_back(fmt::format(DELETE_SQL, table, "item_id"));
    }
    statements.push_back(fmt::format(DELETE_SQL, "items", "id"));
    return statements;
}

constexpr std::array<std::string_view, 12> STORE_TABLES{
    "iocs",          "items",           "tags",           "item_tags", "artifacts",    "twitter_checkpoints",
    "twitter_users", "item_techniques", "ioc_enrichment", "item_cves", "item_malware", "stix_objects"};

/// The pages in the store's log after each commit of the run's connection, watched in place of
/// the automatic copy after commits (which the connection's checkpoint setting brings back).
class LogSize {
public:
    explicit LogSize(StoreConnection& connection) : m_handle(connection.db().getHandle())
    {
        sqlite3_wal_hook(m_handle, &LogSize::on_commit, this);
        const char* store_file = sqlite3_db_filename(m_handle, "main");
        auto page_size = guarded(
            [&]() -> Result<std::int64_t> { return connection.db().execAndGet("PRAGMA page_size").getInt64(); });
        // A store without a file of its own keeps its log in memory.
        if (store_file != nullptr && *store_file != '\0' && page_size) {
            m_store_file = store_file;
            m_log_file = sqlite3_filename_wal(store_file);
            m_frame_bytes = *page_size + WAL_FRAME_HEADER_BYTES;
        }
    }
    LogSize(const LogSize&) = delete;
    LogSize& operator=(const LogSize&) = delete;
    ~LogSize() { sqlite3_wal_hook(m_handle, nullptr, nullptr); }

    [[nodiscard]] std::int64_t pages() const { return m_pages; }

    /// The log size, in pages, at which the log is copied: the pace's, or less when the log
    /// would then take more than its share of the room left for it on its filesystem (the free
    /// room there and the log file's own size, which a log that starts over writes again).
    [[nodiscard]] std::int64_t copy_at(const RetentionPace& pace) const
    {
        if (m_frame_bytes == 0 || pace.room_share <= 0) {
            return pace.checkpoint_pages;
        }
        std::error_code failed;
        const auto space = std::filesystem::space(m_store_file, failed);
        if (failed) {
            return pace.checkpoint_pages;
        }
        std::error_code no_log;
        const auto log_bytes = std::filesystem::file_size(m_log_file, no_log);
        const double room = static_cast<double>(space.available) + (no_log ? 0.0 : static_cast<double>(log_bytes));
        const auto pages = static_cast<std::int64_t>(room * pace.room_share / static_cast<double>(m_frame_bytes));
        return std::min(pace.checkpoint_pages, pages);
    }

private:
    /// Each page in the log is preceded by a header of this size.
    static constexpr std::int64_t WAL_FRAME_HEADER_BYTES = 24;

    static int on_commit(void* context, sqlite3*, const char*, int pages)
    {
        static_cast<LogSize*>(context)->m_pages = pages;
        return SQLITE_OK;
    }

    sqlite3* m_handle;
    std::int64_t m_pages = 0;
    std::filesystem::path m_store_file;
    std::filesystem::path m_log_file;
    std::int64_t m_frame_bytes = 0;
};

/// Runs `step` (which handles at most the number of items asked for and gives how many it
/// handled) in paced transactions of its own until a step handles fewer items than asked for,
/// copying the log between two of them once it has grown large.
template <typename Step>
Status run_in_transactions(StoreConnection& connection, const RetentionPace& pace, const LogSize& log, Step&& step)
{
    // The log is copied into the store file between two transactions once it is large or takes
    // a large share of the room left; after a transaction that found no room, copied whole.
    return run_paced_transactions(connection, pace.transactions, std::forward<Step>(step),
                                  {.between = [&] { copy_store_log(connection, log.pages(), log.copy_at(pace)); },
                                   .make_room = [&] { copy_store_log(connection, log.pages(), 0); }});
}

Status delete_old_items(StoreConnection& connection, const RetentionPace& pace, const LogSize& log,
                        const std::string& cutoff)
{
    const std::vector<std::string> delete_batch = delete_batch_sql();
    return run_in_transactions(connection, pace, log, [&](std::int64_t limit) -> Result<std::int64_t> {
        std::vector<std::int64_t> ids;
        {
            auto& select = connection.cached(OLD_ITEMS_BATCH_SQL);
            select.bind(1, cutoff);
            select.bind(2, limit);
            while (select.executeStep()) {
                ids.push_back(select.getColumn(0).getInt64());
            }
            select.reset();
        }
        if (ids.empty()) {
            return std::int64_t{0};
        }
        std::string batch = "[";
        for (const auto id : ids) {
            batch += std::to_string(id);
            batch += ',';
        }
        batch.back() = ']';
        for (const auto& sql : delete_batch) {
            auto& statement = connection.cached(sql);
            statement.bind(1, batch);
            statement.exec();
        }
        return static_cast<std::int64_t>(ids.size());
    });
}

Status mark_aging_items(StoreConnection& connection, const RetentionPace& pace, const LogSize& log,
                        const std::string& cutoff)
{
    return run_in_transactions(connection, pace, log, [&](std::int64_t limit) -> Result<std::int64_t> {
        auto& update = connection.cached(MARK_JUNK_BATCH_SQL);
        update.bind(1, cutoff);
        update.bind(2, limit);
        return static_cast<std::int64_t>(update.exec());
    });
}

/// Sets a connection setting (a pragma) while it lives and gives the old value back after.
class ScopedPragma {
public:
    ScopedPragma(StoreConnection& connection, std::string name, std::int64_t value)
        : m_connection(connection), m_name(std::move(name))
    {
        m_saved = guarded([&]() -> Result<std::int64_t> {
            SQLite::Statement query(connection.db(), "PRAGMA " + m_name);
            if (!query.executeStep()) {
                return fail(no_rows_error());
            }
            return query.getColumn(0).getInt64();
        });
        if (m_saved) {
            (void)connection.exec("PRAGMA " + m_name + "=" + std::to_string(value));
        }
    }
    ScopedPragma(const ScopedPragma&) = delete;
    ScopedPragma& operator=(const ScopedPragma&) = delete;
    ~ScopedPragma()
    {
        if (m_saved) {
            (void)m_connection.exec("PRAGMA " + m_name + "=" + std::to_string(*m_saved));
        }
    }

private:
    StoreConnection& m_connection;
    std::string m_name;
    Result<std::int64_t> m_saved;
};

} // namespace

Status apply_retention(StoreConnection& connection, const RetentionPace& pace)
{
    const Instant now = now_utc();
    const std::string junk_cutoff = format_rfc3339(now - JUNK_AGE);
    const std::string delete_cutoff = format_rfc3339(now - DELETE_AGE);

    // The indicator indexes that the deletes touch are visited in no useful order: a large
    // page cache keeps them at hand. The log is copied into the store file between the
    // transactions rather than by each commit, so that a copy that finds another connection
    // copying does not stop there.
    const ScopedPragma cache(connection, "cache_size", LARGE_CACHE_KIB);
    const ScopedPragma checkpoint(connection, "wal_autocheckpoint", 0);
    // Each step clears every row that references its items in the same transaction, and items
    // with artifacts are never chosen, so the foreign keys hold at every commit; checking them
    // would look every item up in each child table once more, a third of the run's time.
    const ScopedPragma foreign_keys(connection, "foreign_keys", 0);
    // Watches the log in place of the automatic copy, and ends before the setting comes back.
    const LogSize log(connection);
    // A log that took the disk's last byte would leave its index no room to grow, which fails
    // every later write and, after a kill, every opening of the store until room is made.
    const LogRoomReserve reserve(connection, pace.log_reserve_bytes);
    // Deleting first spares marking the items that go anyway; the end state is the same.
    if (auto deleted = delete_old_items(connection, pace, log, delete_cutoff); !deleted) {
        return deleted;
    }
    return mark_aging_items(connection, pace, log, junk_cutoff);
}

Status reset_store(StoreConnection& connection)
{
    if (auto off = connection.exec("PRAGMA foreign_keys=OFF;"); !off) {
        return off;
    }
    const auto dropped = [&]() -> Status {
        auto transaction = Transaction::begin_in_turn(connection);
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
