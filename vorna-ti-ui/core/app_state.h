#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ingest.h"
#include "core/job_channel.h"
#include "core/recent_items.h"
#include "store/connection.h"

/// The desktop viewer's application state and the operations on it that draw nothing: the
/// per-frame job polls, the item reload, the weekly export and the toast's fading.
namespace vorna::ui {

/// The record shown by the About window.
struct AboutInfo {
    std::string company;
    std::string notice;
    std::string version;
    std::string contact;
};

/// The one object that the window reads and changes; it lives on the UI thread. A job
/// kind's busy flag is on exactly while its receiver holds a running job (the techniques
/// kind starts without looking at its flag).
struct AppState {
    AppState(std::filesystem::path store_path, store::StoreConnection store_connection, std::vector<ItemListRow> rows,
             AboutInfo about_info);

    std::filesystem::path db_path;
    store::StoreConnection connection;
    std::vector<ItemListRow> items;
    /// One line: a failure's reason comes first.
    std::optional<std::string> status;
    /// What the status line's outcome has to tell beyond its one line (a failed child's
    /// outputs), folded under it; empty when there is nothing more.
    std::string status_detail;
    /// The status line reports a success (drawn in the success colour), not a failure.
    bool status_success = false;

    std::string stats_text;
    std::optional<std::string> stats_error;
    std::optional<Receiver<JobResult>> stats_rx;
    std::uint32_t stats_days = 14;
    bool stats_include_junk = false;
    bool stats_open = false;
    bool stats_busy = false;

    std::string summary_text;
    std::optional<std::string> summary_error;
    std::optional<Receiver<JobResult>> summary_rx;
    std::optional<std::int64_t> summary_item;
    bool summary_open = false;
    bool summary_busy = false;

    std::optional<Receiver<JobResult>> ingest_rx;
    bool ingest_busy = false;

    std::optional<Receiver<TechniquesResult>> techniques_rx;
    std::vector<std::string> techniques;
    std::optional<std::string> techniques_error;
    std::optional<std::int64_t> techniques_item;
    bool techniques_open = false;
    bool techniques_busy = false;

    std::optional<Receiver<JobResult>> enrich_rx;
    bool enrich_busy = false;
    /// How far the running enrichment job has come; shared with the job's thread.
    std::shared_ptr<ProgressCell> enrich_progress;

    std::string weekly_text;
    std::optional<std::string> weekly_error;
    std::optional<Receiver<JobResult>> weekly_rx;
    bool weekly_open = false;
    bool weekly_busy = false;

    std::optional<std::string> toast_text;
    std::chrono::steady_clock::time_point toast_started{};

    AboutInfo about;
    bool about_open = false;

    /// Called on a job's thread when the job has ended (its outcome sent, or not), so that a
    /// window waiting for input draws the outcome; may be empty.
    std::function<void()> wake_ui;
};

/// Reloads the newest items: on success replaces `items` and clears `status`; on failure
/// keeps the rows and puts the error's text into `status` as a failure.
void reload_items(AppState& state);

/// The polls of the frame update: each takes a finished job's message (or its
/// disconnection), clears the kind's busy flag, drops its receiver and stores the outcome.
/// Each gives true when it handled an outcome; a running job leaves everything unchanged.
/// The ingest and enrichment outcomes take the status line, marked as success or failure: a
/// failure as "Ingest failed: {}" (or "Enrich failed: {}") with the error's message, its
/// causes folded under it.
bool poll_ingest_result(AppState& state);
bool poll_enrich_result(AppState& state);
bool poll_weekly_result(AppState& state);
bool poll_stats_result(AppState& state);
bool poll_techniques_result(AppState& state);
bool poll_summary_result(AppState& state);

/// The "Export .md" action: writes `weekly_text` into the weekly file beside the store and
/// shows the toast naming that file, or sets `weekly_error`.
void export_weekly_markdown(AppState& state);

/// How long the toast shows, and the last part of that time during which it fades.
inline constexpr std::chrono::milliseconds TOAST_DURATION{3000};
inline constexpr std::chrono::milliseconds TOAST_FADE{400};
inline constexpr int TOAST_ALPHA = 220;

/// The toast's fill alpha after `elapsed`: 220, fading to 0 over the last 0.4 s; nothing
/// once 3 s have passed.
std::optional<int> toast_alpha(std::chrono::steady_clock::duration elapsed);

/// The number shown in the "Techniques: {}" label: the lines, except that the one line of
/// an answer that found nothing counts as none.
std::size_t technique_count(const std::vector<std::string>& techniques);

} // namespace vorna::ui
