#pragma once

#include <thread>

namespace vorna::testing {

/// Waits (yielding) until `condition` holds; the test's own time-out ends a hang.
template <typename F>
void wait_until(F condition)
{
    while (!condition()) {
        std::this_thread::yield();
    }
}

} // namespace vorna::testing
