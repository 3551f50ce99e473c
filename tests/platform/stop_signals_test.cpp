// The watch of stop signals, in this test process: a signal reaches the watch's callback,
// and one the process ignores stays ignored.

#include "platform/stop_signals.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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
    // The dispositions from before the watch are back.
    EXPECT_EQ(handler_of(SIGINT), SIG_IGN);
    EXPECT_EQ(handler_of(SIGTERM), before_term.sa_handler);
    ::sigaction(SIGINT, &before_int, nullptr);
}

} // namespace
} // namespace vorna::stop_signals
