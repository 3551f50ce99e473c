#include "core/jobs.h"

#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "core/ingest.h"
#include "core/mitretech.h"
#include "core/summary.h"
#include "core/weekly_report.h"

namespace vorna::ui {

namespace {

/// Makes the job's channel, stores its receiving end (dropping the one held before) and
/// starts a detached thread that runs `work`, sends its outcome once and then calls `wake`.
template <typename T>
void spawn_job(std::optional<Receiver<T>>& receiver_field, const std::function<void()>& wake, std::function<T()> work)
{
    auto [sender, receiver] = make_channel<T>();
    receiver_field.emplace(std::move(receiver));
    try {
        std::thread([sender = std::move(sender), wake, work = std::move(work)]() mutable {
            // A runner that throws ends the job without a message; the window then reports the
            // job's disconnection instead of the whole program ending.
            try {
                sender.send(work());
            } catch (...) {
            }
            // The channel is disconnected before the window is woken, so that whatever it
            // finds in its next frame is the job's end.
            {
                [[maybe_unused]] auto gone = std::move(sender);
            }
            if (wake) {
                wake();
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the sending end went with the lambda, so the next poll sees the job as
        // disconnected and frees the kind for another start.
    }
}

} // namespace

void start_ingest_job(AppState& state)
{
    std::string db_path = state.db_path.string();
    spawn_job<JobResult>(state.ingest_rx, state.wake_ui, [db_path]() { return run_cli_ingest(db_path); });
}

void start_enrich_job(AppState& state)
{
    std::string db_path = state.db_path.string();
    // A new cell for each job, so that a finished job's last count never shows on the next.
    auto progress = std::make_shared<ProgressCell>();
    state.enrich_progress = progress;
    spawn_job<JobResult>(state.enrich_rx, state.wake_ui, [db_path, progress]() {
        return run_cli_enrich_with_progress(db_path, [progress](RunProgress now) { progress->set(now); });
    });
}

void start_stats_job(AppState& state)
{
    if (state.stats_busy) {
        return;
    }
    state.stats_busy = true;
    const auto days = state.stats_days;
    const auto include_junk = state.stats_include_junk;
    std::string db_path = state.db_path.string();
    spawn_job<JobResult>(state.stats_rx, state.wake_ui,
                         [days, include_junk, db_path]() { return run_cli_stats(days, include_junk, db_path); });
}

void start_summary_job(AppState& state)
{
    if (state.summary_busy || !state.summary_item) {
        return;
    }
    state.summary_busy = true;
    const auto item_id = *state.summary_item;
    std::string db_path = state.db_path.string();
    spawn_job<JobResult>(state.summary_rx, state.wake_ui,
                         [item_id, db_path]() { return run_cli_summary(item_id, db_path); });
}

void start_weekly_job(AppState& state)
{
    if (state.weekly_busy) {
        return;
    }
    state.weekly_busy = true;
    std::string db_path = state.db_path.string();
    spawn_job<JobResult>(state.weekly_rx, state.wake_ui, [db_path]() { return build_weekly_report(db_path); });
}

void start_techniques_job(AppState& state, std::int64_t item_id)
{
    state.techniques_item = item_id;
    state.techniques_busy = true;
    state.techniques_error.reset();
    state.techniques.clear();
    state.techniques_open = true;
    std::string db_path = state.db_path.string();
    spawn_job<TechniquesResult>(state.techniques_rx, state.wake_ui,
                                [item_id, db_path]() { return run_cli_techniques(item_id, db_path); });
}

bool click_ingest(AppState& state)
{
    if (state.ingest_busy) {
        return false;
    }
    state.ingest_busy = true;
    start_ingest_job(state);
    return true;
}

void click_enrich(AppState& state)
{
    if (state.enrich_busy) {
        return;
    }
    state.enrich_busy = true;
    start_enrich_job(state);
}

void click_show_stats(AppState& state)
{
    state.stats_open = true;
    state.stats_text.clear();
    state.stats_error.reset();
    start_stats_job(state);
}

void click_weekly_report(AppState& state)
{
    state.weekly_open = true;
    state.weekly_text.clear();
    state.weekly_error.reset();
    start_weekly_job(state);
}

void click_view_summary(AppState& state, std::int64_t item_id)
{
    const bool other_item_running = state.summary_busy && state.summary_item != item_id;
    state.summary_item = item_id;
    state.summary_open = true;
    state.summary_text.clear();
    state.summary_error.reset();
    if (other_item_running) {
        state.summary_rx.reset();
        state.summary_busy = false;
    }
    start_summary_job(state);
}

void click_regenerate_summary(AppState& state)
{
    state.summary_text.clear();
    state.summary_error.reset();
    start_summary_job(state);
}

} // namespace vorna::ui
