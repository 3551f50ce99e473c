// Runs the viewer's own start-up and window, then clicks through every job the window
// offers, one after another, with the console program found beside this program:
// `ui_jobs OUT.png ITEM_ID`. Each job's outcome is written to standard output as one line,
// "<job>\t<ok|failed>\t<text>" (line feeds in the text written as "\n"), and a PNG of the
// last frame, with the result windows open, goes to OUT.png. Exit status 0 when every job
// finished, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs.h"
#include "core/stix_export.h"
#include "platform/console.h"
#include "view/desktop_app.h"
#include "view/window.h"

namespace {

using vorna::ui::AppState;

// An upper bound only: the run ends as soon as the last job has answered.
constexpr int MAX_FRAMES = 20000;
constexpr auto IDLE_FRAME = std::chrono::milliseconds(10);

std::string one_line(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void report(const std::string& job, bool ok, const std::string& text)
{
    std::printf("%s\t%s\t%s\n", job.c_str(), ok ? "ok" : "failed", one_line(text).c_str());
    std::fflush(stdout);
}

/// One job: how the user starts it, whether it still runs, and its outcome once done.
struct Job {
    std::string name;
    std::function<void(AppState&)> start;
    std::function<bool(const AppState&)> running;
    std::function<void(const AppState&)> report_outcome;
};

void report_text(const std::string& name, const std::optional<std::string>& error, const std::string& text)
{
    report(name, !error, error ? *error : text);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ui_jobs OUT.png ITEM_ID\n");
        return 2;
    }
    const std::string picture = argv[1];
    const std::int64_t item_id = std::strtoll(argv[2], nullptr, 10);

    const std::vector<Job> jobs = {
        {"ingest", [](AppState& s) { vorna::ui::click_ingest(s); }, [](const AppState& s) { return s.ingest_busy; },
         [](const AppState& s) { report("ingest", s.status_success, s.status.value_or("")); }},
        {"enrich", [](AppState& s) { vorna::ui::click_enrich(s); }, [](const AppState& s) { return s.enrich_busy; },
         [](const AppState& s) { report("enrich", s.status_success, s.status.value_or("")); }},
        {"export-stix",
         [](AppState& s) { vorna::ui::run_cli_export_stix(s, [](const std::filesystem::path&) {}); },
         [](const AppState&) { return false; },
         [](const AppState& s) { report("export-stix", s.status_success, s.status.value_or("")); }},
        {"stats", [](AppState& s) { vorna::ui::click_show_stats(s); }, [](const AppState& s) { return s.stats_busy; },
         [](const AppState& s) { report_text("stats", s.stats_error, s.stats_text); }},
        {"weekly", [](AppState& s) { vorna::ui::click_weekly_report(s); }, [](const AppState& s) { return s.weekly_busy; },
         [](const AppState& s) { report_text("weekly", s.weekly_error, s.weekly_text); }},
        {"summary", [item_id](AppState& s) { vorna::ui::click_view_summary(s, item_id); },
         [](const AppState& s) { return s.summary_busy; },
         [](const AppState& s) { report_text("summary", s.summary_error, s.summary_text); }},
        {"techniques", [item_id](AppState& s) { vorna::ui::start_techniques_job(s, item_id); },
         [](const AppState& s) { return s.techniques_busy; },
         [](const AppState& s) {
             std::string lines;
             for (const auto& line : s.techniques) {
                 lines += (lines.empty() ? "" : "\n") + line;
             }
             report_text("techniques", s.techniques_error, lines);
         }},
    };

    std::size_t next = 0;
    bool waiting = false;
    vorna::ui::ScriptedRun script;
    script.frames = MAX_FRAMES;
    script.screenshot = picture;
    script.before_frame = [&](AppState& state, vorna::ui::UiContext& ui, int) {
        ui.folder_opener = [](const std::filesystem::path&) {};
        if (next >= jobs.size()) {
            return;
        }
        const Job& job = jobs[next];
        if (!waiting) {
            job.start(state);
            waiting = true;
            return;
        }
        if (job.running(state)) {
            std::this_thread::sleep_for(IDLE_FRAME);
            return;
        }
        job.report_outcome(state);
        waiting = false;
        ++next;
    };
    // One more frame after the last outcome, so that the picture shows it.
    int frames_after = 0;
    script.finished = [&](const AppState&) { return next >= jobs.size() && ++frames_after > 2; };

    auto status = vorna::ui::run_desktop_app(&script);
    if (!status) {
        vorna::console::err_line(vorna::format_error_report(status.error()));
        return 1;
    }
    return *status == 0 && next >= jobs.size() ? 0 : 1;
}
