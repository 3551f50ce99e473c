#pragma once

#include <string_view>

#include "app/startup.h"
#include "platform/error.h"

namespace vorna::app {

/// Runs the one operation the parsed subcommand names, lending it the working connection,
/// and writes the subcommand's own result line after a success. The operation's error is
/// the run's error, unchanged.
Status dispatch(StartupContext& context);

/// The error of a subcommand whose operation is not part of the program yet.
Error not_built_error(std::string_view subcommand);

} // namespace vorna::app
