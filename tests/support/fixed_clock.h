#pragma once

#include <string>

#include "platform/time.h"

namespace vorna::testing {

/// Fixes the clock that the code under test reads; restores it when the test ends.
class FixedClock {
public:
    explicit FixedClock(Instant now)
    {
        set_clock_for_tests([now] { return now; });
    }
    /// `now` in RFC 3339.
    explicit FixedClock(const std::string& now) : FixedClock(*parse_rfc3339(now)) {}
    ~FixedClock() { set_clock_for_tests({}); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

} // namespace vorna::testing
