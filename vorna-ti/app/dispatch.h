#pragma once

#include "app/startup.h"
#include "platform/error.h"

namespace vorna::app {

/// Runs the one operation the parsed subcommand names, lending it the working connection,
/// and writes the subcommand's own result line after a success. The operation's error is
/// the run's error, unchanged (a usage error when it refused its arguments).
Status dispatch(StartupContext& context);

} // namespace vorna::app
