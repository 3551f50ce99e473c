#include "store/retention.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/time.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"

namespace vorna::store {
namespace {

using std::chrono::hours;

const Instant NOW = *parse_rfc3339("2024-06-30T12:00:00Z");
constexpr hours DAY{24};

class RetentionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_clock_for_tests([] { return NOW; });
    }
    void TearDown() override { set_clock_for_tests({}); }

    /// Adds an item whose publication (or, when `published` is false, first-seen) time lies
    /// `age` before now; gives its id.
    std::int64_t add_item(const std::string& url, std::chrono::nanoseconds age, bool published = true)
    {
        SQLite::Statement insert(store.connection().db(),
                                 "INSERT INTO items(source, source_url, item_url, published_at, first_seen_at) "
                                 "VALUES ('s','f',?1,?2,?3)");
        insert.bind(1, url);
        const std::string when = format_rfc3339(NOW - age);
        if (published) {
            insert.bind(2, when);
        } else {
            insert.bind(2);
        }
        insert.bind(3, published ? format_rfc3339(NOW) : when);
        insert.exec();
        return store.connection().last_insert_rowid();
    }

    std::int64_t count(const std::string& sql) { return store.scalar(sql); }
    std::int64_t junk(const std::string& url)
    {
        return count("SELECT is_junk FROM items WHERE item_url='" + url + "'");
    }
    bool exists(const std::string& url)
    {
        return count("SELECT count(*) FROM items WHERE item_url='" + url + "'") == 1;
    }

    testing::TempStore store;
};

TEST_F(RetentionTest, MarksAndDeletesByAge)
{
    add_item("two-days", 2 * DAY);
    add_item("four-days", 4 * DAY);
    add_item("four-days-first-seen", 4 * DAY, false);
    add_item("forty-days", 40 * DAY);
    add_item("forty-days-first-seen", 40 * DAY, false);
    ASSERT_TRUE(store.connection().exec("INSERT INTO items(source, source_url, item_url) VALUES ('s','f','no-time')"));
    ASSERT_TRUE(store.connection().exec(
        "INSERT INTO items(source, source_url, item_url, published_at) VALUES ('s','f','words','last week')"));

    ASSERT_TRUE(apply_retention(store.connection()));
    EXPECT_EQ(junk("two-days"), 0);
    EXPECT_EQ(junk("four-days"), 1);
    EXPECT_EQ(junk("four-days-first-seen"), 1);
    EXPECT_FALSE(exists("forty-days"));
    EXPECT_FALSE(exists("forty-days-first-seen"));
    EXPECT_EQ(junk("no-time"), 0);
    EXPECT_EQ(junk("words"), 0);

    const auto items_before = count("SELECT count(*) FROM items");
    const auto junk_before = count("SELECT sum(is_junk) FROM items");
    ASSERT_TRUE(apply_retention(store.connection()));
    EXPECT_EQ(count("SELECT count(*) FROM items"), items_before);
    EXPECT_EQ(count("SELECT sum(is_junk) FROM items"), junk_before);
}

TEST_F(RetentionTest, OldItemsGoWithTheirIndicatorTagAndTechniqueRows)
{
    const auto old_id = std::to_string(add_item("old", 40 * DAY));
    const auto recent_id = std::to_string(add_item("recent", 1 * DAY));
    auto& c = store.connection();
    for (const auto& id : {old_id, recent_id}) {
        ASSERT_TRUE(c.exec("INSERT INTO iocs(item_id, type, value) VALUES (" + id + ",'ip','1.2.3.4')"));
        ASSERT_TRUE(c.exec("INSERT OR IGNORE INTO tags(name, kind) VALUES ('apt','actor')"));
        ASSERT_TRUE(c.exec("INSERT INTO item_tags(item_id, tag_id) VALUES (" + id + ",1)"));
        ASSERT_TRUE(c.exec("INSERT INTO item_techniques(item_id, technique_id, technique_name) VALUES (" + id +
                           ",'T1566','Phishing')"));
        ASSERT_TRUE(c.exec("INSERT INTO item_cves(item_id, cve) VALUES (" + id + ",'CVE-2024-1')"));
        ASSERT_TRUE(c.exec("INSERT INTO item_malware(item_id, family) VALUES (" + id + ",'emotet')"));
    }
    ASSERT_TRUE(apply_retention(c));
    EXPECT_FALSE(exists("old"));
    EXPECT_TRUE(exists("recent"));
    for (const char* table : {"iocs", "item_tags", "item_techniques", "item_cves", "item_malware"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE item_id=" + old_id), 0);
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE item_id=" + recent_id), 1);
    }
    EXPECT_EQ(count("SELECT count(*) FROM tags"), 1) << "tags themselves stay";
    EXPECT_EQ(count("SELECT count(*) FROM pragma_foreign_key_check"), 0);
    EXPECT_EQ(store.scalar("PRAGMA foreign_keys"), 1) << "enforced again after the run";
}

TEST_F(RetentionTest, EveryTableThatReferencesItemsIsClearedOrKeepsItsItems)
{
    // Retention deletes without the store checking foreign keys, so a new table that references
    // items must be cleared by it too (or keep its items, like artifacts).
    std::set<std::string> referencing;
    SQLite::Statement query(store.connection().db(),
                            "SELECT m.name, f.\"from\" FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
                            "WHERE m.type = 'table' AND f.\"table\" = 'items'");
    while (query.executeStep()) {
        EXPECT_EQ(query.getColumn(1).getString(), "item_id") << query.getColumn(0).getString();
        referencing.insert(query.getColumn(0).getString());
    }
    std::set<std::string> handled(RETENTION_CHILD_TABLES.begin(), RETENTION_CHILD_TABLES.end());
    handled.insert("artifacts");
    EXPECT_EQ(referencing, handled);
}

TEST_F(RetentionTest, ItemsWithArtifactsStay)
{
    auto& c = store.connection();
    const auto old_id = std::to_string(add_item("old-with-rule", 40 * DAY));
    const auto aging_id = std::to_string(add_item("aging-with-rule", 5 * DAY));
    ASSERT_TRUE(c.exec("INSERT INTO items(source, source_url, item_url) VALUES ('rules','local','placeholder')"));
    for (const auto& id : {old_id, aging_id, std::string("3")}) {
        ASSERT_TRUE(c.exec("INSERT INTO artifacts(item_id, kind, name, content) VALUES (" + id + ",'sigma','r','x')"));
        ASSERT_TRUE(c.exec("INSERT INTO iocs(item_id, type, value) VALUES (" + id + ",'ip','1.2.3.4')"));
    }
    ASSERT_TRUE(apply_retention(c));
    EXPECT_TRUE(exists("old-with-rule"));
    EXPECT_EQ(junk("old-with-rule"), 0);
    EXPECT_EQ(junk("aging-with-rule"), 0);
    EXPECT_TRUE(exists("placeholder"));
    EXPECT_EQ(count("SELECT count(*) FROM iocs"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM artifacts"), 3);
}

TEST_F(RetentionTest, AFailureRollsEverythingBack)
{
    auto& c = store.connection();
    add_item("four-days", 4 * DAY);
    const auto old_id = std::to_string(add_item("forty-days", 40 * DAY));
    ASSERT_TRUE(c.exec("INSERT INTO iocs(item_id, type, value) VALUES (" + old_id + ",'ip','1.2.3.4')"));
    ASSERT_TRUE(c.exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON items BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    const auto failed = apply_retention(c);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "refused");
    EXPECT_EQ(junk("four-days"), 0);
    EXPECT_TRUE(exists("forty-days"));
    EXPECT_EQ(count("SELECT count(*) FROM iocs"), 1);
    EXPECT_EQ(store.scalar("PRAGMA foreign_keys"), 1);

    // The connection left the transaction: the next run works.
    ASSERT_TRUE(c.exec("DROP TRIGGER refuse"));
    ASSERT_TRUE(apply_retention(c));
    EXPECT_FALSE(exists("forty-days"));
}

TEST_F(RetentionTest, SmallBatchesReachTheEndStateOfOneRun)
{
    auto& c = store.connection();
    // One item a day for 45 days, each with an indicator, a technique and a CVE row.
    for (int age = 0; age < 45; ++age) {
        const auto id = std::to_string(add_item("day-" + std::to_string(age), age * DAY));
        ASSERT_TRUE(c.exec("INSERT INTO iocs(item_id, type, value) VALUES (" + id + ",'ip','10.0.0." + id + "')"));
        ASSERT_TRUE(c.exec("INSERT INTO item_techniques(item_id, technique_id, technique_name) VALUES (" + id +
                           ",'T1566','Phishing')"));
        ASSERT_TRUE(c.exec("INSERT INTO item_cves(item_id, cve) VALUES (" + id + ",'CVE-2024-1')"));
    }
    // Every transaction is "too slow", so the batches shrink to one item each.
    const RetentionPace pace{{3, 8, std::chrono::milliseconds(0), std::chrono::milliseconds(0)}};
    ASSERT_TRUE(apply_retention(c, pace));

    // Ages of exactly 30 and 3 days lie on the cut-offs and are neither deleted nor marked.
    EXPECT_EQ(count("SELECT count(*) FROM items"), 31);
    EXPECT_TRUE(exists("day-30"));
    EXPECT_FALSE(exists("day-31"));
    EXPECT_EQ(count("SELECT sum(is_junk) FROM items"), 27);
    EXPECT_EQ(junk("day-3"), 0);
    EXPECT_EQ(junk("day-4"), 1);
    for (const char* table : {"iocs", "item_techniques", "item_cves"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 31);
    }
    ASSERT_TRUE(apply_retention(c, pace));
    EXPECT_EQ(count("SELECT count(*) FROM items"), 31) << "a second run changes nothing";
    EXPECT_EQ(count("SELECT sum(is_junk) FROM items"), 27);
}

TEST_F(RetentionTest, CopyingTheLogAfterEveryBatchKeepsTheConnectionsSettings)
{
    auto& c = store.connection();
    for (int age = 0; age < 12; ++age) {
        add_item("day-" + std::to_string(age * 5), age * 5 * DAY);
    }
    const auto before = store.scalar("PRAGMA wal_autocheckpoint");
    const auto timeout = store.scalar("PRAGMA busy_timeout");
    // A reader holding an old snapshot keeps the log from starting over: the run goes on.
    auto reader = store.open_another();
    SQLite::Transaction snapshot(reader.db());
    EXPECT_EQ(SQLite::Statement(reader.db(), "SELECT count(*) FROM items").executeStep(), true);
    const RetentionPace pace{{1, 1, std::chrono::milliseconds(1000), std::chrono::milliseconds(0)}, 1};
    ASSERT_TRUE(apply_retention(c, pace));

    EXPECT_EQ(count("SELECT count(*) FROM items"), 7);
    EXPECT_EQ(count("SELECT sum(is_junk) FROM items"), 6);
    EXPECT_EQ(store.scalar("PRAGMA wal_autocheckpoint"), before);
    EXPECT_EQ(store.scalar("PRAGMA busy_timeout"), timeout) << "the run gave its busy wait back";
    EXPECT_EQ(store.scalar("PRAGMA foreign_keys"), 1);
}

TEST_F(RetentionTest, TheLogIsCopiedOnceItHoldsTheSetNumberOfPagesNotAfterEveryTransaction)
{
    auto& c = store.connection();
    auto other = store.open_another();
    // The pages in the log (frames, counted again from its start each time it starts over), read
    // by a copy on another connection, which also has the next writer start it over.
    const auto log_pages = [&] {
        SQLite::Statement copy(other.db(), "PRAGMA wal_checkpoint(PASSIVE)");
        EXPECT_TRUE(copy.executeStep());
        return copy.getColumn(1).getInt64();
    };
    struct Case {
        const char* name;
        std::int64_t checkpoint_pages;
        bool copied_between_transactions;
    };
    const Case cases[] = {{"a log that stays below the size", 1000000, false}, {"a copy at every page", 1, true}};
    for (const auto& c_case : cases) {
        SCOPED_TRACE(c_case.name);
        (void)log_pages();
        // 20 old items with an indicator each and 20 aging ones: one item per transaction.
        for (int n = 0; n < 20; ++n) {
            const auto id = std::to_string(add_item(std::string(c_case.name) + "-old-" + std::to_string(n), 40 * DAY));
            ASSERT_TRUE(c.exec("INSERT INTO iocs(item_id, type, value) VALUES (" + id + ",'ip','10.0.0.1')"));
            add_item(std::string(c_case.name) + "-aging-" + std::to_string(n), 5 * DAY);
        }
        (void)log_pages();
        RetentionPace pace{{1, 1, std::chrono::milliseconds(0), std::chrono::milliseconds(0)}, c_case.checkpoint_pages};
        pace.room_share = 0; // however little room the disk has
        ASSERT_TRUE(apply_retention(c, pace));
        EXPECT_EQ(count("SELECT count(*) FROM items WHERE item_url LIKE '%-old-%'"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM items WHERE is_junk=0"), 0);
        const auto pages = log_pages();
        if (c_case.copied_between_transactions) {
            // Only the transactions after the last copy are left in the log.
            EXPECT_LT(pages, 20);
        } else {
            // Every one of the 40 transactions (and the empty last of each phase) is still there.
            EXPECT_GE(pages, 40);
        }
    }
}

/// A clock that moves only as the connection changes rows, `per_row` for each, and the rows
/// each committed transaction changed, with whether it deleted or updated them.
struct RowClock {
    std::chrono::milliseconds per_row;
    std::chrono::steady_clock::time_point now{};
    std::int64_t open_rows = 0;
    bool open_deletes = false;
    struct Committed {
        std::int64_t rows;
        bool deletes;
    };
    std::vector<Committed> committed{};

    void watch(StoreConnection& connection)
    {
        sqlite3* handle = connection.db().getHandle();
        sqlite3_update_hook(
            handle,
            [](void* context, int operation, const char*, const char*, sqlite3_int64) {
                auto* clock = static_cast<RowClock*>(context);
                clock->now += clock->per_row;
                ++clock->open_rows;
                clock->open_deletes = operation == SQLITE_DELETE;
            },
            this);
        sqlite3_commit_hook(
            handle,
            [](void* context) {
                auto* clock = static_cast<RowClock*>(context);
                if (clock->open_rows > 0) {
                    clock->committed.push_back({clock->open_rows, clock->open_deletes});
                }
                clock->open_rows = 0;
                return 0;
            },
            this);
    }
};

TEST_F(RetentionTest, ATransactionCommitsOnceItsTimeIsSpentNotAfterAFixedNumberOfItems)
{
    auto& c = store.connection();
    // 40 old items with one indicator each (two deleted rows, 20 ms an item) and 100 aging
    // ones (one updated row, 10 ms an item).
    for (int n = 0; n < 40; ++n) {
        const auto id = std::to_string(add_item("old-" + std::to_string(n), (31 + n) * DAY));
        ASSERT_TRUE(c.exec("INSERT INTO iocs(item_id, type, value) VALUES (" + id + ",'ip','10.0.0.1')"));
    }
    for (int n = 0; n < 100; ++n) {
        add_item("aging-" + std::to_string(n), 4 * DAY + n * hours(1));
    }
    RowClock clock{std::chrono::milliseconds(10)};
    clock.watch(c);
    constexpr std::chrono::milliseconds AIM{500};
    // No step holds more than 4 items: 80 ms at most.
    constexpr std::chrono::milliseconds LONGEST_STEP{80};
    RetentionPace pace{{4, 4, AIM, std::chrono::milliseconds(0)}};
    pace.transactions.clock = [&] { return clock.now; };
    ASSERT_TRUE(apply_retention(c, pace));
    sqlite3_update_hook(c.db().getHandle(), nullptr, nullptr);
    sqlite3_commit_hook(c.db().getHandle(), nullptr, nullptr);

    EXPECT_EQ(count("SELECT count(*) FROM items"), 100);
    EXPECT_EQ(count("SELECT sum(is_junk) FROM items"), 100);
    for (const bool deletes : {true, false}) {
        SCOPED_TRACE(deletes ? "deleting" : "marking");
        std::vector<std::chrono::milliseconds> spent;
        for (const auto& transaction : clock.committed) {
            if (transaction.deletes == deletes) {
                spent.push_back(transaction.rows * clock.per_row);
            }
        }
        ASSERT_GE(spent.size(), 2U);
        for (std::size_t n = 0; n < spent.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_LE(spent[n], AIM) << "a step that would pass the aim waits for the next transaction";
            if (n + 1 < spent.size()) {
                EXPECT_GT(spent[n], AIM - LONGEST_STEP) << "commits only when another step would pass the aim";
            }
        }
    }
}

/// A tmpfs of `bytes` mounted on `folder` while it lives, where this process may mount one.
class SmallFilesystem {
public:
    SmallFilesystem(std::filesystem::path folder, std::uintmax_t bytes) : m_folder(std::move(folder))
    {
        std::filesystem::create_directories(m_folder);
        const std::string options = "size=" + std::to_string(bytes);
        m_mounted = mount("tmpfs", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        m_error = m_mounted ? 0 : errno;
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    ~SmallFilesystem()
    {
        if (m_mounted && umount(m_folder.c_str()) != 0) {
            (void)umount2(m_folder.c_str(), MNT_DETACH);
        }
    }

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] std::string error() const { return std::strerror(m_error); }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    int m_error = 0;
};

/// What retention leaves: the items by id and junk mark, and the indicators.
std::string retained(StoreConnection& connection)
{
    SQLite::Statement query(connection.db(), "SELECT count(*), sum(id), sum(is_junk), sum(id * is_junk), "
                                             "(SELECT count(*) FROM iocs), (SELECT sum(item_id) FROM iocs) FROM items");
    query.executeStep();
    std::string out;
    for (int column = 0; column < query.getColumnCount(); ++column) {
        out += query.getColumn(column).getString() + ' ';
    }
    return out;
}

class RetentionOnAFullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_clock_for_tests([] { return NOW; });
    }
    void TearDown() override { set_clock_for_tests({}); }

    /// A store of 3000 items over 60 days, its log copied in.
    std::filesystem::path make_source();

    /// Steps of 20 items, timed by a clock that moves a millisecond a reading.
    static RetentionPace pace_of(double room_share, std::chrono::milliseconds transaction)
    {
        RetentionPace pace{{20, 20, transaction, std::chrono::milliseconds(0)}};
        pace.room_share = room_share;
        pace.transactions.clock = [now = std::chrono::steady_clock::time_point{}]() mutable {
            return now += std::chrono::milliseconds(1);
        };
        return pace;
    }

    testing::TempDir dir;
};

std::filesystem::path RetentionOnAFullDisk::make_source()
{
    auto source = dir / "source.db";
    {
        // 3000 items over 60 days, each with 10 indicators spread over the value index, so each
        // transaction rewrites pages all over it.
        auto store = open_store_with_schema(source.string());
        if (!store) {
            ADD_FAILURE() << store.error().message;
            return source;
        }
        EXPECT_TRUE(store->exec(R"SQL(
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
            INSERT INTO items(id, source, source_url, item_url, published_at, first_seen_at, content)
            SELECT i, 's', 'f', 'https://news.example.com/' || i,
                   strftime('%Y-%m-%dT%H:%M:%SZ', '2024-06-30T12:00:00', '-' || (i * 1728) || ' seconds'),
                   '2024-06-30T12:00:00Z', printf('%.300c', 'x') FROM n;
            WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 9)
            INSERT INTO iocs(item_id, type, value)
            SELECT id, 'domain', printf('h%08x.example.net', (id * 10 + j) * 2654435761 % 4294967296)
            FROM items, k;)SQL"));
        EXPECT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    return source;
}

TEST_F(RetentionOnAFullDisk, FinishesWithTheResultOfARunWithRoom)
{
    const auto source = make_source();
    // A transaction of 10 ms takes three or four steps of 20 items: about 75 transactions; one
    // of an hour takes a phase.
    constexpr std::uintmax_t ROOM = 4U << 20U;
    constexpr std::chrono::milliseconds SHORT{10};
    // Too little for the pages of a whole phase (4 MiB are enough), enough for half of one (3 MiB).
    constexpr std::uintmax_t ROOM_OF_HALF = 3584U << 10U;

    const auto roomy = dir / "roomy.db";
    std::filesystem::copy_file(source, roomy);
    auto with_room = open_store_with_schema(roomy.string());
    ASSERT_TRUE(with_room);
    ASSERT_TRUE(apply_retention(*with_room, pace_of(0, SHORT)));
    const std::string expected = retained(*with_room);
    // The log file keeps its largest size while a connection is open.
    ASSERT_GT(std::filesystem::file_size(roomy.string() + "-wal"), 2 * ROOM) << "the log outgrows the room left";

    struct Case {
        const char* name;
        double room_share;
        std::chrono::milliseconds transaction;
        std::uintmax_t room;
    };
    const Case cases[] = {{"copying the log at a share of the room", RetentionPace{}.room_share, SHORT, ROOM},
                          {"copying the log once a write finds no room", 0, SHORT, ROOM},
                          {"a transaction with more pages than the room", 0, std::chrono::hours(1), ROOM_OF_HALF}};
    for (const auto& c_case : cases) {
        SCOPED_TRACE(c_case.name);
        // The room is the log's: the reserve that it leaves free comes on top.
        const SmallFilesystem tight(dir / "tight",
                                    std::filesystem::file_size(source) + c_case.room + LOG_ROOM_RESERVE_BYTES);
        if (!tight.mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here: " << tight.error();
        }
        const auto path = dir / "tight" / "store.db";
        std::filesystem::copy_file(source, path);
        {
            auto store = open_store_with_schema(path.string());
            ASSERT_TRUE(store);
            const auto status = apply_retention(*store, pace_of(c_case.room_share, c_case.transaction));
            ASSERT_TRUE(status) << status.error().message;
            EXPECT_EQ(retained(*store), expected);
        }
    }
}

TEST_F(RetentionOnAFullDisk, LeavesTheReserveFreeSoThatAKilledRunLeavesAStoreThatOpens)
{
    const auto source = make_source();
    const auto roomy = dir / "roomy.db";
    std::filesystem::copy_file(source, roomy);
    std::string expected;
    {
        auto with_room = open_store_with_schema(roomy.string());
        ASSERT_TRUE(with_room);
        ASSERT_TRUE(apply_retention(*with_room, pace_of(0, std::chrono::milliseconds(10))));
        expected = retained(*with_room);
    }
    // A phase in one transaction, whose pages (4 MiB) outgrow the free room (3.5 MiB) less a
    // reserve of 1 MiB: each phase first finds no room and runs again smaller.
    RetentionPace pace = pace_of(0, std::chrono::hours(1));
    pace.log_reserve_bytes = std::int64_t{1} << 20;
    constexpr std::uintmax_t ROOM = 3584U << 10U;
    constexpr int TOOK_THE_RESERVE = 3;
    constexpr int KILLED = 9;
    constexpr int NEVER = 0;
    struct Case {
        const char* name;
        int kill_at_reading;
    };
    // The pace's clock is read at each step and commit: about 1500 times in the run.
    const Case cases[] = {{"killed in the first transaction", 3},
                          {"killed a tenth of the way", 150},
                          {"killed half-way", 750},
                          {"killed near the end", 1400},
                          {"killed after the last commit", NEVER}};
    for (const auto& c_case : cases) {
        SCOPED_TRACE(c_case.name);
        const SmallFilesystem tight(dir / "tight", std::filesystem::file_size(source) + ROOM);
        if (!tight.mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here: " << tight.error();
        }
        const auto path = dir / "tight" / "store.db";
        std::filesystem::copy_file(source, path);
        // The run ends as a kill ends it, without closing the store: at the reading asked for,
        // at once if the log has taken the reserve, and otherwise after its last commit.
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            auto store = open_store_with_schema(path.string());
            RetentionPace killed = pace;
            killed.transactions.clock = [&, inner = pace.transactions.clock, readings = 0]() mutable {
                struct statvfs room {};
                if (statvfs(path.c_str(), &room) == 0 &&
                    static_cast<std::int64_t>(room.f_bavail * room.f_frsize) < pace.log_reserve_bytes / 2) {
                    _exit(TOOK_THE_RESERVE);
                }
                if (++readings == c_case.kill_at_reading) {
                    _exit(KILLED);
                }
                return inner();
            };
            _exit(store && apply_retention(*store, killed) ? NEVER : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const int ended = WEXITSTATUS(status);
        // A run that needs fewer readings than the kill's ends as one killed after its last commit.
        EXPECT_TRUE(ended == NEVER || (ended == KILLED && c_case.kill_at_reading != NEVER)) << "exit status " << ended;

        auto store = open_store_with_schema(path.string());
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_EQ(
            store->db().execAndGet("SELECT count(*) FROM iocs WHERE item_id NOT IN (SELECT id FROM items)").getInt64(),
            0);
        const auto finished = apply_retention(*store, pace);
        ASSERT_TRUE(finished) << finished.error().message;
        EXPECT_EQ(retained(*store), expected);
    }
}

TEST(ResetStore, DropsEveryTableAndTheSchemaComesBack)
{
    testing::TempStore store;
    auto& c = store.connection();
    ASSERT_TRUE(c.exec("INSERT INTO items(source, source_url, item_url) VALUES ('s','f','u')"));
    ASSERT_TRUE(c.exec("INSERT INTO iocs(item_id, type, value) VALUES (1,'ip','1.2.3.4')"));
    ASSERT_TRUE(c.exec("INSERT INTO twitter_checkpoints(label, since_id) VALUES ('twitter:@a','1')"));
    ASSERT_TRUE(c.exec("CREATE TABLE stix_objects(id TEXT PRIMARY KEY)"));

    ASSERT_TRUE(reset_store(c));
    EXPECT_EQ(store.scalar("SELECT count(*) FROM sqlite_master"), 0);
    EXPECT_EQ(store.scalar("PRAGMA foreign_keys"), 1);
    ASSERT_TRUE(reset_store(c)) << "an empty store resets too";

    ASSERT_TRUE(apply_schema(c));
    EXPECT_EQ(store.scalar("SELECT count(*) FROM sqlite_master WHERE type='table'"), 11);
    EXPECT_EQ(store.scalar("SELECT count(*) FROM items") + store.scalar("SELECT count(*) FROM twitter_checkpoints"), 0);
}

TEST(ResetStore, AFailedResetKeepsTablesAndForeignKeys)
{
    testing::TempStore store;
    auto other = store.open_another();
    // Another connection inside a write transaction holds the store.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(store.connection().exec("PRAGMA busy_timeout = 0"));

    EXPECT_FALSE(reset_store(store.connection()));
    EXPECT_EQ(store.scalar("PRAGMA foreign_keys"), 1);
    ASSERT_TRUE(other.exec("ROLLBACK"));
    EXPECT_EQ(store.scalar("SELECT count(*) FROM sqlite_master WHERE type='table'"), 11);
}

} // namespace
} // namespace vorna::store
