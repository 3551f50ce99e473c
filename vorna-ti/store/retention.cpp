#include "store/retention.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/time.h"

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

/// Sizes the batches so that each transaction takes about `target`: the next size is the
/// last one scaled by how far its time was from the target, at most halved or doubled at a
/// step and kept within the limits.
class BatchSize {
public:
    explicit BatchSize(const RetentionPace& pace) : m_pace(pace), m_size(pace.first_batch) {}

    [[nodiscard]] std::int64_t size() const { return m_size; }

    void adjust(std::chrono::steady_clock::duration took)
    {
        const double target = std::chrono::duration<double>(m_pace.target_transaction).count();
        const double seconds = std::chrono::duration<double>(took).count();
        const double factor = seconds > 0 ? std::clamp(target / seconds, 0.5, 2.0) : 2.0;
        const auto scaled = static_cast<std::int64_t>(static_cast<double>(m_size) * factor);
        m_size = std::clamp<std::int64_t>(scaled, 1, std::max<std::int64_t>(m_pace.largest_batch, 1));
    }

private:
    const RetentionPace& m_pace;
    std::int64_t m_size;
};

/// Copies the store's log into the store file on a connection and thread of its own while the
/// run goes on, so that the copy, and the disk syncs it waits for, overlap the next batch
/// instead of lengthening the pause between two batches. Each `wake` asks for one more copy of
/// whatever the log holds by then. A store without a file of its own (a private temporary
/// one) has no log to copy, and then nothing runs.
class LogCopier {
public:
    explicit LogCopier(StoreConnection& connection)
    {
        const char* file = sqlite3_db_filename(connection.db().getHandle(), "main");
        if (file == nullptr || *file == '\0') {
            return;
        }
        sqlite3* handle = nullptr;
        const int opened = sqlite3_open_v2(file, &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        m_handle.reset(handle);
        // A first read tells the new connection that the store keeps a log.
        if (opened != SQLITE_OK ||
            sqlite3_exec(handle, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
            m_handle.reset();
            return;
        }
        try {
            m_thread = std::jthread([this](const std::stop_token& stop) { run(stop); });
        } catch (const std::system_error&) {
            // No thread to spare: the run copies the log between its batches as before.
            m_handle.reset();
        }
    }
    LogCopier(const LogCopier&) = delete;
    LogCopier& operator=(const LogCopier&) = delete;
    ~LogCopier()
    {
        if (m_thread.joinable()) {
            m_thread.request_stop();
            m_thread.join();
        }
    }

    void wake()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_wanted = true;
        }
        m_wakeup.notify_one();
    }

private:
    struct Close {
        void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
    };

    void run(const std::stop_token& stop)
    {
        std::unique_lock lock(m_mutex);
        while (m_wakeup.wait(lock, stop, [&] { return m_wanted; })) {
            m_wanted = false;
            lock.unlock();
            // A copy that finds the log busy (the run's own copy under way) just ends.
            (void)sqlite3_wal_checkpoint_v2(m_handle.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
        }
    }

    std::unique_ptr<sqlite3, Close> m_handle;
    std::mutex m_mutex;
    std::condition_variable_any m_wakeup;
    bool m_wanted = false;
    std::jthread m_thread;
};

/// Counts the pages in the store's log after each commit of a connection, in place of the
/// automatic copy into the store file, so that the copy can be made while no transaction of
/// the run is open. The automatic copy comes back when the connection's checkpoint setting
/// is given back.
class LogWatch {
public:
    explicit LogWatch(StoreConnection& connection) : m_handle(connection.db().getHandle()), m_copier(connection)
    {
        auto timeout = guarded([&]() -> Result<int> {
            SQLite::Statement query(connection.db(), "PRAGMA busy_timeout");
            if (!query.executeStep()) {
                return fail(no_rows_error());
            }
            return query.getColumn(0).getInt();
        });
        if (timeout) {
            m_busy_timeout_ms = *timeout;
        }
        sqlite3_wal_hook(m_handle, &LogWatch::on_commit, this);
    }
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;
    ~LogWatch() { sqlite3_wal_hook(m_handle, nullptr, nullptr); }

    /// Once the log holds `pages` or more, copies it into the store file without waiting for
    /// anyone (pages rewritten by several batches are copied once), then has the log start
    /// again from its beginning if no one is using it at that moment. Without the restart,
    /// another writer committing between the batches keeps the copy from ever catching up,
    /// and the log file grows by every page the run writes.
    void checkpoint_if_over(std::int64_t pages)
    {
        m_copier.wake();
        if (m_pages < pages) {
            return;
        }
        (void)sqlite3_wal_checkpoint_v2(m_handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        m_pages = 0;
        if (!m_busy_timeout_ms) {
            return;
        }
        // A restart waits for the writer lock and for readers through the busy handler while
        // holding that lock; without a handler it gives up at once and stays a plain copy.
        sqlite3_busy_timeout(m_handle, 0);
        (void)sqlite3_wal_checkpoint_v2(m_handle, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
        sqlite3_busy_timeout(m_handle, *m_busy_timeout_ms);
    }

private:
    static int on_commit(void* context, sqlite3*, const char*, int pages)
    {
        static_cast<LogWatch*>(context)->m_pages = pages;
        return SQLITE_OK;
    }

    sqlite3* m_handle;
    std::optional<int> m_busy_timeout_ms;
    std::int64_t m_pages = 0;
    LogCopier m_copier;
};

/// Runs `batch` (which gives how many items it handled, at most the size asked for) in
/// transactions of its own until one handles fewer items than asked for. Between two full
/// batches the writer lock is left free for a moment, so that other writers get their turn;
/// the log is copied into the store file in that moment when it has grown large.
template <typename Batch>
Status run_in_batches(StoreConnection& connection, const RetentionPace& pace, LogWatch& log, Batch&& batch)
{
    BatchSize size(pace);
    while (true) {
        const auto started = std::chrono::steady_clock::now();
        // The write lock is taken at once: a read that later turns into a write can fail
        // without waiting when another writer committed in between.
        auto transaction = Transaction::begin(connection, "BEGIN IMMEDIATE");
        if (!transaction) {
            return fail(transaction.error());
        }
        const std::int64_t asked = size.size();
        auto handled = guarded([&]() -> Result<std::int64_t> { return batch(asked); });
        if (!handled) {
            return fail(handled.error());
        }
        if (auto committed = transaction->commit(); !committed) {
            return committed;
        }
        const auto ended = std::chrono::steady_clock::now();
        if (*handled < asked) {
            return {};
        }
        size.adjust(ended - started);
        log.checkpoint_if_over(pace.checkpoint_pages);
        const auto paused = std::chrono::steady_clock::now() - ended;
        if (paused < pace.pause_between) {
            std::this_thread::sleep_for(pace.pause_between - paused);
        }
    }
}

Status delete_old_items(StoreConnection& connection, const RetentionPace& pace, LogWatch& log,
                        const std::string& cutoff)
{
    const std::vector<std::string> delete_batch = delete_batch_sql();
    return run_in_batches(connection, pace, log, [&](std::int64_t limit) -> Result<std::int64_t> {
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

Status mark_aging_items(StoreConnection& connection, const RetentionPace& pace, LogWatch& log,
                        const std::string& cutoff)
{
    return run_in_batches(connection, pace, log, [&](std::int64_t limit) -> Result<std::int64_t> {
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
    // page cache keeps them at hand. The log is copied into the store file outside the
    // transactions rather than inside each commit, so no copy lengthens a transaction: by the
    // run's own copying connection after each batch, and between batches whenever the log has
    // grown by a few hundred MiB, when it also starts over.
    const ScopedPragma cache(connection, "cache_size", LARGE_CACHE_KIB);
    const ScopedPragma checkpoint(connection, "wal_autocheckpoint", 0);
    // Each batch clears every row that references its items in the same transaction, and items
    // with artifacts are never chosen, so the foreign keys hold at every commit; checking them
    // would look every item up in each child table once more, a third of the run's time.
    const ScopedPragma foreign_keys(connection, "foreign_keys", 0);
    LogWatch log(connection);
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
