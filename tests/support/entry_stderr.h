#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/error.h"

namespace vorna::testing {

/// Checks what standard error holds once the program entry has handled a run's `status`:
/// `captured`, what the run wrote itself, followed for a usage error by the line the entry
/// writes for it. A run that ends in any other error fails the check.
inline void expect_entry_stderr(const std::string& captured, const Status& status, bool usage_error,
                                const std::string& expected)
{
    ASSERT_EQ(status.has_value(), !usage_error) << (status ? "" : status.error().message);
    if (!usage_error) {
        EXPECT_EQ(captured, expected);
        return;
    }
    EXPECT_EQ(status.error().kind, ErrorKind::Usage);
    EXPECT_EQ(captured + status.error().message + "\n", expected);
}

/// How a run ends at the program entry.
enum class Ending { Success, Failure, Usage };

/// The same check for any ending: after a failure without causes the entry writes "Error: "
/// and the message as the closing line.
inline void expect_entry_stderr(const std::string& captured, const Status& status, Ending ending,
                                const std::string& expected)
{
    if (ending != Ending::Failure) {
        expect_entry_stderr(captured, status, ending == Ending::Usage, expected);
        return;
    }
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind, ErrorKind::Failure);
    EXPECT_TRUE(status.error().causes.empty());
    EXPECT_EQ(captured + "Error: " + status.error().message + "\n", expected);
}

} // namespace vorna::testing
