#include "store/retention.h"

#include <array>
#include <chrono>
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

/// The most copies of the log between two transactions, and the wait after a copy that found
/// another connection copying.
constexpr int COPY_ROUNDS = 8;
constexpr std::chrono::milliseconds BUSY_COPY_WAIT{20};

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

/// What one copy of the log found: the pages in the log and how many of them are in the store
/// file by then.
struct LogCopy {
    int pages = -1;
    int copied = -1;
};

/// The pages in the store's log after each commit of the run's connection, watched in place of
/// the automatic copy after commits (which the connection's checkpoint setting brings back).
class LogSize {
public:
    explicit LogSize(sqlite3* handle) : m_handle(handle) { sqlite3_wal_hook(handle, &LogSize::on_commit, this); }
    LogSize(const LogSize&) = delete;
    LogSize& operator=(const LogSize&) = delete;
    ~LogSize() { sqlite3_wal_hook(m_handle, nullptr, nullptr); }

    [[nodiscard]] std::int64_t pages() const { return m_pages; }

private:
    static int on_commit(void* context, sqlite3*, const char*, int pages)
    {
        static_cast<LogSize*>(context)->m_pages = pages;
        return SQLITE_OK;
    }

    sqlite3* m_handle;
    std::int64_t m_pages = 0;
};

/// Copies the store's log into the store file on the run's connection, between two transactions,
/// once the log holds `large_pages` or more. The copy is passive: it never takes the writer
/// lock, so other writers go on while it copies and syncs, and only the run waits for it. It
/// copies until one copy finds nothing to copy and no page added since the copy before it,
/// which copied all: then the log is all in the store file and no copy is under way, so the
/// next writer starts the log over. One complete copy is not enough: others may commit while
/// it syncs, and a writer that begins while a copy is under way or pages are left to copy
/// appends to the log. A reader still using an old part of the log keeps the copy from
/// finishing; then the rounds run out and the run goes on.
///
/// Measured at 1 000 000 items beside another writer, on a machine shared with other builds:
/// - A thread and connection of its own, copying during the run's next transaction, showed no
///   gain: the run took 142 to 179 s with it and 134 to 167 s without, and the other writer's
///   longest commit (with the copies its own connection makes after committing) was 1.46 and
///   1.73 s with it and 0.87 to 2.20 s without.
/// - Without the log starting over, the log file grew to 10 GiB; with it, it stays under 650 MiB.
/// - A checkpoint that starts the log over itself (RESTART) holds the writer lock while it
///   copies and syncs; with one every 512 MiB, and batches sized only after they overshot, the
///   run's longest transaction was 1.87 and 3.40 s in two runs, against 0.90 and 1.07 s now.
/// - A passive copy after every transaction, against one once the log holds 512 MiB, in the same
///   runs beside the same work with each phase in one transaction: with the disk busy with other
///   builds, 408 s (523 transactions, 25 over 1 s, longest 2.49 s) against 312 s (483, 5 over
///   1 s, longest 1.61 s), one transaction 92 s; on a quieter machine 103 s (125, none over 1 s)
///   against 118 s and 106 s (182 and 156, one over 1 s each, longest 1.13 and 1.31 s), one
///   transaction 62 s; on a machine at rest 94 s (135, longest 0.98 s) against 85 s (136,
///   longest 0.83 s, the other writer's longest wait for the lock 0.83 s), one transaction 67 s.
///   Each copy syncs the store file, which is slow while the disk is busy; the log file stayed
///   under 650 MiB either way (2.2 GiB in one transaction). Copying at 64 MiB instead of 512 MiB
///   took 107 s in that last run.
/// - Reading the store through a memory map (2 GiB), so that the pages each other writer's
///   commit drops from the run's cache come back without a copy, made no difference: 105 s
///   against 106 s.
/// - Where the many transactions lose against one, beside other work (load 6): 102 s against
///   56 s; in the deleting phase, 154 transactions, the steps took 53.5 s against 47.2 s: each
///   other writer's commit empties the run's page cache, so 2.85 million pages were read into
///   it against 1.33 million. The commits took 20.5 s against 3.0 s: nearly every deleted
///   indicator rewrites a page of its own in the type-and-value index, so each transaction
///   writes about 20 000 pages to the log, 2.5 million in all against 0.5 million; longer
///   transactions save few of them (2.38 million in 92 transactions of 800 ms against 2.49
///   million in 114 of 500 ms). Copies 6.4 s, pauses 14.9 s, waits for the lock 2.5 s. Five
///   busy processor loops beside the run slowed both alike (124 s against 67 s); a disk busy
///   writing and reading 4 GiB files slowed the run most: 273 s, 77 transactions over 1 s
///   (longest 3.05 s), commits 86.6 s, copies 30.5 s, first steps 32 s.
/// - Ending the pause as soon as another connection has committed (its data version looked at
///   every 2 ms, the pause as the upper bound) cut the pauses to 5 s, but the run then made
///   more and shorter transactions (140 to 178 against 113 to 160) and used more processor
///   time (60 to 84 s against 57 to 81 s). In the same runs, the early end against the fixed
///   pause: without load of our own 82, 93 and 85 s against 102, 87 and 84 s; with five busy
///   loops 110, 105 and 100 s against 75, 84 and 99 s; one transaction 50 to 64 s. It was not
///   kept.
/// - An aim of 800 ms for a transaction instead of 500 ms (with the early end of the pause and
///   five busy loops): 95 s, 97 transactions, 12 of them over 1 s, longest 1.90 s.
void copy_log(sqlite3* handle, const LogSize& log, std::int64_t large_pages)
{
    if (log.pages() < large_pages) {
        return;
    }
    std::optional<LogCopy> previous;
    for (int round = 0; round < COPY_ROUNDS; ++round) {
        LogCopy copy;
        const int copied =
            sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &copy.pages, &copy.copied);
        if (copied == SQLITE_BUSY) {
            // Another connection is copying: give it time to get on.
            previous.reset();
            std::this_thread::sleep_for(BUSY_COPY_WAIT);
            continue;
        }
        // The log started over since the last commit (or the store keeps none): nothing to wait for.
        if (copied != SQLITE_OK || copy.pages < large_pages) {
            return;
        }
        if (previous && copy.copied >= copy.pages && previous->copied >= previous->pages &&
            copy.pages == previous->pages) {
            return;
        }
        previous = copy;
    }
}

/// Runs `step` (which handles at most the number of items asked for and gives how many it
/// handled) in paced transactions of its own until a step handles fewer items than asked for,
/// copying the log between two of them once it has grown large.
template <typename Step>
Status run_in_transactions(StoreConnection& connection, const RetentionPace& pace, const LogSize& log, Step&& step)
{
    const TransactionPace transactions{pace.first_step, pace.largest_step, pace.target_transaction, pace.pause_between,
                                       pace.clock};
    return run_paced_transactions(connection, transactions, std::forward<Step>(step),
                                  [&] { copy_log(connection.db().getHandle(), log, pace.checkpoint_pages); });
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
    const LogSize log(connection.db().getHandle());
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
