/*
 * The UI-thread operations on AppState that draw nothing: collecting finished background jobs,
 * reloading the item list, exporting the weekly text and fading the toast. Each poll_* function
 * runs poll_kind over one job kind's receiver and busy flag, passing handlers that store the
 * outcome in that kind's fields. The ingest and enrich outcomes go to the shared status line,
 * whose three fields (status, status_detail, status_success) are always set together by
 * show_failure or show_outcome. Once a poll has handled an outcome, the receiver is gone, so later
 * polls of that kind return false until a new job installs a receiver.
 */
#include "core/app_state.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/cli_runner.h"
#include "core/mitretech.h"
#include "core/weekly_report.h"
#include "platform/time.h"

namespace vorna::ui {

namespace {

// Formatted with the written file's path.
constexpr std::string_view EXPORT_DONE_TOAST = "Export completed to {}";

/// A job's failure in the status line: its reason in one line behind `job_failed`, the
/// rest of the error folded under it.
void show_failure(AppState& state, std::string_view job_failed, const Error& error)
{
    state.status = fmt::format("{}: {}", job_failed, error.message);
    // Each cause goes on its own line; an error with no causes leaves the detail empty.
    state.status_detail = fmt::format("{}", fmt::join(error.causes, "\n"));
    state.status_success = false;
}

void show_outcome(AppState& state, std::string text, bool success)
{
    state.status = std::move(text);
    state.status_detail.clear();
    state.status_success = success;
}

/// The generic poll of one job kind. `on_message` gets the message; `on_disconnected` runs
/// when the job's thread ended without sending.
template <typename T, typename OnMessage, typename OnDisconnected>
bool poll_kind(std::optional<Receiver<T>>& receiver, bool& busy, OnMessage on_message, OnDisconnected on_disconnected)
{
    // No receiver means no job of this kind has been started since the last outcome.
    if (!receiver) {
        return false;
    }
    auto received = receiver->try_receive();
    if (received.state == ReceiveState::Empty) {
        return false;
    }
    // The flag is cleared and the receiver dropped both for a message and for a disconnection.
    // They are cleared before the handler runs, so the outcome is handled only once.
    busy = false;
    receiver.reset();
    if (received.state == ReceiveState::Message) {
        on_message(std::move(*received.message));
    } else {
        on_disconnected();
    }
    return true;
}

} // namespace

AppState::AppState(std::filesystem::path store_path, store::StoreConnection store_connection,
                   std::vector<ItemListRow> rows, AboutInfo about_info)
    : db_path(std::move(store_path)),
      connection(std::move(store_connection)),
      items(std::move(rows)),
      about(std::move(about_info))
{
}

void reload_items(AppState& state)
{
    auto rows = load_recent_items(state.connection);
    if (!rows) {
        // The old rows stay in place, so the list still shows the last rows that loaded.
        show_outcome(state, rows.error().message, false);
        return;
    }
    state.items = std::move(*rows);
    state.status.reset();
    state.status_detail.clear();
}

bool poll_ingest_result(AppState& state)
{
    return poll_kind(
        state.ingest_rx, state.ingest_busy,
        [&](JobResult result) {
            if (result) {
                // The reload clears the status line or reports its own failure; the ingest
                // outcome then takes the line.
                reload_items(state);
                // On success, this outcome replaces whatever status the reload left, including a
                // reload failure.
                show_outcome(state, std::move(*result), true);
            } else {
                show_failure(state, "Ingest failed", result.error());
            }
        },
        [&] { show_outcome(state, "Ingest worker disconnected", false); });
}

bool poll_enrich_result(AppState& state)
{
    return poll_kind(
        state.enrich_rx, state.enrich_busy,
        [&](JobResult result) {
            if (result) {
                show_outcome(state, std::move(*result), true);
            } else {
                show_failure(state, "Enrich failed", result.error());
            }
        },
        [&] { show_outcome(state, "Enrich worker disconnected", false); });
}

bool poll_weekly_result(AppState& state)
{
    return poll_kind(
        state.weekly_rx, state.weekly_busy,
        [&](JobResult result) {
            if (result) {
                state.weekly_text = std::move(*result);
            } else {
                state.weekly_error = std::move(result.error().message);
            }
        },
        [&] { state.weekly_error = "Weekly worker disconnected"; });
}

bool poll_stats_result(AppState& state)
{
    return poll_kind(
        state.stats_rx, state.stats_busy,
        [&](JobResult result) {
            if (result) {
                state.stats_text = std::move(*result);
            } else {
                state.stats_error = std::move(result.error().message);
            }
        },
        [&] { state.stats_error = "Stats worker disconnected"; });
}

bool poll_techniques_result(AppState& state)
{
    return poll_kind(
        state.techniques_rx, state.techniques_busy,
        [&](TechniquesResult result) {
            if (result) {
                state.techniques = std::move(*result);
                // A success clears any earlier error, so the window never shows both.
                state.techniques_error.reset();
            } else {
                // Both failure paths empty the list, so no techniques from an earlier answer are
                // shown beside the error.
                state.techniques.clear();
                state.techniques_error = std::move(result.error().message);
            }
        },
        [&] {
            state.techniques.clear();
            state.techniques_error = "MITRE worker disconnected";
        });
}

bool poll_summary_result(AppState& state)
{
    return poll_kind(
        state.summary_rx, state.summary_busy,
        [&](JobResult result) {
            if (result) {
                state.summary_text = std::move(*result);
            } else {
                state.summary_error = std::move(result.error().message);
            }
        },
        [&] { state.summary_error = "Summary worker disconnected"; });
}

void export_weekly_markdown(AppState& state)
{
    // On failure the toast is left unchanged and only the weekly window's error is set.
    auto written = write_weekly_markdown(state.db_path, state.weekly_text, now_utc());
    if (!written) {
        state.weekly_error = std::move(written.error().message);
        return;
    }
    state.toast_text = fmt::format(EXPORT_DONE_TOAST, written->string());
    // A steady clock, so a change to the wall clock cannot stretch or cut short the toast.
    state.toast_started = std::chrono::steady_clock::now();
}

std::optional<int> toast_alpha(std::chrono::steady_clock::duration elapsed)
{
    if (elapsed >= TOAST_DURATION) {
        return std::nullopt;
    }
    // Example: at 2.8 s, 0.2 s remain of the 0.4 s fade, so alpha is 0.2 / 0.4 × 220 = 110. At 1
    // s, 2 s remain, which is at least the fade, so the full 220 is returned.
    const double remaining = std::chrono::duration<double>(TOAST_DURATION - elapsed).count();
    const double fade = std::chrono::duration<double>(TOAST_FADE).count();
    if (remaining >= fade) {
        return TOAST_ALPHA;
    }
    const double alpha = remaining / fade * TOAST_ALPHA;
    // The clamp keeps the value within a valid colour byte.
    return static_cast<int>(std::clamp(alpha, 0.0, 255.0));
}

std::size_t technique_count(const std::vector<std::string>& techniques)
{
    // The sentinel counts as none only when it is the only line; among other lines it would be
    // counted.
    if (techniques.size() == 1 && techniques.front() == NO_TECHNIQUES_LINE) {
        return 0;
    }
    return techniques.size();
}

} // namespace vorna::ui
