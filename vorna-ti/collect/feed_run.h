#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "collect/ingest_window.h"
#include "platform/error.h"
#include "store/config_files.h"
#include "web/http_client.h"

/// The feed-run drivers: one task per feed, in list order, at most `concurrency` at a time,
/// then the 14-day statistics.
namespace vorna::collect {

/// How a feed run went, counted over all its tasks.
struct FeedRunCounts {
    std::size_t feeds_listed = 0;
    std::size_t feeds_read = 0;      ///< fetched and parsed
    std::size_t item_writes = 0;     ///< item upserts tried
    std::size_t failed_writes = 0;   ///< item upserts that failed
    std::size_t unopened_stores = 0; ///< feeds read whose store connection could not be opened
};

/// The verdict on a finished run: an error whose one line says how many feeds or items failed
/// when feeds were listed and not one was fetched and parsed, or when every store write of
/// the run failed (an unopened store counts as a failed write); success otherwise, also when
/// some feeds or writes failed and others worked.
Status feed_run_verdict(const FeedRunCounts& counts);

/// Runs `collect_feed` for every feed URL (one run time for all), waits for every task and
/// prints the 14-day statistics. Fails when the final store open, schema script or
/// statistics fail, and then, after the statistics, with `feed_run_verdict`; single feed
/// failures are the tasks' own messages.
Status run_ingest_all(const std::string& db_path, const std::vector<std::string>& feed_urls, std::size_t concurrency,
                      std::shared_ptr<const http::Client> client, const store::SourceMetaMap& source_meta);

/// The same drive with `collect_feed_in_window` and the given run time and window; no
/// statistics (the caller prints them). Gives the run's counts.
FeedRunCounts run_feed_tasks_in_window(const std::string& db_path, const std::vector<std::string>& feed_urls,
                                       std::size_t concurrency, std::shared_ptr<const http::Client> client,
                                       const store::SourceMetaMap& source_meta, Instant run_time, IngestWindow window);

/// Opens a connection of its own, runs the schema script and prints the 14-day statistics
/// with junk left out; the first failure is returned.
Status print_run_statistics(const std::string& db_path);

/// `print_run_statistics`, then `feed_run_verdict`: the statistics are printed whatever the
/// verdict, and their own failure comes first.
Status finish_feed_run(const std::string& db_path, const FeedRunCounts& counts);

} // namespace vorna::collect
