#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "collect/ingest_window.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "store/config_files.h"

/// The feed-run drivers: one task per feed, in list order, at most `concurrency` at a time,
/// then the 14-day statistics.
namespace vorna::collect {

/// Runs `collect_feed` for every feed URL (one run time for all), waits for every task and
/// prints the 14-day statistics. Fails only when the final store open, schema script or
/// statistics fail; feed failures are the tasks' own messages.
Status run_ingest_all(const std::string& db_path, const std::vector<std::string>& feed_urls, std::size_t concurrency,
                      std::shared_ptr<const http::Client> client, const store::SourceMetaMap& source_meta);

/// The same drive with `collect_feed_in_window` and the given run time and window; no
/// statistics (the caller prints them).
void run_feed_tasks_in_window(const std::string& db_path, const std::vector<std::string>& feed_urls,
                              std::size_t concurrency, std::shared_ptr<const http::Client> client,
                              const store::SourceMetaMap& source_meta, Instant run_time, IngestWindow window);

/// Opens a connection of its own, runs the schema script and prints the 14-day statistics
/// with junk left out; the first failure is returned.
Status print_run_statistics(const std::string& db_path);

} // namespace vorna::collect
