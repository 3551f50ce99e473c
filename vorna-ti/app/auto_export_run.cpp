/*
 * Runs auto-export as four steps in order and returns the first failure: prepare the client and
 * feed list, ingest the feeds, apply retention, then write the window exports.
 */
#include "app/auto_export_run.h"

#include "app/feed_run_report.h"
#include "collect/ingest_runs.h"
#include "exchange/auto_export.h"
#include "store/retention.h"

namespace vorna::app {

Status run_auto_export(const std::string& db_path, store::StoreConnection& connection, const cli::AutoExport& args)
{
    auto preamble = collect::prepare_ingest(args.timeout, args.feeds, args.sources);
    if (!preamble) {
        return fail(preamble.error());
    }
    // The feed run is given db_path and not the lent connection, so that connection is first used
    // by retention.
    if (auto collected =
            run_ingest_all(db_path, preamble->feeds, args.concurrency, preamble->client, preamble->source_meta);
        !collected) {
        return collected;
    }
    if (auto retained = store::apply_retention(connection); !retained) {
        return retained;
    }
    return exchange::write_window_exports(connection, *preamble->client, args);
}

} // namespace vorna::app
