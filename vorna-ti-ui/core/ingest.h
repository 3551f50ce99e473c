#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/job_channel.h"

/// The child runs of the console program over the whole store: ingestion of yesterday's
/// feed entries, indicator enrichment and the statistics report.
namespace vorna::ui {

/// Runs "ingest-yesterday-only" for the store (VORNA_TI_DB, else `db_path`); blocks until
/// the child has exited.
JobResult run_cli_ingest(std::string db_path);

/// How far a run has come: `done` of `total`.
struct RunProgress {
    std::size_t done = 0;
    std::size_t total = 0;

    bool operator==(const RunProgress&) const = default;
};

/// Reads the "[{n}/{N}] ..." lines that the enrichment run writes on standard error before
/// each indicator, from output that arrives in pieces: a line split across pieces counts
/// once it is whole.
class ProgressReader {
public:
    /// Takes the next piece; gives the progress of the last whole line in it that has one.
    std::optional<RunProgress> read(std::string_view piece);

private:
    std::string m_partial_line;
};

/// The latest progress of a running job: set on the job's thread, read by the window.
class ProgressCell {
public:
    void set(RunProgress progress);
    [[nodiscard]] std::optional<RunProgress> get() const;

private:
    mutable std::mutex m_lock;
    std::optional<RunProgress> m_progress;
};

/// The progress as the busy box shows it: "{n} of {N}".
std::string progress_text(RunProgress progress);

/// Runs "enrich-iocs" the same way, passing the progress of each "[{n}/{N}]" line to
/// `on_progress` (on the calling thread) while the child runs.
JobResult run_cli_enrich_with_progress(std::string db_path, std::function<void(RunProgress)> on_progress);

/// Runs "stats" for the store (VORNA_TI_DB, else `db_path`) with the day count and the
/// include-junk choice; the success text is the child's whole standard output.
JobResult run_cli_stats(std::uint32_t days, bool include_junk, const std::string& db_path);

} // namespace vorna::ui
