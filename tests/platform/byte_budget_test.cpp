/*
 * Checks ByteBudget, a shared byte limit handed out as BudgetLease handles. take blocks until a
 * share fits, and a lease gives its bytes back on release, on reassignment or when it is
 * destroyed. taken and waiting report the current totals. Tests use wait_until to see a thread
 * blocked in take before bytes are freed. They cover first-come order, shares larger than the
 * whole budget, which run only alone, and an eight-thread stress run.
 */
#include "platform/byte_budget.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/wait_until.h"

namespace vorna {
namespace {

using testing::wait_until;

TEST(ByteBudget, SharesThatFitAreGrantedAtOnceAndGoBackWithTheirHandles)
{
    auto budget = ByteBudget::create(100);
    {
        BudgetLease first = budget->take(60);
        BudgetLease second = budget->take(40); // exactly the rest
        BudgetLease nothing = budget->take(0); // granted even with the budget full
        EXPECT_EQ(nothing.bytes(), 0u);
        EXPECT_EQ(budget->taken(), 100u);
        // The moved-from lease gives nothing back when it ends, below.
        BudgetLease moved = std::move(first);
        EXPECT_EQ(moved.bytes(), 60u);
        EXPECT_EQ(budget->taken(), 100u);
        moved.release();
        moved.release(); // a second release gives nothing back
        EXPECT_EQ(budget->taken(), 40u);
        second = budget->take(30); // the old share goes back as the new one comes
        EXPECT_EQ(budget->taken(), 30u);
    }
    // Leaving the block destroys the remaining leases and returns their 30 bytes, with nothing
    // waiting.
    EXPECT_EQ(budget->taken(), 0u);
    EXPECT_EQ(budget->waiting(), 0u);
}

TEST(ByteBudget, AShareThatDoesNotFitWaitsUntilEnoughIsGivenBack)
{
    auto budget = ByteBudget::create(100);
    // 50 and 30 are held, and 40 more would make 120, over the limit of 100.
    BudgetLease first = budget->take(50);
    BudgetLease second = budget->take(30);
    std::atomic<bool> granted{false};
    std::thread waiter([&] {
        const BudgetLease lease = budget->take(40);
        granted = true;
    });
    // The condition also accepts an early grant so a faulty take cannot hang the test; the next
    // check then reports it.
    wait_until([&] { return budget->waiting() == 1 || granted.load(); });
    EXPECT_FALSE(granted.load());
    second.release(); // now 50 + 40 fit
    waiter.join();
    EXPECT_TRUE(granted.load());
    EXPECT_EQ(budget->taken(), 50u);
}

TEST(ByteBudget, AShareLargerThanTheBudgetRunsAloneOnceNothingElseIsTaken)
{
    auto budget = ByteBudget::create(100);
    BudgetLease small = budget->take(1);
    std::atomic<bool> large_granted{false};
    std::atomic<bool> release_large{false};
    std::atomic<bool> later_granted{false};
    std::thread large([&] {
        // 250 exceeds the whole budget of 100. It waits until nothing else is taken, then runs
        // alone, and taken reports 250.
        const BudgetLease lease = budget->take(250);
        large_granted = true;
        wait_until([&] { return release_large.load(); });
    });
    wait_until([&] { return budget->waiting() == 1 || large_granted.load(); });
    EXPECT_FALSE(large_granted.load());
    small.release();
    wait_until([&] { return large_granted.load(); });
    EXPECT_EQ(budget->taken(), 250u);

    // While it runs, even the smallest share waits.
    std::thread later([&] {
        const BudgetLease lease = budget->take(1);
        later_granted = true;
    });
    wait_until([&] { return budget->waiting() == 1 || later_granted.load(); });
    EXPECT_FALSE(later_granted.load());
    release_large = true;
    large.join();
    later.join();
    EXPECT_TRUE(later_granted.load());
    EXPECT_EQ(budget->taken(), 0u);
}

TEST(ByteBudget, AWaitingShareIsNotPassedByALaterOneThatWouldFit)
{
    auto budget = ByteBudget::create(100);
    BudgetLease held = budget->take(70);
    std::atomic<int> order{0};
    std::atomic<int> large_place{0};
    std::atomic<int> small_place{0};
    std::thread large([&] {
        const BudgetLease lease = budget->take(80);
        large_place = ++order;
    });
    wait_until([&] { return budget->waiting() == 1; });
    std::thread small([&] {
        // 70 + 25 fit, yet the share asked for earlier comes first; 80 + 25 do not, so this
        // one is granted only once that one is given back.
        const BudgetLease lease = budget->take(25);
        small_place = ++order;
    });
    // Waits until both are queued or either is granted. The zero order then shows neither got
    // through while 70 was held.
    wait_until([&] { return budget->waiting() == 2 || order.load() != 0; });
    EXPECT_EQ(order.load(), 0);
    held.release();
    large.join();
    small.join();
    EXPECT_EQ(large_place.load(), 1);
    EXPECT_EQ(small_place.load(), 2);
    EXPECT_EQ(budget->taken(), 0u);
}

TEST(ByteBudget, ManyTasksNeverHoldMoreThanTheBudgetAndAllFinish)
{
    constexpr std::size_t CAPACITY = 64;
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 300;
    auto budget = ByteBudget::create(CAPACITY);
    std::atomic<std::size_t> held{0};
    std::atomic<std::size_t> most{0};
    std::atomic<int> over_budget_together{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    threads.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Mostly small shares, now and then one larger than the whole budget.
                const std::size_t bytes =
                    (round + t) % 50 == 0 ? CAPACITY * 2 : 1 + static_cast<std::size_t>((round * 7 + t) % 30);
                const BudgetLease lease = budget->take(bytes);
                const std::size_t now = held.fetch_add(bytes) + bytes;
                std::size_t seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                // A share over the budget must run alone, so the running total equals its own
                // size. A total above 64 that includes any other share means two ran together.
                if (now > CAPACITY && now != bytes) {
                    ++over_budget_together; // a large share that did not run alone
                }
                std::this_thread::yield();
                held.fetch_sub(bytes);
            }
            ++finished;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(finished.load(), THREADS);
    EXPECT_EQ(over_budget_together.load(), 0);
    EXPECT_LE(most.load(), CAPACITY * 2);
    EXPECT_EQ(budget->taken(), 0u);
    EXPECT_EQ(budget->waiting(), 0u);
}

} // namespace
} // namespace vorna
