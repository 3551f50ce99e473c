#pragma once

#include <cstdint>
#include <string>

#include "core/job_channel.h"

/// The child runs of the console program over the whole store: ingestion of yesterday's
/// feed entries, indicator enrichment and the statistics report.
namespace vorna::ui {

/// Runs "ingest-yesterday-only" for the store (VORNA_TI_DB, else `db_path`); blocks until
/// the child has exited.
JobResult run_cli_ingest(std::string db_path);

/// Runs "enrich-iocs" the same way.
JobResult run_cli_enrich(std::string db_path);

/// Runs "stats" for the store (VORNA_TI_DB, else `db_path`) with the day count and the
/// include-junk choice; the success text is the child's whole standard output.
JobResult run_cli_stats(std::uint32_t days, bool include_junk, const std::string& db_path);

} // namespace vorna::ui
