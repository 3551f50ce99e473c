#include "store/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/console.h"
#include "platform/stop_signals.h"
#include "platform/terminal_text.h"
#include "store/log_room.h"
#include "store/schema.h"

namespace vorna::store {

namespace {

constexpr std::size_t STATEMENT_CACHE_SIZE = 16;
constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

/// The pauses between two tries at a locked store, then the last one again and again: short,
/// because a holder that commits often leaves the lock free only for moments.
constexpr std::array<std::chrono::milliseconds, 4> BUSY_PAUSES{
    std::chrono::milliseconds{1}, std::chrono::milliseconds{2}, std::chrono::milliseconds{3},
    std::chrono::milliseconds{5}};

/// SQLite's lock bytes: in the shared-memory file of a store with a write-ahead log, the one
/// its writer holds; in the store file itself, the pending and reserved bytes of the older
/// journal.
constexpr std::uint64_t SHM_WRITE_LOCK_BYTE = 120;
constexpr std::uint64_t PENDING_LOCK_BYTE = 0x40000000;
constexpr std::uint64_t RESERVED_LOCK_BYTE = PENDING_LOCK_BYTE + 1;

/// The busy error's note of who holds the store: "database is locked (held by process 4242)".
constexpr std::string_view HELD_BY_FORMAT = "{} (held by {})";
constexpr std::string_view OTHER_PROCESS_FORMAT = "process {}";
constexpr std::string_view THIS_PROCESS = "this process";

std::mutex g_busy_wait_mutex;
BusyWait g_busy_wait; ///< guarded by g_busy_wait_mutex

/// Who held the store when this thread's last wait for it gave up; read into the busy error.
thread_local std::string t_busy_holder;

Error sqlite_error(std::string message, int extended_code)
{
    Error error(std::move(message), {fmt::format("Error code {}: {}", extended_code, sqlite3_errstr(extended_code))});
    error.code = extended_code;
    return error;
}

/// A descriptor of the file at `path` that only asks its locks who holds them; -1 when the
/// file cannot be opened. Each file keeps its descriptor, by device and inode, for the life of
/// the process: closing any descriptor of a file gives up every lock the process holds on it,
/// the locks of SQLite's own connections among them, and a file replaced at the same path gets
/// one of its own. The descriptor takes no lock.
int lock_query_file(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return -1;
    }
    static std::mutex files_mutex;
    static std::map<std::pair<dev_t, ino_t>, int> files;
    const std::lock_guard lock(files_mutex);
    if (const auto found = files.find({info.st_dev, info.st_ino}); found != files.end()) {
        return found->second;
    }
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    // The path may name another file by now: the descriptor is kept under the file it opened.
    // (Should that file have one already, the new descriptor stays open unused all the same.)
    (void)::fstat(file, &info);
    return files.try_emplace({info.st_dev, info.st_ino}, file).first->second;
}

/// The process that holds a write lock on the bytes `first` to `last` of the file `path`, as
/// the lock itself tells; nothing when none does, or when the lock names no process.
///
/// The lock is asked, rather than the system's lock table read: the table names a file by the
/// device of its file system, where stat() may give another (the subvolume of a btrfs store,
/// an overlay's layer).
std::optional<long> write_lock_holder(const std::string& path, std::uint64_t first, std::uint64_t last)
{
    const int file = lock_query_file(path);
    if (file < 0) {
        return std::nullopt;
    }
    // A read lock meets only the write locks of others. Asked for by an open file of its own,
    // as F_OFD_GETLK asks, it meets this process's locks too, which F_GETLK passes over; that
    // one is asked only on a system without locks of open files.
    const auto ask = [&](int command) {
        struct flock asked {};
        asked.l_type = F_RDLCK;
        asked.l_whence = SEEK_SET;
        asked.l_start = static_cast<off_t>(first);
        asked.l_len = static_cast<off_t>(last - first + 1);
        return ::fcntl(file, command, &asked) == 0 ? std::optional(asked) : std::nullopt;
    };
    auto met = ask(F_OFD_GETLK);
    if (!met && errno == EINVAL) {
        met = ask(F_GETLK);
    }
    // A lock of an open file gives no process (-1), nor one of a process out of sight (0).
    if (!met || met->l_type == F_UNLCK || met->l_pid <= 0) {
        return std::nullopt;
    }
    return static_cast<long>(met->l_pid);
}

/// "process 4242", "this process", or empty when no lock names the holder.
std::string store_holder(const std::string& db_path)
{
    auto holder = write_lock_holder(db_path + "-shm", SHM_WRITE_LOCK_BYTE, SHM_WRITE_LOCK_BYTE);
    if (!holder) {
        holder = write_lock_holder(db_path, PENDING_LOCK_BYTE, RESERVED_LOCK_BYTE);
    }
    if (!holder) {
        return {};
    }
    return *holder == static_cast<long>(::getpid()) ? std::string(THIS_PROCESS)
                                                    : fmt::format(OTHER_PROCESS_FORMAT, *holder);
}

/// The most copies of the log in one go, and the wait after a copy that found another
/// connection copying, or that copied nothing of what was left (a reader may keep it only for a
/// moment).
constexpr int COPY_ROUNDS = 8;
constexpr std::chrono::milliseconds BUSY_COPY_WAIT{20};
/// The copies in a row that copy nothing of what is left of the log before a reader is taken
/// to pin it.
constexpr int PINNED_COPIES = 2;

/// What one copy of the log found: the pages in the log and how many of them are in the store
/// file by then.
struct LogCopy {
    int pages = -1;
    int copied = -1;
};

} // namespace

void TurnGate::lock()
{
    std::unique_lock lock(m_mutex);
    const auto self = std::this_thread::get_id();
    if (m_owner == self) {
        ++m_depth;
        return;
    }
    m_free.wait(lock, [&] { return m_owner == std::thread::id(); });
    m_owner = self;
    m_depth = 1;
}

void TurnGate::unlock()
{
    const std::lock_guard lock(m_mutex);
    if (--m_depth == 0) {
        m_owner = std::thread::id();
        m_free.notify_all();
    }
}

/// The process's turn to write one store file, and what the writers that copy its log beside
/// the writers know of that log.
struct WriteTurn {
    TurnGate gate;
    /// Held by the writer of this process that copies the log.
    std::mutex copying;

    /// Guards the members below; `changed` is told of each commit and each copy.
    std::mutex log_mutex;
    std::condition_variable changed;
    /// The log's pages after the last commit made in turn, and the commits so far.
    std::int64_t log_pages = 0;
    std::int64_t commits = 0;
    /// The pages of the log in the store file after the last copy.
    std::int64_t copied = 0;
    /// Whether the last copy left nothing to copy and no commit came since: the next writer
    /// starts the log over.
    bool caught_up = false;
    /// The copies in a row that copied nothing of what was left: a reader keeps an older state
    /// of the store open, and the rest of the log with it.
    int idle_copies = 0;
    /// Whether the last copy failed (a full disk, say): copies cannot bring the log back now.
    bool copy_failed = false;
    LogPaceTally tally;

    /// Whether a writer may take its turn with the log bounded to `bound` pages: the log is
    /// within it, or starts over at the next writer, or copies cannot bring it back now.
    [[nodiscard]] bool has_room(std::int64_t bound) const
    {
        return log_pages < bound || caught_up || idle_copies >= PINNED_COPIES || copy_failed;
    }
};

namespace {

/// The log size from which the writers wait for a copy, and what runs before each copy;
/// guarded by g_busy_wait_mutex.
std::int64_t g_log_bound_pages = LOG_BOUND_PAGES;
std::function<void()> g_log_copy_hook;

/// The process-wide turns to write, one per store file.
WriteTurn& write_turn(const std::string& db_path)
{
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<WriteTurn>> turns;
    const std::lock_guard lock(registry_mutex);
    auto& turn = turns[db_path];
    if (!turn) {
        turn = std::make_unique<WriteTurn>();
    }
    return *turn;
}

/// Notes the log's size after each commit of a connection that copies the log beside the
/// writers; in place of SQLite's own hook, which copies it there and then.
int note_log_pages(void* turn, sqlite3*, const char*, int pages)
{
    auto& write = *static_cast<WriteTurn*>(turn);
    {
        const std::lock_guard lock(write.log_mutex);
        if (pages < write.log_pages) {
            // The log started over: what the copies found of the one before does not hold.
            write.copied = 0;
            write.idle_copies = 0;
        }
        write.log_pages = pages;
        ++write.commits;
        write.caught_up = false;
    }
    write.changed.notify_all();
    return SQLITE_OK;
}

/// One passive copy of the log beside the writers, by the writer that holds `turn.copying`;
/// notes in `turn` what it found. False when another connection was copying.
bool copy_log(sqlite3* handle, WriteTurn& turn)
{
    std::int64_t commits = 0;
    {
        const std::lock_guard lock(turn.log_mutex);
        commits = turn.commits;
    }
    std::function<void()> hook;
    {
        const std::lock_guard lock(g_busy_wait_mutex);
        hook = g_log_copy_hook;
    }
    if (hook) {
        hook();
    }
    LogCopy copy;
    const int done = sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &copy.pages, &copy.copied);
    {
        const std::lock_guard lock(turn.log_mutex);
        ++turn.tally.copies;
        if (done != SQLITE_BUSY) {
            // A store that keeps no log has none to bound.
            turn.copy_failed = done != SQLITE_OK || copy.pages < 0;
        }
        if (done == SQLITE_OK && copy.pages >= 0) {
            const bool left = copy.copied < copy.pages;
            turn.idle_copies = left && copy.copied <= turn.copied ? turn.idle_copies + 1 : 0;
            turn.copied = copy.copied;
            // A commit made meanwhile may have added pages that this copy did not see.
            turn.caught_up = !left && turn.commits == commits;
        }
    }
    turn.changed.notify_all();
    return done != SQLITE_BUSY;
}

/// Waits until a writer of the connection `handle` may take its turn at `turn`'s store with the
/// log bounded to `bound` pages (`WriteTurn::has_room`). Meanwhile it copies the log, unless
/// another writer of the process is copying it.
void wait_for_log_room(sqlite3* handle, WriteTurn& turn, std::int64_t bound)
{
    std::unique_lock lock(turn.log_mutex);
    if (turn.has_room(bound)) {
        return;
    }
    ++turn.tally.waits;
    ++turn.tally.waiting;
    while (!turn.has_room(bound)) {
        const std::int64_t copies = turn.tally.copies;
        lock.unlock();
        std::unique_lock copying(turn.copying, std::try_to_lock);
        if (!copying.owns_lock()) {
            // Another writer copies: its copy tells.
            lock.lock();
            turn.changed.wait(lock, [&] { return turn.tally.copies != copies || turn.has_room(bound); });
            continue;
        }
        const bool ran = copy_log(handle, turn);
        copying.unlock();
        lock.lock();
        if (!ran || (turn.idle_copies > 0 && !turn.has_room(bound))) {
            // Another connection copies, or a reader held the rest back, maybe only for a moment.
            lock.unlock();
            std::this_thread::sleep_for(BUSY_COPY_WAIT);
            lock.lock();
        }
    }
    --turn.tally.waiting;
}

/// Takes the turn at `turn`'s store for a writer of the connection `handle`; for one that copies
/// the log beside the writers (`paced`), only with the log within its bound or about to start
/// over, so that the log grows past its bound by one writer's transaction at most.
std::unique_lock<TurnGate> take_turn(sqlite3* handle, WriteTurn& turn, bool paced)
{
    if (!paced) {
        return std::unique_lock(turn.gate);
    }
    const std::int64_t bound = log_bound_pages();
    for (;;) {
        wait_for_log_room(handle, turn, bound);
        std::unique_lock held(turn.gate);
        const std::lock_guard lock(turn.log_mutex);
        // Else the writer before took the log past its bound while this one waited for the turn.
        if (turn.has_room(bound)) {
            return held;
        }
    }
}

} // namespace

/// The wait of one connection for a store that another holds.
struct BusyWatch {
    /// What tells that a file of the store was written: it was replaced, grew or shrank, or its
    /// time of change moved.
    struct FileMark {
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t changed_ns = 0;

        bool operator==(const FileMark&) const = default;
    };

    static std::optional<FileMark> file_mark(const std::string& path)
    {
        struct stat info {};
        if (path.empty() || ::stat(path.c_str(), &info) != 0) {
            return std::nullopt;
        }
        return FileMark{info.st_ino, info.st_size,
                        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    }

    /// A store that a wait of this process found held for the whole busy time without a
    /// write: its files as they were then, and who held it.
    struct Stuck {
        std::optional<FileMark> store_mark;
        std::optional<FileMark> log_mark;
        std::string holder;
    };

    /// The stores found held without a write, by path, for every connection of the process.
    class StuckStores {
    public:
        /// Who holds `path` when it was found held, its files have not changed since and the
        /// same process holds it now; none (and the note is forgotten) once that is no longer so.
        std::optional<std::string> still_stuck(const std::string& path, const std::optional<FileMark>& store,
                                               const std::optional<FileMark>& log)
        {
            std::string holder;
            {
                const std::lock_guard lock(m_mutex);
                const auto found = m_stuck.find(path);
                if (found == m_stuck.end()) {
                    return std::nullopt;
                }
                if (found->second.store_mark != store || found->second.log_mark != log) {
                    m_stuck.erase(found);
                    return std::nullopt;
                }
                holder = found->second.holder;
            }
            // A holder that let the store go without a write leaves its files as they were: its
            // lock tells whether it still holds the store, or another process does now.
            if (store_holder(path) != holder) {
                forget(path);
                return std::nullopt;
            }
            return holder;
        }

        void note(const std::string& path, Stuck stuck)
        {
            const std::lock_guard lock(m_mutex);
            m_stuck.insert_or_assign(path, std::move(stuck));
        }

        /// The store was free (a writer of the process took it), or another process holds it.
        void forget(const std::string& path)
        {
            const std::lock_guard lock(m_mutex);
            m_stuck.erase(path);
        }

    private:
        std::mutex m_mutex;
        std::map<std::string, Stuck> m_stuck;
    };

    static StuckStores& stuck_stores()
    {
        static StuckStores stores;
        return stores;
    }

    std::string db_path; ///< empty for a private store, which no other connection holds
    BusyWait how;
    std::chrono::steady_clock::time_point last_write;
    std::optional<FileMark> store_mark;
    std::optional<FileMark> log_mark;

    /// SQLite's busy handler: 1 to try again, 0 to give up with the busy error.
    static int wait(void* self, int tries) { return static_cast<BusyWatch*>(self)->wait(tries); }

    int wait(int tries)
    {
        const auto now = how.clock ? how.clock() : std::chrono::steady_clock::now();
        const auto store = file_mark(db_path);
        const auto log = file_mark(db_path.empty() ? std::string() : db_path + "-wal");
        if (tries == 0 && !db_path.empty()) {
            // One wait of the run for a holder that does nothing is enough: the writes after it
            // fail at once, for as long as the holder keeps the store without a write.
            if (auto holder = stuck_stores().still_stuck(db_path, store, log)) {
                t_busy_holder = std::move(*holder);
                return 0;
            }
        }
        if (tries == 0 || store != store_mark || log != log_mark) {
            // The holder wrote: it is at work, and the wait starts over.
            last_write = now;
            store_mark = store;
            log_mark = log;
            t_busy_holder.clear();
        }
        if (now - last_write >= how.busy_time) {
            if (!db_path.empty()) {
                t_busy_holder = store_holder(db_path);
                stuck_stores().note(db_path, Stuck{store_mark, log_mark, t_busy_holder});
            }
            return 0;
        }
        // A run that a stop signal asked to end waits no longer; it says what it left done.
        if (stop_signals::caught() != 0) {
            return 0;
        }
        const auto pause = BUSY_PAUSES[std::min<std::size_t>(static_cast<std::size_t>(tries), BUSY_PAUSES.size() - 1)];
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, how.busy_time - (now - last_write)));
        return 1;
    }
};

BusyWait busy_wait()
{
    const std::lock_guard lock(g_busy_wait_mutex);
    return g_busy_wait;
}

void set_busy_wait(BusyWait wait)
{
    const std::lock_guard lock(g_busy_wait_mutex);
    g_busy_wait = std::move(wait);
}

Error store_error(const std::exception& exception)
{
    if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&exception)) {
        const int code = sqlite->getExtendedErrorCode() >= 0 ? sqlite->getExtendedErrorCode() : sqlite->getErrorCode();
        if (code == SQLITE_BUSY && !t_busy_holder.empty()) {
            return sqlite_error(fmt::format(HELD_BY_FORMAT, sqlite->what(), std::exchange(t_busy_holder, {})), code);
        }
        if (code >= 0) {
            return sqlite_error(sqlite->what(), code);
        }
    }
    return Error(exception.what());
}

Error no_rows_error() { return Error(std::string(NO_ROWS_MESSAGE)); }

StoreConnection::StoreConnection(std::unique_ptr<SQLite::Database> db, std::string path)
    : m_busy(std::make_unique<BusyWatch>()), m_db(std::move(db)), m_path(std::move(path))
{
    const char* file = sqlite3_db_filename(m_db->getHandle(), "main");
    m_busy->db_path = file != nullptr ? file : "";
    m_busy->how = busy_wait();
    sqlite3_busy_handler(m_db->getHandle(), &BusyWatch::wait, m_busy.get());
}

StoreConnection::StoreConnection(StoreConnection&&) noexcept = default;
StoreConnection& StoreConnection::operator=(StoreConnection&&) noexcept = default;

StoreConnection::~StoreConnection()
{
    // Statements must be finalised before their connection closes.
    m_cache.clear();
}

Result<StoreConnection> StoreConnection::open(const std::string& path)
{
    try {
        auto db = std::make_unique<SQLite::Database>(path.c_str(), OPEN_FLAGS, 0, store_file_layer());
        return StoreConnection(std::move(db), path);
    } catch (const SQLite::Exception& exception) {
        const int code = exception.getExtendedErrorCode() >= 0 ? exception.getExtendedErrorCode() : SQLITE_CANTOPEN;
        return fail(sqlite_error(fmt::format("{}: {}", exception.what(), path), code));
    } catch (const std::exception& exception) {
        return fail(Error(fmt::format("{}: {}", exception.what(), path)));
    }
}

Status StoreConnection::exec(std::string_view sql)
{
    return guarded([&]() -> Status {
        m_db->exec(std::string(sql));
        return {};
    });
}

Status StoreConnection::exec_script(std::string_view sql)
{
    for (int tries = 0;; ++tries) {
        auto done = exec(sql);
        if (done || (done.error().code & 0xff) != SQLITE_BUSY) {
            return done;
        }
        if (BusyWatch::wait(m_busy.get(), tries) == 0) {
            // SQLite gave its refusal before the wait named the holder.
            if (auto holder = std::exchange(t_busy_holder, {}); !holder.empty()) {
                done.error().message = fmt::format(HELD_BY_FORMAT, done.error().message, holder);
            }
            return done;
        }
    }
}

SQLite::Statement& StoreConnection::cached(const std::string& sql)
{
    auto found = m_cache.find(sql);
    if (found != m_cache.end()) {
        // After a failed step sqlite3_reset repeats that step's error; the statement is reset
        // all the same, so the old error must not fail this new use.
        found->second->tryReset();
        found->second->clearBindings();
        return *found->second;
    }
    if (m_cache.size() >= STATEMENT_CACHE_SIZE) {
        m_cache.erase(m_cache_order.front());
        m_cache_order.pop_front();
    }
    auto statement = std::make_unique<SQLite::Statement>(*m_db, sql);
    auto& ref = *statement;
    m_cache.emplace(sql, std::move(statement));
    m_cache_order.push_back(sql);
    return ref;
}

void StoreConnection::copy_log_beside_writers()
{
    const char* file = sqlite3_db_filename(m_db->getHandle(), "main");
    // A private store keeps its log in memory.
    if (file == nullptr || *file == '\0') {
        return;
    }
    (void)exec("PRAGMA wal_autocheckpoint=0");
    sqlite3_wal_hook(m_db->getHandle(), &note_log_pages, &write_turn(file));
    m_copies_beside_writers = true;
}

void copy_store_log(StoreConnection& connection, std::int64_t log_pages, std::int64_t large_pages)
{
    if (log_pages < large_pages) {
        return;
    }
    sqlite3* const handle = connection.db().getHandle();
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

std::int64_t StoreConnection::last_insert_rowid() const { return m_db->getLastInsertRowid(); }

int StoreConnection::changes() const { return sqlite3_changes(m_db->getHandle()); }

Status apply_schema(StoreConnection& connection)
{
    if (auto applied = connection.exec_script(SCHEMA_SQL); !applied) {
        return applied;
    }
    // The time indexes only make queries faster: a store whose rows refuse them still opens.
    if (auto indexed = connection.exec(TIME_INDEXES_SQL); !indexed) {
        console::err_line(
            text::escape_controls(fmt::format("[!] store time indexes not built: {}", indexed.error().message)));
    }
    return {};
}

Result<StoreConnection> open_store_with_schema(const std::string& path)
{
    auto connection = StoreConnection::open(path);
    if (!connection) {
        return connection;
    }
    if (auto applied = apply_schema(*connection); !applied) {
        return fail(applied.error());
    }
    return connection;
}

Result<Transaction> Transaction::begin(StoreConnection& connection, std::string_view begin_sql)
{
    if (auto started = connection.exec(begin_sql); !started) {
        return fail(started.error());
    }
    return Transaction(connection);
}

Result<Transaction> Transaction::begin_in_turn(StoreConnection& connection)
{
    const char* file = sqlite3_db_filename(connection.db().getHandle(), "main");
    std::unique_lock<TurnGate> turn;
    WriteTurn* write = nullptr;
    // A private store has no other connection to take turns with.
    if (file != nullptr && *file != '\0') {
        write = &write_turn(file);
        turn = take_turn(connection.db().getHandle(), *write, connection.m_copies_beside_writers);
    }
    auto transaction = begin(connection, "BEGIN IMMEDIATE");
    if (transaction) {
        if (write != nullptr) {
            // The store was free: a holder found before holds it no more, or took it again since.
            BusyWatch::stuck_stores().forget(file);
        }
        transaction->m_turn = std::move(turn);
        if (connection.m_copies_beside_writers) {
            transaction->m_paced = write;
        }
    }
    return transaction;
}

Transaction::Transaction(Transaction&& other) noexcept
    : m_connection(other.m_connection),
      m_open(other.m_open),
      m_turn(std::move(other.m_turn)),
      m_paced(std::exchange(other.m_paced, nullptr))
{
    other.m_open = false;
}

Transaction::~Transaction()
{
    if (m_open) {
        rollback();
    }
}

Status Transaction::commit(std::string_view commit_sql)
{
    if (!m_open) {
        return fail("transaction is no longer open");
    }
    auto committed = m_connection->exec(commit_sql);
    if (!committed) {
        rollback();
        return committed;
    }
    m_open = false;
    if (m_turn.owns_lock()) {
        m_turn.unlock();
    }
    copy_log_after_turn();
    return {};
}

void Transaction::copy_log_after_turn()
{
    if (m_paced == nullptr) {
        return;
    }
    {
        const std::lock_guard lock(m_paced->log_mutex);
        if (m_paced->log_pages < std::min(LOG_COPY_PAGES, log_bound_pages())) {
            return;
        }
    }
    // The next writer writes meanwhile. One writer of the process copies at a time; while one
    // does, the others go back to their work.
    const std::unique_lock copying(m_paced->copying, std::try_to_lock);
    if (copying.owns_lock()) {
        (void)copy_log(m_connection->db().getHandle(), *m_paced);
    }
}

LogPaceTally log_pace_tally(const std::string& db_path)
{
    auto& turn = write_turn(db_path);
    const std::lock_guard lock(turn.log_mutex);
    return turn.tally;
}

void set_log_copy_hook(std::function<void()> hook)
{
    const std::lock_guard lock(g_busy_wait_mutex);
    g_log_copy_hook = std::move(hook);
}

std::int64_t log_bound_pages()
{
    const std::lock_guard lock(g_busy_wait_mutex);
    return g_log_bound_pages;
}

void set_log_bound_pages(std::int64_t pages)
{
    const std::lock_guard lock(g_busy_wait_mutex);
    g_log_bound_pages = pages;
}

void Transaction::rollback() noexcept
{
    m_open = false;
    // Without an open transaction (SQLite may have rolled back itself) there is nothing to do.
    if (sqlite3_get_autocommit(m_connection->db().getHandle()) == 0) {
        sqlite3_exec(m_connection->db().getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (m_turn.owns_lock()) {
        m_turn.unlock();
    }
}

} // namespace vorna::store
