#pragma once

#include <cstdint>

#include "core/app_state.h"

/// The desktop viewer's jobs: each start makes a new channel and a detached thread that runs
/// one runner (or the weekly report builder) and sends its outcome once. Starts run on the
/// UI thread and never block.
namespace vorna::ui {

/// Starts an ingest job ("ingest-yesterday-only"); the caller has set `ingest_busy`.
void start_ingest_job(AppState& state);

/// Starts an enrichment job ("enrich-iocs"); the caller has set `enrich_busy`.
void start_enrich_job(AppState& state);

/// Starts a statistics job with the window's day count and include-junk choice, unless one runs.
void start_stats_job(AppState& state);

/// Starts a summary job for `summary_item`, unless one runs or no item is chosen.
void start_summary_job(AppState& state);

/// Starts a weekly report job, unless one runs.
void start_weekly_job(AppState& state);

/// Starts a techniques job for the item; a job still running for an earlier click is
/// disowned, so only the newest outcome is shown.
void start_techniques_job(AppState& state, std::int64_t item_id);

/// The top bar's ingest button: nothing while an ingest job runs; gives true when it started one.
bool click_ingest(AppState& state);

/// The top bar's enrichment button: nothing while an enrichment job runs.
void click_enrich(AppState& state);

/// "Show Stats" and the statistics window's "Refresh": open the window, empty its texts and
/// start a statistics job (unless one runs).
void click_show_stats(AppState& state);

/// "Weekly Report" and the weekly window's "Regenerate": open the window, empty its texts
/// and start a weekly job (unless one runs).
void click_weekly_report(AppState& state);

/// "View Summary" on a row: open the summary window for the item, empty its texts and start
/// a summary job. A job still running for another item is disowned, so the window never
/// shows one item's summary under another's id.
void click_view_summary(AppState& state, std::int64_t item_id);

/// The summary window's "Regenerate": empty the texts and start a job for `summary_item`.
void click_regenerate_summary(AppState& state);

} // namespace vorna::ui
