#pragma once

#include <cstdint>

#include "core/job_channel.h"

namespace vorna::ui {

/// The success text when the console program could not summarise the item.
inline constexpr std::string_view SUMMARY_RUN_FAILED_TEXT = "Summary not available";
/// The success text when the item has no summary after the run.
inline constexpr std::string_view NO_SUMMARY_TEXT = "Summary not available.";

/// Lets the console program summarise the item ("summarize-one") in the store (VORNA_TI_DB,
/// else `db_path`), then reads the item's summary from that store and gives it as stored.
/// Blocks until the child has exited.
JobResult run_cli_summary(std::int64_t item_id, const std::string& db_path);

} // namespace vorna::ui
