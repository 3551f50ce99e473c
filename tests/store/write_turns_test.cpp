// The writers of one process take turns at the store, and a writer waits for another process
// while that process writes: what was lost to "database is locked" and to a link stored in
// between is stored, once.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/connection.h"
#include "store/feed_item.h"
#include "support/scoped_busy_wait.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"
#include "support/wait_until.h"
#include "support/writers_at_once.h"

namespace vorna::store {
namespace {

const Instant TURNS_RUN_TIME = *parse_rfc3339("2024-05-01T10:20:30Z");
constexpr const char* TURNS_FEED_URL = "https://example.com/feed.xml";

using testing::ScopedBusyWait;

FeedEntry turns_entry(const std::string& url)
{
    FeedEntry entry;
    entry.links = {FeedLink{url, std::nullopt}};
    entry.title = "Report";
    return entry;
}

/// An article text naming `count` addresses of its own.
std::string report_text(int seed, int count)
{
    std::string text = "The operator used these servers:";
    for (int i = 0; i < count; ++i) {
        text += fmt::format(" 10.{}.{}.{}", seed, i / 250, 1 + i % 250);
    }
    return text;
}

/// A busy wait whose clock moves on a tenth of the busy time at each read: a wait that gives up
/// after the busy time reads it about ten times.
class CountedBusyWait {
public:
    static constexpr std::chrono::milliseconds BUSY{100};

    [[nodiscard]] std::int64_t reads() const { return m_now_ms.load() / (BUSY.count() / 10); }

private:
    std::atomic<std::int64_t> m_now_ms{0};
    ScopedBusyWait m_wait{BusyWait{BUSY, [this] {
                                       return std::chrono::steady_clock::time_point(
                                           std::chrono::milliseconds(m_now_ms.fetch_add(BUSY.count() / 10)));
                                   }}};
};

/// A lock of SQLite's on a store file: its kind (F_RDLCK or F_WRLCK) and its bytes.
struct FileLock {
    short type;
    off_t start;
    off_t length;
};

/// Another process that takes `locks` on the file at `path` as SQLite takes them, when told to,
/// and gives them back when told to; it ends when it goes.
class LockHolder {
public:
    LockHolder(const std::string& path, const std::vector<FileLock>& locks)
    {
        int orders[2];
        int answers[2];
        if (::pipe(orders) != 0 || ::pipe(answers) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(orders[1]);
            ::close(answers[0]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
            for (char order = 0; ::read(orders[0], &order, 1) == 1;) {
                bool done = fd >= 0;
                for (const auto& wanted : locks) {
                    struct flock lock {};
                    lock.l_type = order == 't' ? wanted.type : F_UNLCK;
                    lock.l_whence = SEEK_SET;
                    lock.l_start = wanted.start;
                    lock.l_len = wanted.length;
                    done = done && ::fcntl(fd, F_SETLK, &lock) == 0;
                }
                const char answer = done ? 'y' : 'n';
                (void)!::write(answers[1], &answer, 1);
            }
            ::_exit(0);
        }
        ::close(orders[0]);
        ::close(answers[1]);
        m_orders = orders[1];
        m_answers = answers[0];
    }
    ~LockHolder()
    {
        ::close(m_orders);
        ::close(m_answers);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    [[nodiscard]] bool take() { return order('t'); }
    [[nodiscard]] bool release() { return order('u'); }
    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    bool order(char what)
    {
        char answer = 0;
        return m_pid > 0 && ::write(m_orders, &what, 1) == 1 && ::read(m_answers, &answer, 1) == 1 && answer == 'y';
    }

    pid_t m_pid = -1;
    int m_orders = -1;
    int m_answers = -1;
};

/// The write lock of a store's log, in its shared-memory file.
const std::vector<FileLock> LOG_WRITE_LOCK{{F_WRLCK, 120, 1}};

TEST(WriteTurns, ThreadsOfOneProcessStoreEveryLargeItemWithATinyBusyTime)
{
    testing::TempStore store;
    // Any write that waited on another thread's, even for a moment, would fail.
    const ScopedBusyWait tiny(BusyWait{std::chrono::milliseconds{1}});
    constexpr int THREADS = 8;
    constexpr int ITEMS = 3;
    constexpr int ADDRESSES = 2000;
    const auto failures = testing::write_at_once(store.path(), THREADS, [&](StoreConnection& connection, int t) {
        std::string failed;
        for (int i = 0; i < ITEMS; ++i) {
            const auto url = fmt::format("https://example.com/{}/{}", t, i);
            if (auto stored = upsert_feed_item(connection, "Label", TURNS_FEED_URL, turns_entry(url), {},
                                               TURNS_RUN_TIME, report_text(t * ITEMS + i, ADDRESSES));
                !stored) {
                failed += stored.error().message + "; ";
            }
        }
        return failed;
    });
    EXPECT_EQ(failures, std::vector<std::string>(THREADS));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM items"), THREADS * ITEMS);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM iocs"), THREADS * ITEMS * ADDRESSES);
}

TEST(WriteTurns, ALinkAnotherRunStoresBeforeTheInsertIsThatItemFound)
{
    testing::TempStore store;
    auto other = store.open_another();
    const std::string url = "https://example.com/shared";
    // The other run stores the link as this one's transaction begins: after this one looked
    // for it, before it inserts it.
    struct Race {
        StoreConnection* other;
        std::string url;
        bool stored = false;
    } race{&other, url};
    sqlite3_trace_v2(
        store.connection().db().getHandle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void* sql) {
            auto& r = *static_cast<Race*>(context);
            if (!r.stored && std::string_view(static_cast<const char*>(sql)).starts_with("BEGIN")) {
                r.stored = true;
                EXPECT_TRUE(r.other->exec(fmt::format("INSERT INTO items(source, source_url, item_url, title, content) "
                                                      "VALUES ('Other', 'https://example.com/feed.xml', '{}', "
                                                      "'Report', '')",
                                                      r.url)));
            }
            return 0;
        },
        &race);

    const auto stored = upsert_feed_item(store.connection(), "Label", TURNS_FEED_URL, turns_entry(url), {},
                                         TURNS_RUN_TIME, "Seen at 10.9.9.9 and nowhere else.");
    sqlite3_trace_v2(store.connection().db().getHandle(), 0, nullptr, nullptr);
    ASSERT_TRUE(race.stored);
    EXPECT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM items"), 1);
    // The other run's empty text is replaced as a known item's short text is.
    EXPECT_EQ(store.text("SELECT content FROM items"), "Seen at 10.9.9.9 and nowhere else.");
    EXPECT_EQ(store.texts("SELECT value FROM iocs"), std::vector<std::string>{"10.9.9.9"});
}

TEST(BusyWait, AWriterWaitsWhileTheHolderKeepsWriting)
{
    testing::TempStore store;
    // The wait's clock moves only when the holder has written: however slowly the threads
    // run, the holder never goes a whole busy time without a write.
    constexpr std::chrono::milliseconds BUSY{100};
    std::atomic<std::int64_t> now_ms{0};
    std::atomic<int> reads{0};
    const ScopedBusyWait watched(BusyWait{BUSY, [&] {
                                              reads.fetch_add(1);
                                              return std::chrono::steady_clock::time_point(
                                                  std::chrono::milliseconds(now_ms.load()));
                                          }});
    auto writer = store.open_another();
    auto holder = store.open_another();
    // A small cache makes the holder's open transaction write its pages to the log as it goes.
    ASSERT_TRUE(holder.exec("PRAGMA cache_size=2; CREATE TABLE notes(body BLOB); BEGIN IMMEDIATE"));

    Status stored;
    std::thread waiting([&] {
        stored = upsert_feed_item(writer, "Label", TURNS_FEED_URL, turns_entry("https://example.com/waited"), {},
                                  TURNS_RUN_TIME, "Waited for 10.1.1.1.");
    });
    const auto waited_since = std::chrono::steady_clock::now();
    while (reads.load() == 0 && std::chrono::steady_clock::now() - waited_since < std::chrono::seconds(2)) {
        std::this_thread::yield();
    }
    // Far more than the busy time passes on the wait's clock, and longer than it in real time.
    for (int step = 0; step < 40; ++step) {
        ASSERT_TRUE(holder.exec("INSERT INTO notes VALUES (zeroblob(65536))"));
        now_ms.fetch_add(BUSY.count() * 6 / 10);
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    ASSERT_TRUE(holder.exec("COMMIT"));
    waiting.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM items"), 1);
}

TEST(BusyWait, OnceAStoreIsFoundHeldWithoutWritesTheWritesAfterFailAtOnceUntilTheHolderWrites)
{
    testing::TempStore store;
    const CountedBusyWait clock;
    auto holder = store.open_another();
    ASSERT_TRUE(holder.exec("PRAGMA cache_size=2; CREATE TABLE notes(body BLOB); BEGIN IMMEDIATE"));
    const auto write = [&](const std::string& url) {
        auto writer = store.open_another();
        const auto before = clock.reads();
        auto stored = upsert_feed_item(writer, "Label", TURNS_FEED_URL, turns_entry(url), {}, TURNS_RUN_TIME,
                                       "Held from 10.3.3.3.");
        return std::pair{stored, clock.reads() - before};
    };
    const auto [first, first_reads] = write("https://example.com/first");
    const auto [second, second_reads] = write("https://example.com/second");
    ASSERT_FALSE(first);
    ASSERT_FALSE(second);
    EXPECT_EQ(first.error().message, "database is locked (held by this process)");
    EXPECT_EQ(second.error(), first.error());
    EXPECT_GE(first_reads, 10);
    EXPECT_LT(second_reads, 2);

    // A holder that writes is at work again: the next write waits the busy time once more.
    ASSERT_TRUE(holder.exec("INSERT INTO notes VALUES (zeroblob(65536))"));
    const auto [third, third_reads] = write("https://example.com/third");
    EXPECT_FALSE(third);
    EXPECT_GE(third_reads, 10);
    ASSERT_TRUE(holder.exec("COMMIT"));
    EXPECT_TRUE(write("https://example.com/fourth").first);
}

TEST(BusyWait, AWriteFailsAtOnceOnlyWhileTheProcessFoundHoldingTheStoreStillHoldsIt)
{
    testing::TempStore store;
    const CountedBusyWait clock;
    const std::string shm = store.path() + "-shm";
    LockHolder first_holder(shm, LOG_WRITE_LOCK);
    LockHolder second_holder(shm, LOG_WRITE_LOCK);
    int written = 0;
    // A write's outcome, and whether it waited the busy time (about ten reads of the clock).
    const auto write = [&] {
        auto writer = store.open_another();
        const auto before = clock.reads();
        auto stored = upsert_feed_item(writer, "Label", TURNS_FEED_URL,
                                       turns_entry(fmt::format("https://example.com/{}", ++written)), {},
                                       TURNS_RUN_TIME, "Held from 10.4.4.4.");
        const bool waited = clock.reads() - before >= 10;
        return std::pair{stored ? std::string("stored") : stored.error().message, waited};
    };
    const auto held_by = [](const LockHolder& holder) {
        return fmt::format("database is locked (held by process {})", holder.pid());
    };

    ASSERT_TRUE(first_holder.take());
    EXPECT_EQ(write(), std::pair(held_by(first_holder), true));
    EXPECT_EQ(write(), std::pair(held_by(first_holder), false));
    // The first holder lets go without a write and another process takes the store: its files
    // are as they were, and the next write waits for the new holder all the same.
    ASSERT_TRUE(first_holder.release());
    ASSERT_TRUE(second_holder.take());
    EXPECT_EQ(write(), std::pair(held_by(second_holder), true));
    EXPECT_EQ(write(), std::pair(held_by(second_holder), false));
    // The store is free for a moment, and a writer's turn begins and ends without a write; the
    // same holder takes it again: a new hold, waited for once more.
    ASSERT_TRUE(second_holder.release());
    {
        auto writer = store.open_another();
        ASSERT_TRUE(Transaction::begin_in_turn(writer));
    }
    ASSERT_TRUE(second_holder.take());
    EXPECT_EQ(write(), std::pair(held_by(second_holder), true));
    ASSERT_TRUE(second_holder.release());
    EXPECT_EQ(write().first, "stored");
}

TEST(BusyWait, ANewStoreHeldByAnotherProgramFailsToOpenNamingThatProgram)
{
    const testing::TempDir dir;
    const std::string path = (dir / "new.db").string();
    const ScopedBusyWait short_wait(BusyWait{std::chrono::milliseconds{50}});
    // A program in a write transaction on a store with no log yet: it reads the file and has
    // reserved it, as SQLite does.
    constexpr off_t PENDING = 0x40000000;
    LockHolder holder(path, {{F_RDLCK, PENDING + 2, 510}, {F_WRLCK, PENDING + 1, 1}});
    ASSERT_TRUE(holder.take());
    const auto opened = open_store_with_schema(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, fmt::format("database is locked (held by process {})", holder.pid()));
    EXPECT_EQ(opened.error().code & 0xff, SQLITE_BUSY);
    ASSERT_TRUE(holder.release());
    EXPECT_TRUE(open_store_with_schema(path));
}

/// A folder on a file system that gives its files another device in stat() than the one it
/// keeps their locks under; unmounted when it ends.
class MountedFolder {
public:
    /// An overlay of two memory file systems, which gives a file the device of its layer: none
    /// where this process may not mount.
    static std::unique_ptr<MountedFolder> overlay()
    {
        auto folder = std::unique_ptr<MountedFolder>(new MountedFolder);
        const auto lower = folder->m_dir / "lower";
        const auto upper = folder->m_dir / "upper";
        const auto merged = folder->m_dir / "merged";
        for (const auto& dir : {lower, upper, merged}) {
            std::filesystem::create_directory(dir);
        }
        if (!folder->mount("tmpfs", lower, "tmpfs", "size=1m") || !folder->mount("tmpfs", upper, "tmpfs", "size=64m")) {
            return nullptr;
        }
        std::filesystem::create_directory(upper / "files");
        std::filesystem::create_directory(upper / "work");
        // Without inode mapping, the overlay's files keep the devices of their layers.
        const auto layers = fmt::format("lowerdir={},upperdir={},workdir={},xino=off", lower.string(),
                                        (upper / "files").string(), (upper / "work").string());
        if (!folder->mount("overlay", merged, "overlay", layers)) {
            return nullptr;
        }
        folder->m_top = merged;
        folder->m_path = merged;
        return folder;
    }

    /// A subvolume of a btrfs file system kept in a file, as desktop systems lay out home
    /// folders: none without the btrfs tools or the right to mount.
    static std::unique_ptr<MountedFolder> btrfs_subvolume()
    {
        auto folder = std::unique_ptr<MountedFolder>(new MountedFolder);
        const auto image = folder->m_dir / "btrfs.img";
        const auto top = folder->m_dir / "top";
        std::filesystem::create_directory(top);
        std::ofstream(image).close();
        std::filesystem::resize_file(image, std::uintmax_t{256} << 20);
        const auto quiet = [](const std::string& command) {
            return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
        };
        if (!quiet(fmt::format("mkfs.btrfs -q -f '{}'", image.string())) ||
            !quiet(fmt::format("mount -o loop '{}' '{}'", image.string(), top.string()))) {
            return nullptr;
        }
        folder->m_mounts.push_back(top);
        if (!quiet(fmt::format("btrfs subvolume create '{}'", (top / "home").string()))) {
            return nullptr;
        }
        folder->m_top = top;
        folder->m_path = top / "home";
        return folder;
    }

    ~MountedFolder()
    {
        // The store's files stay open in this process to have their locks asked: the mounts
        // are let go at once and end with the process.
        for (; !m_mounts.empty(); m_mounts.pop_back()) {
            ::umount2(m_mounts.back().c_str(), MNT_DETACH);
        }
    }
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    /// The device that the file system keeps its locks under, as the mount table gives it.
    [[nodiscard]] std::optional<dev_t> lock_device() const
    {
        std::ifstream table("/proc/self/mountinfo");
        std::string line;
        while (std::getline(table, line)) {
            // "46 27 0:40 / /tmp/x/top rw,relatime - btrfs /dev/loop0 rw"
            std::istringstream fields(line);
            std::string id, parent, device, root, point;
            unsigned major_number = 0;
            unsigned minor_number = 0;
            if (fields >> id >> parent >> device >> root >> point && point == m_top.string() &&
                std::sscanf(device.c_str(), "%u:%u", &major_number, &minor_number) == 2) {
                return makedev(major_number, minor_number);
            }
        }
        return std::nullopt;
    }

private:
    MountedFolder() = default;

    bool mount(const char* source, const std::filesystem::path& target, const char* type, const std::string& options)
    {
        if (::mount(source, target.c_str(), type, 0, options.c_str()) != 0) {
            return false;
        }
        m_mounts.push_back(target);
        return true;
    }

    testing::TempDir m_dir;
    std::vector<std::filesystem::path> m_mounts;
    std::filesystem::path m_top;
    std::filesystem::path m_path;
};

/// A store in `folder` held in turn by a program setting it up, two other programs and a
/// connection of this process: each write that fails names the one holding it then, and the
/// write after fails at once only while that one still holds it.
void expect_holders_named(const MountedFolder& folder)
{
    const std::string path = (folder.path() / "ti.db").string();
    const CountedBusyWait clock;
    const auto held_by = [](pid_t pid) { return fmt::format("database is locked (held by process {})", pid); };
    {
        constexpr off_t PENDING = 0x40000000;
        LockHolder setting_up(path, {{F_RDLCK, PENDING + 2, 510}, {F_WRLCK, PENDING + 1, 1}});
        ASSERT_TRUE(setting_up.take());
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        if (info.st_dev == folder.lock_device()) {
            GTEST_SKIP() << "this system gives the store's files the device it keeps their locks under";
        }
        const auto opened = open_store_with_schema(path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, held_by(setting_up.pid()));
        ASSERT_TRUE(setting_up.release());
    }
    auto opened = open_store_with_schema(path);
    ASSERT_TRUE(opened) << opened.error().message;

    int written = 0;
    const auto write = [&] {
        auto writer = open_store_with_schema(path);
        if (!writer) {
            return std::pair{writer.error().message, false};
        }
        const auto before = clock.reads();
        auto stored = upsert_feed_item(*writer, "Label", TURNS_FEED_URL,
                                       turns_entry(fmt::format("https://example.com/{}", ++written)), {},
                                       TURNS_RUN_TIME, "Held from 10.5.5.5.");
        const bool waited = clock.reads() - before >= 10;
        return std::pair{stored ? std::string("stored") : stored.error().message, waited};
    };
    const std::string shm = path + "-shm";
    LockHolder first_holder(shm, LOG_WRITE_LOCK);
    LockHolder second_holder(shm, LOG_WRITE_LOCK);
    ASSERT_TRUE(first_holder.take());
    EXPECT_EQ(write(), std::pair(held_by(first_holder.pid()), true));
    EXPECT_EQ(write(), std::pair(held_by(first_holder.pid()), false));
    ASSERT_TRUE(first_holder.release());
    ASSERT_TRUE(second_holder.take());
    EXPECT_EQ(write(), std::pair(held_by(second_holder.pid()), true));
    ASSERT_TRUE(second_holder.release());

    auto holder = std::move(*opened);
    ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
    EXPECT_EQ(write(), std::pair(std::string("database is locked (held by this process)"), true));
    ASSERT_TRUE(holder.exec("ROLLBACK"));
    EXPECT_EQ(write().first, "stored");
}

TEST(BusyWait, AStoreOnAnOverlayNamesItsHolder)
{
    const auto folder = MountedFolder::overlay();
    if (!folder) {
        GTEST_SKIP() << "an overlay of memory file systems cannot be mounted here";
    }
    expect_holders_named(*folder);
}

TEST(BusyWait, AStoreOnABtrfsSubvolumeNamesItsHolder)
{
    const auto folder = MountedFolder::btrfs_subvolume();
    if (!folder) {
        GTEST_SKIP() << "a btrfs file system cannot be made and mounted here";
    }
    expect_holders_named(*folder);
}

/// The log's bound, for one test.
class LogBoundFor {
public:
    explicit LogBoundFor(std::int64_t pages) { set_log_bound_pages(pages); }
    ~LogBoundFor() { set_log_bound_pages(LOG_BOUND_PAGES); }
    LogBoundFor(const LogBoundFor&) = delete;
    LogBoundFor& operator=(const LogBoundFor&) = delete;
};

/// Holds back every copy of the log by the writers that copy it beside the writers, as a disk
/// too slow to keep up would, until `release`.
class HeldCopies {
public:
    HeldCopies()
    {
        set_log_copy_hook([this] {
            std::unique_lock lock(m_mutex);
            ++m_holding;
            m_free.wait(lock, [this] { return !m_held; });
            --m_holding;
        });
    }
    ~HeldCopies()
    {
        release();
        set_log_copy_hook({});
    }
    HeldCopies(const HeldCopies&) = delete;
    HeldCopies& operator=(const HeldCopies&) = delete;

    /// The threads held in a copy now.
    int holding()
    {
        const std::lock_guard lock(m_mutex);
        return m_holding;
    }

    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_held = false;
        m_free.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_held = true;
    int m_holding = 0;
};

/// Four writers of a feed run at once, each storing `count` reports of 2000 addresses from
/// `first` on; the failures of each. `done` counts the writers that have finished.
std::vector<std::string> write_reports(const testing::TempStore& store, int first, int count,
                                       std::atomic<int>* done = nullptr)
{
    return testing::write_at_once(store.path(), 4, [&](StoreConnection& connection, int t) {
        connection.copy_log_beside_writers();
        std::string failed;
        for (int i = first; i < first + count; ++i) {
            if (auto stored = upsert_feed_item(connection, "Label", TURNS_FEED_URL,
                                               turns_entry(fmt::format("https://example.com/{}/{}", t, i)), {},
                                               TURNS_RUN_TIME, report_text(t * 100 + i, 2000));
                !stored) {
                failed += stored.error().message + "; ";
            }
        }
        if (done != nullptr) {
            ++*done;
        }
        return failed;
    });
}

/// The pages the log file of `store` has room for (its largest size since the store was opened).
std::int64_t log_file_pages(testing::TempStore& store)
{
    const auto page = store.scalar("PRAGMA page_size");
    return static_cast<std::int64_t>(std::filesystem::file_size(store.path() + "-wal")) / (page + 24);
}

TEST(LogPace, WritersWaitBeforeTheirTurnWhileALogPastItsBoundIsCopiedAndOthersWriteMeanwhile)
{
    testing::TempStore store;
    // A report takes 30 to 90 pages of the log: each writer's dozen goes past the bound.
    constexpr std::int64_t BOUND = 300;
    constexpr std::int64_t REPORT_PAGES = 120;
    const LogBoundFor small_bound(BOUND);
    HeldCopies slow_disk;
    std::atomic<int> done{0};
    std::vector<std::string> failures;
    std::thread writers([&] { failures = write_reports(store, 0, 12, &done); });
    // The log reaches its bound and a writer waits, since the copy that would bring it back is
    // held; no writer adds to it from then on. (Writers that never wait end, or hold the copy.)
    testing::wait_until(
        [&] { return log_pace_tally(store.path()).waiting > 0 || done.load() + slow_disk.holding() == 4; });
    EXPECT_LT(log_file_pages(store), BOUND + REPORT_PAGES);
    EXPECT_LT(store.scalar("SELECT COUNT(*) FROM items"), 4 * 12);
    // A writer that does not copy the log (another command's) takes its turn all the same.
    auto other = store.open_another();
    EXPECT_TRUE(upsert_feed_item(other, "Label", TURNS_FEED_URL, turns_entry("https://example.com/other"), {},
                                 TURNS_RUN_TIME, report_text(99, 10)));

    slow_disk.release();
    writers.join();
    EXPECT_EQ(failures, std::vector<std::string>(4));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM items"), 4 * 12 + 1);
    EXPECT_GT(log_pace_tally(store.path()).waits, 0);
    // The log started over after the copies, and never grew to twice its bound.
    EXPECT_LT(log_file_pages(store), 2 * BOUND);
}

TEST(LogPace, ALogPinnedByAReaderGrowsWithoutHoldingUpTheWritersAndIsBoundedOnceTheReaderEnds)
{
    testing::TempStore store;
    const LogBoundFor small_bound(300);
    // The pages in the log (a passive copy that tells them copies what no reader keeps).
    const auto log_pages = [&] {
        SQLite::Statement copy(store.connection().db(), "PRAGMA wal_checkpoint(PASSIVE)");
        return copy.executeStep() ? copy.getColumn(1).getInt64() : -1;
    };
    auto reader = store.open_another();
    ASSERT_TRUE(reader.exec("BEGIN"));
    ASSERT_EQ(reader.db().execAndGet("SELECT COUNT(*) FROM iocs").getInt64(), 0);
    EXPECT_EQ(write_reports(store, 0, 12), std::vector<std::string>(4));
    // The log grew on past its bound, as SQLite must while the reader keeps it.
    const auto pinned = log_pages();
    EXPECT_GT(pinned, 2 * 300);

    ASSERT_TRUE(reader.exec("COMMIT"));
    EXPECT_EQ(write_reports(store, 12, 12), std::vector<std::string>(4));
    EXPECT_LT(log_pages(), pinned);
    EXPECT_LT(log_pages(), 2 * 300);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM items"), 4 * 24);
}

TEST(BusyWait, TwoProgramsSettingUpANewStoreAtOnceBothOpenIt)
{
    // SQLite refuses one of two connections that set up a new store together at once, without
    // waiting; a round of this fails now and then, so there are many.
    const testing::TempDir dir;
    constexpr int ROUNDS = 400;
    std::vector<std::string> failures;
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string path = (dir / fmt::format("new{}.db", round)).string();
        std::latch start(2);
        std::string refused[2];
        std::thread other([&] {
            start.arrive_and_wait();
            if (auto opened = open_store_with_schema(path); !opened) {
                refused[1] = opened.error().message;
            }
        });
        start.arrive_and_wait();
        if (auto opened = open_store_with_schema(path); !opened) {
            refused[0] = opened.error().message;
        }
        other.join();
        for (const auto& message : refused) {
            if (!message.empty()) {
                failures.push_back(fmt::format("round {}: {}", round, message));
            }
        }
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST(BusyWait, AStoreHeldWithoutWritesFailsNamingTheProcessThatHoldsIt)
{
    testing::TempStore store;
    const ScopedBusyWait short_wait(BusyWait{std::chrono::milliseconds{50}});
    auto writer = store.open_another();
    // Another process takes the write lock of the store's log as SQLite takes it, and keeps it
    // until the pipe closes.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::string shm = store.path() + "-shm";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(shm.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 120;
        lock.l_len = 1;
        const char taken = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        char ignored = 0;
        (void)!::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);

    const auto stored = upsert_feed_item(writer, "Label", TURNS_FEED_URL, turns_entry("https://example.com/held"), {},
                                         TURNS_RUN_TIME, "Held from 10.2.2.2.");
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(taken, 'y');
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().code, SQLITE_BUSY);
    EXPECT_EQ(stored.error().message, fmt::format("database is locked (held by process {})", child));

    // Once the lock is given back the same writer stores the item.
    EXPECT_TRUE(upsert_feed_item(writer, "Label", TURNS_FEED_URL, turns_entry("https://example.com/held"), {},
                                 TURNS_RUN_TIME, "Held from 10.2.2.2."));
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM items"), 1);
}

} // namespace
} // namespace vorna::store
