#include "store/paced_transactions.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/temp_store.h"

namespace vorna::store {
namespace {

/// A pace whose transactions take every step until the work or their share is done: 16 units a
/// step, no pause.
TransactionPace whole_steps() { return {16, 16, std::chrono::hours(1), std::chrono::milliseconds(0)}; }

/// Work of `units` rows, one inserted per unit, whose step runs `before` with the units asked.
class RowWork {
public:
    RowWork(StoreConnection& connection, std::int64_t units) : m_connection(connection), m_left(units)
    {
        (void)connection.exec("CREATE TABLE work(n INTEGER)");
    }

    PacedStep step(std::function<void(std::int64_t asked)> before)
    {
        return [this, before = std::move(before)](std::int64_t asked) -> Result<std::int64_t> {
            before(asked);
            const std::int64_t handled = std::min(asked, m_left);
            for (std::int64_t n = 0; n < handled; ++n) {
                m_connection.cached("INSERT INTO work(n) VALUES (1)").exec();
            }
            m_left -= handled;
            return handled;
        };
    }

    /// Gives back the units of a transaction that rolled back.
    void rolled_back(std::int64_t stored) { m_left = m_total - stored; }

private:
    StoreConnection& m_connection;
    std::int64_t m_left;
    std::int64_t m_total = m_left;
};

TEST(PacedTransactions, ATransactionThatFindsNoRoomRunsAgainSmallerUntilOneUnitFindsNone)
{
    testing::TempStore store;
    auto& c = store.connection();
    RowWork work(c, 40);
    const auto stored = [&] { return store.scalar("SELECT count(*) FROM work"); };
    int made_room = 0;
    const PacedHooks hooks{.make_room = [&] {
        ++made_room;
        work.rolled_back(stored());
    }};

    // Transactions of more than 3 units find the disk full: 16 and 4 units fail, 1 fits, and the
    // transactions after it grow until they meet the room again.
    const auto three_fit = work.step([](std::int64_t asked) {
        if (asked > 3) {
            throw SQLite::Exception("database or disk is full", SQLITE_FULL);
        }
    });
    ASSERT_TRUE(run_paced_transactions(c, whole_steps(), three_fit, hooks));
    EXPECT_EQ(stored(), 40);
    EXPECT_GE(made_room, 2);

    // Once the disk has no room for a single unit the run ends with the full disk, and what the
    // transactions before stored stays.
    ASSERT_TRUE(c.exec("DELETE FROM work"));
    work.rolled_back(0);
    made_room = 0;
    const auto fills_at_ten = work.step([&](std::int64_t) {
        if (stored() >= 10) {
            throw SQLite::Exception("database or disk is full", SQLITE_FULL);
        }
    });
    const auto full = run_paced_transactions(c, whole_steps(), fills_at_ten, hooks);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, SQLITE_FULL);
    EXPECT_EQ(full.error().message, "database or disk is full");
    EXPECT_GE(stored(), 10);
    EXPECT_LT(stored(), 40);
    EXPECT_GE(made_room, 1);
}

TEST(PacedTransactions, ANoRoomErrorIsKnownByItsCodeNotItsText)
{
    struct Case {
        const char* name;
        std::function<Result<std::int64_t>()> failure;
        bool makes_room;
    };
    const Case cases[] = {
        {"the log that finds the disk full",
         []() -> Result<std::int64_t> { throw SQLite::Exception("database or disk is full", SQLITE_FULL); }, true},
        {"the log's index that cannot grow",
         []() -> Result<std::int64_t> { throw SQLite::Exception("disk I/O error", SQLITE_IOERR_SHMSIZE); }, true},
        {"another failure of the store",
         []() -> Result<std::int64_t> {
             throw SQLite::Exception("UNIQUE constraint failed: t.n", SQLITE_CONSTRAINT_UNIQUE);
         },
         false},
        {"a failure of no store whose text reads like a full disk",
         []() -> Result<std::int64_t> {
             return fail(Error("database or disk is full", {"Error code 13: database or disk is full"}));
         },
         false},
    };
    for (const auto& c_case : cases) {
        SCOPED_TRACE(c_case.name);
        testing::TempStore store;
        RowWork work(store.connection(), 40);
        bool failed = false;
        int made_room = 0;
        const auto fails_once = [&](const PacedStep& inner) -> PacedStep {
            return [&, inner](std::int64_t asked) -> Result<std::int64_t> {
                if (!failed) {
                    failed = true;
                    return c_case.failure();
                }
                return inner(asked);
            };
        };
        const auto status =
            run_paced_transactions(store.connection(), whole_steps(), fails_once(work.step([](std::int64_t) {})),
                                   {.make_room = [&] { ++made_room; }});
        EXPECT_EQ(made_room, c_case.makes_room ? 1 : 0);
        EXPECT_EQ(static_cast<bool>(status), c_case.makes_room);
    }
}

} // namespace
} // namespace vorna::store
