#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cli/records.h"
#include "platform/error.h"
#include "store/config_files.h"
#include "web/http_client.h"

/// The feed runs as the program reports them: the collection run, then the 14-day statistics,
/// then the run's verdict.
namespace vorna::app {

/// `collect::run_feed_tasks` over every feed URL, then the statistics and the verdict. Fails
/// when the final store open, schema script or statistics fail, and then with the verdict;
/// single feed failures are the tasks' own messages.
Status run_ingest_all(const std::string& db_path, const std::vector<std::string>& feed_urls, std::size_t concurrency,
                      const std::shared_ptr<const http::Client>& client, const store::SourceMetaMap& source_meta);

/// `ingest`: the feed run of `collect::run_ingest_feeds` (its failure ends the run before any
/// statistics), then the statistics and the verdict.
Status run_ingest(const std::string& db_path, const cli::Ingest& args);

/// `ingest-yesterday-only`: the start-up feed list, client and source map through
/// `collect::run_yesterday_feeds`, then the statistics and the verdict.
Status run_ingest_yesterday_only(const std::string& db_path, const std::vector<std::string>& feeds,
                                 std::size_t concurrency, std::shared_ptr<const http::Client> client,
                                 const store::SourceMetaMap& source_meta);

} // namespace vorna::app
