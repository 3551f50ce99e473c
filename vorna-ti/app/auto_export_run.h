#pragma once

#include <string>

#include "cli/records.h"
#include "platform/error.h"
#include "store/connection.h"

namespace vorna::app {

/// `auto-export`: its own HTTP client (the ingest user agent, the run's `--timeout`), the
/// feed run over its `--feeds` list as written (no de-duplication, no report) with the raw
/// `--sources` map, retention on `connection`, then the window files and the optional
/// webhook push. The first failing step ends the run with its error; done steps stay done.
/// A feed run that read no feed, or whose store writes all failed, is such a failing step
/// (after its statistics).
Status run_auto_export(const std::string& db_path, store::StoreConnection& connection, const cli::AutoExport& args);

} // namespace vorna::app
