#pragma once

#include "cli/records.h"
#include "platform/error.h"

namespace vorna::app {

/// The usage errors the command-line parser cannot see, found before start-up opens or
/// writes anything: a required item id left out, an unknown indicator kind, a negative day
/// count for `backfill-tags`, and a `--days` window (of any subcommand) reaching before year 0,
/// the earliest date the store's date functions compute. Success when the command is usable.
Status check_usage(const cli::Cli& cli);

} // namespace vorna::app
