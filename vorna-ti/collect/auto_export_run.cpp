/*
 * Runs one automatic export. It builds the ingest client, reads the feed list and source metadata,
 * ingests every feed, applies retention, and then writes the window exports. Any failed step ends
 * the run, so retention and export never follow a failed ingest.
 */
#include "collect/auto_export_run.h"

#include "collect/feed_run.h"
#include "collect/ingest_runs.h"
#include "exchange/auto_export.h"
#include "store/retention.h"

namespace vorna::collect {

Status run_auto_export(const std::string& db_path, store::StoreConnection& connection, const cli::AutoExport& args)
{
    auto client = build_ingest_client(args.timeout);
    if (!client) {
        return fail(client.error());
    }
    auto feeds = read_feed_list(args.feeds);
    if (!feeds) {
        return fail(feeds.error());
    }
    const auto meta = read_sources_meta(args.sources);
    if (auto collected = run_ingest_all(db_path, *feeds, args.concurrency, *client, meta); !collected) {
        return collected;
    }
    if (auto retained = store::apply_retention(connection); !retained) {
        return retained;
    }
    return exchange::write_window_exports(connection, **client, args);
}

} // namespace vorna::collect
