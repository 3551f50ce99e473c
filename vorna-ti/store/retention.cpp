#include "store/retention.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/time.h"

namespace vorna::store {

namespace {

constexpr std::chrono::seconds JUNK_AGE{259200};
constexpr std::chrono::seconds DELETE_AGE{2592000};

/// The page cache of the run: 256 MiB (a negative size counts KiB).
constexpr std::int64_t LARGE_CACHE_KIB = -262144;
/// The log size, in pages, after which a commit copies the log back into the store file.
constexpr std::int64_t CHECKPOINT_PAGES = 65536;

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

// The rows that reference a deleted item without cascading go first, or the foreign keys
// would refuse the delete.
constexpr std::array<std::string_view, 4> DELETE_ITEM_SQL{
    "DELETE FROM iocs WHERE item_id=?1", "DELETE FROM item_tags WHERE item_id=?1",
    "DELETE FROM item_techniques WHERE item_id=?1", "DELETE FROM items WHERE id=?1"};

constexpr std::array<std::string_view, 12> STORE_TABLES{
    "iocs",          "items",           "tags",           "item_tags", "artifacts",    "twitter_checkpoints",
    "twitter_users", "item_techniques", "ioc_enrichment", "item_cves", "item_malware", "stix_objects"};

/// Sizes the batches so that each transaction takes about `target`: doubles after a quick
/// batch, halves after a slow one, within the limits.
class BatchSize {
public:
    explicit BatchSize(const RetentionPace& pace) : m_pace(pace), m_size(pace.first_batch) {}

    [[nodiscard]] std::int64_t size() const { return m_size; }

    void adjust(std::chrono::steady_clock::duration took)
    {
        if (took > m_pace.target_transaction && m_size > 1) {
            m_size /= 2;
        } else if (took * 2 < m_pace.target_transaction) {
            m_size = std::min(m_size * 2, m_pace.largest_batch);
        }
    }

private:
    const RetentionPace& m_pace;
    std::int64_t m_size;
};

/// Runs `batch` (which gives how many items it handled, at most the size asked for) in
/// transactions of its own until one handles fewer items than asked for. Between two full
/// batches the writer lock is left free for a moment, so that other writers get their turn.
template <typename Batch>
Status run_in_batches(StoreConnection& connection, const RetentionPace& pace, Batch&& batch)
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
        if (*handled < asked) {
            return {};
        }
        size.adjust(std::chrono::steady_clock::now() - started);
        if (pace.pause_between.count() > 0) {
            std::this_thread::sleep_for(pace.pause_between);
        }
    }
}

Status delete_old_items(StoreConnection& connection, const RetentionPace& pace, const std::string& cutoff)
{
    return run_in_batches(connection, pace, [&](std::int64_t limit) -> Result<std::int64_t> {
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
        for (const auto id : ids) {
            for (const auto sql : DELETE_ITEM_SQL) {
                auto& remove = connection.cached(std::string(sql));
                remove.bind(1, id);
                remove.exec();
            }
        }
        return static_cast<std::int64_t>(ids.size());
    });
}

Status mark_aging_items(StoreConnection& connection, const RetentionPace& pace, const std::string& cutoff)
{
    return run_in_batches(connection, pace, [&](std::int64_t limit) -> Result<std::int64_t> {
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
    // page cache keeps them at hand, and the log is copied back into the store file every few
    // hundred MiB rather than after each batch, which would write the same pages over and over.
    const ScopedPragma cache(connection, "cache_size", LARGE_CACHE_KIB);
    const ScopedPragma checkpoint(connection, "wal_autocheckpoint", CHECKPOINT_PAGES);
    // Deleting first spares marking the items that go anyway; the end state is the same.
    if (auto deleted = delete_old_items(connection, pace, delete_cutoff); !deleted) {
        return deleted;
    }
    return mark_aging_items(connection, pace, junk_cutoff);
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
