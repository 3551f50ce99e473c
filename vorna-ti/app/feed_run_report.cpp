#include "app/feed_run_report.h"

#include <cstdint>
#include <utility>

#include "collect/feed_run.h"
#include "collect/ingest_runs.h"
#include "exchange/stats.h"
#include "store/connection.h"

namespace vorna::app {

namespace {

constexpr std::int64_t STATISTICS_DAYS = 14;

/// Opens a connection of its own, runs the schema script and prints the 14-day statistics with
/// junk left out, then gives `collect::feed_run_verdict`: the statistics are printed whatever
/// the verdict, and their own failure comes first.
Status finish_feed_run(const std::string& db_path, const collect::FeedRunCounts& counts)
{
    auto connection = store::open_store_with_schema(db_path);
    if (!connection) {
        return fail(connection.error());
    }
    if (auto printed = exchange::print_ti_stats(*connection, STATISTICS_DAYS, false); !printed) {
        return printed;
    }
    return collect::feed_run_verdict(counts);
}

} // namespace

Status run_ingest_all(const std::string& db_path, const std::vector<std::string>& feed_urls, std::size_t concurrency,
                      const std::shared_ptr<const http::Client>& client, const store::SourceMetaMap& source_meta)
{
    const auto counts = collect::run_feed_tasks(db_path, feed_urls, concurrency, client, source_meta);
    return finish_feed_run(db_path, counts);
}

Status run_ingest(const std::string& db_path, const cli::Ingest& args)
{
    const auto counts = collect::run_ingest_feeds(db_path, args);
    if (!counts) {
        return fail(counts.error());
    }
    return finish_feed_run(db_path, *counts);
}

Status run_ingest_yesterday_only(const std::string& db_path, const std::vector<std::string>& feeds,
                                 std::size_t concurrency, std::shared_ptr<const http::Client> client,
                                 const store::SourceMetaMap& source_meta)
{
    const auto counts = collect::run_yesterday_feeds(db_path, feeds, concurrency, std::move(client), source_meta);
    return finish_feed_run(db_path, counts);
}

} // namespace vorna::app
