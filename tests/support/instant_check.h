#pragma once

#include <optional>

#include <gtest/gtest.h>

#include "platform/time.h"

namespace vorna::testing {

/// Checks a parsed instant against its expected RFC 3339 UTC form; `utc` nullptr expects
/// nothing parsed.
inline void expect_instant(const std::optional<Instant>& parsed, const char* utc)
{
    if (utc == nullptr) {
        EXPECT_FALSE(parsed) << format_rfc3339(*parsed);
        return;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(format_rfc3339(*parsed), utc);
}

} // namespace vorna::testing
