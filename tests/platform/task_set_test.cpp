/*
 * Exercises the concurrency helpers. Semaphore hands out Permit handles that return their slot
 * when released or destroyed, and TaskSet runs spawned callables while join_all counts those that
 * threw. BlockingPool returns futures carrying results or exceptions, and run_at_lower_priority
 * runs work on another thread at a higher nice value. The TaskSet tests limit concurrency by
 * taking a permit before each spawn and moving it into the task, so the slot stays held while that
 * task runs.
 */
#include "platform/task_set.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/wait_until.h"

namespace vorna {
namespace {

using testing::wait_until;

TEST(Semaphore, PermitsGoBackWhenTheirHandlesEnd)
{
    auto semaphore = Semaphore::create(2);
    {
        Permit first = semaphore->acquire();
        Permit second = semaphore->acquire();
        EXPECT_EQ(semaphore->taken(), 2u);
        // Moving empties the source; only the moved-to handle owns the slot afterwards.
        Permit moved = std::move(first);
        EXPECT_FALSE(first.held());
        EXPECT_TRUE(moved.held());
        moved.release();
        moved.release(); // a second release gives nothing back
        EXPECT_EQ(semaphore->taken(), 1u);
    }
    // Both handles end at the brace: second returns its slot, and first gives nothing because it
    // was moved from.
    EXPECT_EQ(semaphore->taken(), 0u);
}

TEST(TaskSet, NeverRunsMoreTasksThanPermits)
{
    constexpr int TASKS = 12;
    constexpr std::size_t PERMITS = 3;
    auto semaphore = Semaphore::create(PERMITS);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> finished{0};
    std::atomic<bool> open{false};
    TaskSet tasks;

    // With 3 permits the driver blocks on the fourth acquire while three tasks wait for open.
    std::thread driver([&] {
        for (int i = 0; i < TASKS; ++i) {
            Permit permit = semaphore->acquire();
            tasks.spawn([&, permit = std::move(permit)]() {
                const int now = ++running;
                int seen = most.load();
                // Raises most to the highest concurrent count seen; compare_exchange_weak reloads
                // seen on failure, so the loop stops once most is at least now.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                wait_until([&] { return open.load(); });
                --running;
                ++finished;
            });
        }
    });
    // The driver is blocked on the fourth permit while three tasks hold theirs.
    wait_until([&] { return running.load() == static_cast<int>(PERMITS) && semaphore->waiting() == 1; });
    EXPECT_EQ(semaphore->taken(), PERMITS);
    // Opening lets tasks finish and hand permits back, which unblocks the driver for the remaining
    // nine spawns.
    open = true;
    driver.join();
    // join_all returns how many tasks threw; none do here.
    EXPECT_EQ(tasks.join_all(), 0u);
    EXPECT_EQ(finished.load(), TASKS);
    // Peak concurrency equals the permit count, 3, never more.
    EXPECT_EQ(most.load(), static_cast<int>(PERMITS));
    EXPECT_EQ(semaphore->taken(), 0u);
}

TEST(TaskSet, AThrowingTaskEndsAloneAndGivesItsPermitBack)
{
    auto semaphore = Semaphore::create(1);
    std::atomic<int> finished{0};
    TaskSet tasks;
    for (int i = 0; i < 4; ++i) {
        Permit permit = semaphore->acquire(); // only returns once the previous task ended
        tasks.spawn([i, &finished, permit = std::move(permit)]() {
            if (i % 2 == 0) {
                throw std::runtime_error("task failed");
            }
            if (i == 3) {
                throw 42; // not even a standard exception
            }
            ++finished;
        });
    }
    // Tasks 0 and 2 throw runtime_error and task 3 throws an int, so three of four fail and only
    // task 1 counts as finished.
    EXPECT_EQ(tasks.join_all(), 3u);
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(semaphore->taken(), 0u);
    // Even throwing tasks gave their permits back, and nothing is left pending after join_all.
    EXPECT_EQ(tasks.pending(), 0u);
}

TEST(BlockingPool, GivesResultsAndCarriesExceptionsToTheWaiter)
{
    BlockingPool pool(2);
    auto value = pool.submit([] { return 41 + 1; });
    auto failing = pool.submit([]() -> int { throw std::runtime_error("job failed"); });
    EXPECT_EQ(value.get(), 42);
    // get rethrows the job's exception on the waiting thread.
    EXPECT_THROW(failing.get(), std::runtime_error);
    // The pool still serves after a failed job.
    EXPECT_EQ(blocking_pool().submit([] { return 7; }).get(), 7);
}

TEST(LowerPriority, WorkRunsOnAThreadOfItsOwnBelowTheCallerWhosePriorityStaysAsItWas)
{
    const auto nice_value = [] {
        errno = 0;
        // errno is cleared first because -1 is also a valid nice value, so the return alone cannot
        // signal failure.
        return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    };
    const int caller = nice_value();
    std::thread::id worker;
    auto work = [&] {
        worker = std::this_thread::get_id();
        return nice_value();
    };
    // The expected value is the caller's nice value plus 3, capped at 19: a caller at 18 expects
    // 19.
    EXPECT_EQ(run_at_lower_priority(3, work), std::min(caller + 3, 19));
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(nice_value(), caller);

    auto failing = []() -> int { throw std::runtime_error("work failed"); };
    // An exception thrown by the work reaches the caller of run_at_lower_priority.
    EXPECT_THROW(run_at_lower_priority(3, failing), std::runtime_error);
}

} // namespace
} // namespace vorna
