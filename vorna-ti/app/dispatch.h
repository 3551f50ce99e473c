#pragma once

#include <string_view>

#include "app/startup.h"
#include "platform/error.h"

namespace vorna::app {

/// Runs the one operation the parsed subcommand names, lending it the working connection,
/// and writes the subcommand's own result line after a success. The operation's error is
/// the run's error, unchanged. On success gives the exit status: 0, or 2 when the
/// operation refused its arguments after reporting them.
Result<int> dispatch(StartupContext& context);

inline constexpr int EXIT_STATUS_SUCCESS = 0;
inline constexpr int EXIT_STATUS_USAGE = 2;

} // namespace vorna::app
