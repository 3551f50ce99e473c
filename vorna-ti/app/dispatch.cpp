/*
 * Maps each parsed subcommand to its operation: std::visit over the command variant picks the
 * run_arm overload for the active alternative, and each arm hands the operation the start-up
 * context's connection, store path, HTTP client or timeout along with the command's fields. Arms
 * that print a success line do so only after the operation succeeds, and the others leave all
 * output to the operation. Failures pass through unchanged; Result values become a Status by
 * dropping the value.
 */
#include "app/dispatch.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "app/auto_export_run.h"
#include "app/feed_run_report.h"
#include "collect/ingest_runs.h"
#include "collect/twitter_runs.h"
#include "exchange/recent_exports.h"
#include "exchange/recent_list.h"
#include "exchange/stats.h"
#include "exchange/taxii.h"
#include "exchange/taxii_ingest.h"
#include "indicators/cve_backfill.h"
#include "indicators/enrichment_run.h"
#include "indicators/ioc_export.h"
#include "indicators/ioc_runs.h"
#include "indicators/mitre_tech.h"
#include "indicators/rules.h"
#include "platform/console.h"
#include "platform/terminal_text.h"
#include "store/artifacts.h"
#include "store/retention.h"
#include "store/tags.h"
#include "summarizer/backfill.h"
#include "summarizer/summarize_one.h"

namespace vorna::app {

namespace {

/// The sentence window of `update-techniques`: five sentences dropped at each end.
constexpr indicators::SentenceWindow TECHNIQUE_WINDOW{5, 5};

/// The summary shape of `summarize-batch` and how many items one run handles at most.
constexpr summarizer::SummaryOptions BATCH_SUMMARY_OPTIONS{8, 5, 1800};
constexpr std::int64_t BATCH_SUMMARY_LIMIT = 1000;

/// Row limits reach SQLite as signed 64-bit values; a larger count means no limit anyway.
std::int64_t sql_limit(std::size_t limit)
{
    // The comparison happens in unsigned 64 bits, so counts up to INT64_MAX stay as they are and
    // larger ones are clamped. For example, SIZE_MAX on a 64-bit build becomes
    // 9223372036854775807, so the cast never wraps to a negative value.
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

/// A count-returning operation whose success line it writes itself.
template <typename T>
Status drop_value(Result<T> result)
{
    // Result<T> and Status are different types, so a failure's error is wrapped again with fail;
    // on success the count is discarded.
    if (!result) {
        return fail(result.error());
    }
    return {};
}

// ---- One arm per subcommand, in declaration order ------------------------------------------

Status run_arm(StartupContext& context, const cli::Ingest& command) { return run_ingest(context.db_path, command); }
// The parsed limit is a size_t, and sql_limit turns it into the signed 64-bit value the listing
// takes.
Status run_arm(StartupContext& context, const cli::List& command)
{
    return exchange::list_recent_items(context.connection, sql_limit(command.limit), command.include_junk);
}

Status run_arm(StartupContext& context, const cli::Retain&) { return store::apply_retention(context.connection); }

Status run_arm(StartupContext& context, const cli::Export& command)
{
    return exchange::export_recent_items_csv(context.connection, command.out, sql_limit(command.limit),
                                             command.include_junk);
}
Status run_arm(StartupContext& context, const cli::ExportIocs& command)
{
    return exchange::export_recent_iocs_csv(context.connection, command.out, sql_limit(command.limit),
                                            command.include_junk);
}
Status run_arm(StartupContext& context, const cli::Stats& command)
{
    return exchange::print_ti_stats(context.connection, command.days, command.include_junk);
}
Status run_arm(StartupContext& context, const cli::IngestTwitter& command)
{
    return collect::run_ingest_twitter(context.db_path, command);
}
Status run_arm(StartupContext& context, const cli::IngestTwitterUsers& command)
{
    return collect::run_ingest_twitter_users(context.db_path, command);
}

Status run_arm(StartupContext& context, const cli::AddTag& command)
{
    auto added = store::add_tag(context.connection, command.item_url, command.name, command.kind);
    if (!added) {
        return added;
    }
    // The tag name and kind come from the command line, so escape_controls keeps control
    // characters out of the terminal; the line is written only after add_tag succeeds.
    console::out_line(text::escape_controls(fmt::format("[+] Tagged item with {} ({})", command.name, command.kind)));
    return {};
}

Status run_arm(StartupContext& context, const cli::ListTags& command)
{
    return store::list_item_tags(context.connection, command.item_url);
}

Status run_arm(StartupContext& context, const cli::FindByTag& command)
{
    return store::find_items_by_tag(context.connection, command.name, command.days, command.include_junk);
}

Status run_arm(StartupContext& context, const cli::AddArtifact& command)
{
    auto added = store::add_artifact(context.connection, command.item_url, command.kind, command.name, command.file,
                                     command.content);
    if (!added) {
        return added;
    }
    // The kind and name come from the command and are echoed back, so the whole line is escaped
    // the same way as the tag line.
    console::out_line(
        text::escape_controls(fmt::format("[+] Artifact added: kind={}, name='{}'", command.kind, command.name)));
    return {};
}

Status run_arm(StartupContext& context, const cli::ListArtifacts& command)
{
    return store::list_item_artifacts(context.connection, command.item_url);
}

Status run_arm(StartupContext& context, const cli::ExportArtifacts& command)
{
    auto exported = store::export_artifacts(context.connection, command.kind, command.out, command.days,
                                            command.include_junk, sql_limit(command.limit));
    if (!exported) {
        return exported;
    }
    // command.out is echoed as well, so the whole line is escaped before printing.
    console::out_line(text::escape_controls(fmt::format("[+] Exported {} artifacts to {}", command.kind, command.out)));
    return {};
}

Status run_arm(StartupContext& context, const cli::AutoExport& command)
{
    return run_auto_export(context.db_path, context.connection, command);
}
Status run_arm(StartupContext& context, const cli::IngestSingleFeed& command)
{
    // This arm and the IngestSingle arm dereference the context's HTTP client rather than building
    // one, so start-up must have made it.
    return collect::run_ingest_single_feed(context.db_path, *context.http_client, command.url);
}
Status run_arm(StartupContext& context, const cli::IngestSingle& command)
{
    return collect::run_ingest_single(context.db_path, *context.http_client, command);
}
Status run_arm(StartupContext& context, const cli::IocAdd& command)
{
    return indicators::run_ioc_add(context.connection, command.value, command.type, command.item_id);
}
Status run_arm(StartupContext& context, const cli::IocImport& command)
{
    return indicators::run_ioc_import(context.connection, command.file, command.item_id);
}
Status run_arm(StartupContext& context, const cli::IngestYesterdayOnly&)
{
    // This arm reads nothing from its command record; the feeds, concurrency, client and source
    // metadata all come from the start-up context.
    return run_ingest_yesterday_only(context.db_path, context.feeds, context.cli.concurrency, context.http_client,
                                     context.source_meta);
}
Status run_arm(StartupContext& context, const cli::IngestSigma& command)
{
    // The count of imported rules is discarded through drop_value, so only a failure reaches the
    // caller.
    return drop_value(indicators::import_sigma_rules(context.connection, command.dir));
}
Status run_arm(StartupContext& context, const cli::IngestYara& command)
{
    return drop_value(indicators::import_yara_rules(context.connection, command.dir));
}
Status run_arm(StartupContext& context, const cli::IngestOther& command)
{
    return drop_value(indicators::import_rules_of_kind(context.connection, command.dir, command.kind));
}
Status run_arm(StartupContext& context, const cli::ExtractIocsFromRules&)
{
    return drop_value(indicators::extract_iocs_from_rules(context.connection));
}
Status run_arm(StartupContext& context, const cli::EnrichIocs&)
{
    // Enrichment gets a timeout derived from the global timeout option through client_timeout, not
    // the context's HTTP client.
    return indicators::run_enrich_iocs(context.connection, client_timeout(context.cli.timeout));
}
Status run_arm(StartupContext& context, const cli::ExportStix& command)
{
    return indicators::export_stix_bundle(context.connection, command.out);
}
Status run_arm(StartupContext& context, const cli::ExportIocsCsv& command)
{
    return indicators::export_ioc_csv(context.connection, command.out);
}
Status run_arm(StartupContext& context, const cli::SummarizeBatch&)
{
    // Uses the fixed summary shape and the cap of 1000 items; the updated count is printed, so
    // zero updates is still a success.
    auto updated = summarizer::backfill_summaries(context.connection, BATCH_SUMMARY_OPTIONS, BATCH_SUMMARY_LIMIT);
    if (!updated) {
        return fail(updated.error());
    }
    console::out_line(fmt::format("[summaries] updated {} items", *updated));
    return {};
}
Status run_arm(StartupContext& context, const cli::SummarizeOne& command)
{
    return summarizer::run_summarize_one(context.db_path, command.id);
}

Status run_arm(StartupContext& context, const cli::UpdateTechniques& command)
{
    auto inserted = indicators::tag_item_techniques(context.connection, command.id, TECHNIQUE_WINDOW,
                                                    std::string(indicators::ATTACK_MAP_FILE_NAME));
    // The error is moved into a Status; on success the inserted count is printed, and it may be
    // zero.
    if (!inserted) {
        return fail(inserted.error());
    }
    console::out_line(fmt::format("Inserted {} techniques", *inserted));
    return {};
}

Status run_arm(StartupContext&, const cli::TaxiiServe& command)
{
    // The key and the store path are resolved there, after start-up has loaded .env, so values
    // from there count; the key's source names itself when the key is refused.
    return exchange::serve_taxii(command.args);
}
Status run_arm(StartupContext& context, const cli::TaxiiIngest& command)
{
    // The pull bounds are read from the environment here, after start-up has loaded .env; a bad
    // value ends the run before ingest_taxii is called.
    auto bounds = exchange::taxii_pull_bounds_from_env();
    if (!bounds) {
        return fail(bounds.error());
    }
    return exchange::ingest_taxii(command, client_timeout(context.cli.timeout), *bounds);
}
Status run_arm(StartupContext& context, const cli::BackfillTags& command)
{
    return indicators::run_backfill_tags(context.db_path, command.days);
}

Status run_arm(StartupContext& context, const cli::ResetDb&)
{
    // reset_store works on the live connection, and the confirmation line is printed only once it
    // reports success.
    auto reset = store::reset_store(context.connection);
    if (!reset) {
        return reset;
    }
    console::out_line("[+] Database reset (all data removed).");
    return {};
}

} // namespace

Status dispatch(StartupContext& context)
{
    // The generic lambda is instantiated once per variant alternative, so a command type with no
    // matching run_arm overload fails to compile; each new subcommand needs an arm above.
    return std::visit([&context](const auto& command) { return run_arm(context, command); }, context.cli.command);
}

} // namespace vorna::app
