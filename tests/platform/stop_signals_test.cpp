// The watch of stop signals, in this test process: a signal reaches the watch's callback,
// one the process ignores stays ignored, a handler never waits for the watch, and a run that
// caught one ends by the first whatever more arrive.

#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vorna::stop_signals {
namespace {

/// The handler of `signal_number` now.
void (*handler_of(int signal_number))(int)
{
    struct sigaction now {};
    ::sigaction(signal_number, nullptr, &now);
    return now.sa_handler;
}

TEST(StopSignals, ACaughtSignalReachesTheWatchAndOneIgnoredStaysIgnored)
{
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    struct sigaction before_int {};
    ::sigaction(SIGINT, &ignored, &before_int);
    struct sigaction before_term {};
    ::sigaction(SIGTERM, nullptr, &before_term);

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int> seen;
    {
        const StopSignalWatch watch([&](int signal_number) {
            const std::lock_guard lock(mutex);
            seen.push_back(signal_number);
            arrived.notify_all();
        });
        EXPECT_EQ(handler_of(SIGINT), SIG_IGN);
        ::raise(SIGINT);
        ::raise(SIGTERM);
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !seen.empty(); });
    }
    EXPECT_EQ(seen, std::vector<int>{SIGTERM});
    EXPECT_EQ(caught(), SIGTERM);
    EXPECT_EQ(name_of(SIGTERM), "SIGTERM");
    // The ignored one is still ignored; the caught one is held off until the run ends by it.
    EXPECT_EQ(handler_of(SIGINT), SIG_IGN);
    EXPECT_NE(handler_of(SIGTERM), before_term.sa_handler);
    ::sigaction(SIGINT, &before_int, nullptr);
    ::sigaction(SIGTERM, &before_term, nullptr);
}

// These run in a process of their own, which no signal of another test has reached.
TEST(StopSignalsDeathTest, AfterACaughtSignalTheRunSaysWhatItLeftDoneAndEndsByTheFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            {
                const StopSignalWatch watch([](int) {});
                ::raise(SIGINT);
            }
            // A second Ctrl+C, a stream of them, another stop signal: the run goes on to its end.
            for (int i = 0; i < 100; ++i) {
                ::raise(i % 2 == 0 ? SIGINT : SIGTERM);
            }
            std::fputs("said what it left done\n", stderr);
            end_by(caught());
        },
        ::testing::KilledBySignal(SIGINT), "said what it left done");
}

TEST(StopSignalsDeathTest, AWatchThatCaughtNothingLeavesTheSignalsToTheSystem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            {
                const StopSignalWatch watch([](int) {});
            }
            ::raise(SIGTERM);
            std::fputs("went on\n", stderr);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

/// How many bytes a new pipe holds.
int pipe_capacity()
{
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
        return -1;
    }
    const int capacity = ::fcntl(ends[0], F_GETPIPE_SZ);
    ::close(ends[0]);
    ::close(ends[1]);
    return capacity;
}

TEST(StopSignals, AHandlerNeverWaitsWhileTheWatchHoldsOnToASignal)
{
    const int capacity = pipe_capacity();
    ASSERT_GT(capacity, 0);
    // More signals than the watch's pipe holds while its callback holds on to the first.
    const int signals = 2 * capacity;
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
    int handed_on = 0;
    {
        const StopSignalWatch watch([&](int) {
            std::unique_lock lock(mutex);
            ++handed_on;
            released_changed.wait(lock, [&] { return released; });
        });
        std::promise<void> raised;
        auto all_raised = raised.get_future();
        // raise() runs the handler on the raising thread: were it to wait, so would this thread.
        std::thread raiser([&] {
            for (int i = 0; i < signals; ++i) {
                ::raise(SIGTERM);
            }
            raised.set_value();
        });
        EXPECT_EQ(all_raised.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "a handler waits while the watch holds on to a signal";
        {
            const std::lock_guard lock(mutex);
            released = true;
        }
        released_changed.notify_all();
        raiser.join();
        // The watch ends while its pipe may still be full.
    }
    EXPECT_GE(handed_on, 1);
    EXPECT_EQ(caught(), SIGTERM);
}

} // namespace
} // namespace vorna::stop_signals
