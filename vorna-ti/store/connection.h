#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/error.h"

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace vorna::store {

/// The message of the store layer's own error for a lookup that found nothing.
inline constexpr std::string_view NO_ROWS_MESSAGE = "Query returned no rows";

/// How a connection waits for a store that another connection holds.
struct BusyWait {
    /// The longest wait during which the holder writes nothing to the store's files.
    std::chrono::milliseconds busy_time{5000};
    /// The clock that wait is measured by; empty means the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock{};
};

/// The wait of the connections opened from now on.
BusyWait busy_wait();

/// Sets the wait of the connections opened from now on (tests shorten it or bring a clock).
void set_busy_wait(BusyWait wait);

struct BusyWatch;
struct WriteTurn;

/// One SQLite connection to the store file: read-write, created when missing, URI names
/// allowed, no per-connection mutex, its files opened through `store_file_layer()`. A
/// statement that finds the store locked by another connection waits while that connection
/// keeps writing to the store's files, and fails with SQLite's busy error once the store has
/// been held for the busy time without a write; the error then names the process that holds
/// it where the system's lock table tells. A store that one wait of the process found so held
/// costs no other wait: while its files stay as they were, every later wait for it fails at
/// once with the same error. Once a watch has caught a stop signal (see
/// `stop_signals`), a wait ends at its next try with the busy error. Owned by whoever opened it
/// and never used by two threads at once.
class StoreConnection {
public:
    /// Opens `path` (an empty path opens a private temporary database). Errors carry SQLite's
    /// message, one cause "Error code {}: {}" and SQLite's extended code as their code.
    static Result<StoreConnection> open(const std::string& path);

    StoreConnection(StoreConnection&&) noexcept;
    StoreConnection& operator=(StoreConnection&&) noexcept;
    ~StoreConnection();

    /// The underlying SQLiteCpp database, for the statements of the store's callers.
    SQLite::Database& db() { return *m_db; }

    /// Runs one or more statements; the store's error when one fails.
    Status exec(std::string_view sql);

    /// As `exec`, for a script that may be run again from its start: one that SQLite refuses
    /// as busy without waiting (it does, when two programs set up a new store at once) runs
    /// again, for as long as the busy wait would have waited.
    Status exec_script(std::string_view sql);

    /// A prepared statement kept in a small per-connection cache (16 entries), reset and
    /// with its bindings cleared, ready to bind. Throws SQLite::Exception like SQLiteCpp.
    SQLite::Statement& cached(const std::string& sql);

    [[nodiscard]] std::int64_t last_insert_rowid() const;
    [[nodiscard]] int changes() const;

    /// The path this connection was opened on.
    [[nodiscard]] const std::string& path() const { return m_path; }

    /// From now on SQLite no longer copies the store's log into the store file at this
    /// connection's commits, inside its writer's turn: after a transaction begun in turn, the log
    /// is copied outside the turn while the next writer writes, and a transaction of this
    /// connection begins its turn only while the log is within `log_bound_pages()`, or once a
    /// copy has caught up with it, so that the next writer starts it over (see `begin_in_turn`).
    /// For connections that write many large transactions one after another.
    void copy_log_beside_writers();

private:
    StoreConnection(std::unique_ptr<SQLite::Database> db, std::string path);

    friend class Transaction;

    std::unique_ptr<BusyWatch> m_busy;
    bool m_copies_beside_writers = false;
    std::unique_ptr<SQLite::Database> m_db;
    std::string m_path;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> m_cache;
    std::deque<std::string> m_cache_order;
};

/// The log size, in pages, from which a writer that copies the log beside the writers copies it
/// after its commit (SQLite's own threshold for its copies at commits), or from the log's bound
/// when that is smaller.
inline constexpr std::int64_t LOG_COPY_PAGES = 1000;

/// The log size, in pages, from which the writers that copy the log beside the writers wait
/// before their turn until a copy has caught up with the log (256 MiB of 4 KiB pages): the log
/// grows past it by what the writer in turn adds, and starts over at the first writer after the
/// copy. A log that a reader pins is not held to it: the writers go on and the log grows until
/// the reader ends.
inline constexpr std::int64_t LOG_BOUND_PAGES = 65536;

/// The bound the writers of this process keep the log to (`LOG_BOUND_PAGES` unless set).
std::int64_t log_bound_pages();

/// Sets that bound (tests shrink it).
void set_log_bound_pages(std::int64_t pages);

/// What the writers of this process that copy the log beside the writers have done about the
/// log of one store.
struct LogPaceTally {
    /// Copies of the log run.
    std::int64_t copies = 0;
    /// Writers that waited before their turn for a copy to catch up, and of them those waiting now.
    std::int64_t waits = 0;
    int waiting = 0;
};

/// The tally for the store file at `db_path` (as SQLite names it: the absolute path).
LogPaceTally log_pace_tally(const std::string& db_path);

/// Sets what runs before each of those copies, on the thread that copies; empty for nothing
/// (tests hold copies back with it, as a slow disk would).
void set_log_copy_hook(std::function<void()> hook);

/// Once the log holds `large_pages` (`log_pages` being its size after the last commit), copies
/// it into the store file until the next writer can start it over: passively, so that other
/// writers go on meanwhile; a few rounds at most, so that a reader that keeps an old state of
/// the store open delays no writer for long.
void copy_store_log(StoreConnection& connection, std::int64_t log_pages, std::int64_t large_pages);

/// Runs the schema script on the connection (again, while the busy wait lasts, when SQLite
/// refuses it as busy); the store's error unchanged when it fails.
Status apply_schema(StoreConnection& connection);

/// Opens the store and runs the schema script on it.
Result<StoreConnection> open_store_with_schema(const std::string& path);

/// Converts a caught exception into the store's error: SQLite failures carry SQLite's
/// message, the cause "Error code {}: {}" (extended code, SQLite's description of it) and the
/// extended code as the error's code.
Error store_error(const std::exception& exception);

/// The store layer's own "Query returned no rows" error (no cause).
Error no_rows_error();

/// Runs `body` and turns a thrown SQLite or standard exception into the store's error; a
/// programming error (`std::logic_error` and its family) becomes an internal fault.
template <typename F>
auto guarded(F&& body) -> decltype(body())
{
    try {
        return body();
    } catch (const std::logic_error& exception) {
        return fail(internal_fault(exception.what()));
    } catch (const std::exception& exception) {
        return fail(store_error(exception));
    }
}

/// The process's turn to write one store file: held by one thread at a time, and again by the
/// thread that holds it.
class TurnGate {
public:
    void lock();
    void unlock();

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    int m_depth = 0;
};

/// A transaction that rolls back when it ends without a successful commit: on every error
/// path, a failed COMMIT included, the connection leaves the transaction.
class Transaction {
public:
    /// Begins with `begin_sql` ("BEGIN DEFERRED" by default): for a transaction that writes
    /// nothing of the store file (a staging database of its own, say). One that writes the store
    /// begins with `begin_in_turn`, so that it waits for the store as every writer does.
    static Result<Transaction> begin(StoreConnection& connection, std::string_view begin_sql = "BEGIN DEFERRED");

    /// Waits for this process's turn to write the connection's store file, then begins with
    /// "BEGIN IMMEDIATE"; the turn passes on when the transaction ends. The writers of one
    /// process that use this take turns instead of failing on each other's busy time, and the
    /// transaction reads what it writes against the store as it is now. On a connection that
    /// copies the log beside the writers, the turn is taken only while the log is within its
    /// bound; past it the writer waits outside the turn, copying the log itself unless another
    /// writer is copying it, until a copy has caught up (the next writer starts the log over),
    /// a reader keeps the rest of the log from the store file, or copies fail.
    static Result<Transaction> begin_in_turn(StoreConnection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    /// Commits with `commit_sql` ("COMMIT" by default); on failure rolls back and gives the error.
    Status commit(std::string_view commit_sql = "COMMIT");

private:
    explicit Transaction(StoreConnection& connection) : m_connection(&connection) {}
    void rollback() noexcept;
    /// After a commit in turn on a connection that copies the log beside the writers: copies a
    /// log grown past `LOG_COPY_PAGES` (or its bound), unless another writer of the process is
    /// copying it.
    void copy_log_after_turn();

    StoreConnection* m_connection;
    bool m_open = true;
    /// Held from before BEGIN until the transaction ends; empty outside a turn.
    std::unique_lock<TurnGate> m_turn;
    /// The turn of a connection that copies the log beside the writers; null otherwise.
    WriteTurn* m_paced = nullptr;
};

} // namespace vorna::store
