/*
 * Runs the console program as a child over the whole store for ingestion, enrichment and
 * statistics, and reads the enrichment's progress from its error output. run_for_store resolves
 * the program and store path, checks that the store opens, runs the child and maps each failure to
 * one error text. run_cli_enrich_with_progress feeds each error-output piece to a shared
 * ProgressReader and passes on any progress found. ProgressCell holds the latest count under a
 * mutex, so one thread may set it while another reads it.
 */
#include "core/ingest.h"

#include <charconv>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/cli_runner.h"
#include "platform/console.h"
#include "platform/dotenv.h"
#include "store/connection.h"

namespace vorna::ui {

namespace {

/// The texts of one whole-store run.
struct StoreRunTexts {
    std::string_view subcommand;
    std::string_view success;
};

constexpr StoreRunTexts INGEST_TEXTS{"ingest-yesterday-only", " \u2714 Ingest completed"};
constexpr StoreRunTexts ENRICH_TEXTS{"enrich-iocs", "Enrichment completed"};

/// A progress line is short; a longer unended line is output of another kind and is dropped
/// rather than kept whole.
constexpr std::size_t LONGEST_KEPT_LINE = 4096;

/// "[{n}/{N}]" at the start of a line, n at most N; nothing for any other line.
std::optional<RunProgress> progress_of(std::string_view line)
{
    if (!line.starts_with('[')) {
        return std::nullopt;
    }
    // Only the first ']' and the first '/' count, and the slash must come before the bracket, so
    // "[3/10] a/b" reads as 3 of 10 while "[x] a/b" gives nothing.
    const auto close = line.find(']');
    const auto slash = line.find('/');
    if (close == std::string_view::npos || slash == std::string_view::npos || slash > close) {
        return std::nullopt;
    }
    const auto number = [](std::string_view digits) -> std::optional<std::size_t> {
        std::size_t value = 0;
        const auto* end = digits.data() + digits.size();
        const auto [stop, error] = std::from_chars(digits.data(), end, value);
        // Unsigned reading takes neither a sign nor blanks: digits only.
        if (error != std::errc() || stop != end) {
            return std::nullopt;
        }
        return value;
    };
    // For "[3/10]" the slash is at 2 and the bracket at 5, so the fields are substr(1, 1) "3" and
    // substr(3, 2) "10"; an empty field, as in "[/10]", fails from_chars.
    const auto done = number(line.substr(1, slash - 1));
    const auto total = number(line.substr(slash + 1, close - slash - 1));
    // A count above its total, such as "[11/10]", is refused.
    if (!done || !total || *done > *total) {
        return std::nullopt;
    }
    return RunProgress{*done, *total};
}

JobResult run_for_store(const StoreRunTexts& texts, std::string db_path,
                        std::function<void(std::string_view)> on_error_output = {})
{
    auto program = resolve_cli_path();
    if (!program) {
        return fail(program.error());
    }
    // The environment's VORNA_TI_DB takes precedence over the given path.
    const std::filesystem::path store_path(dotenv::utf8_variable("VORNA_TI_DB").value_or(std::move(db_path)));
    if (!path_exists(store_path)) {
        return fail(fmt::format("VORNA_TI_DB='{}' does not exist.", store_path.string()));
    }
    const auto working_folder = working_folder_of(store_path);
    // Only a check that the store opens; the connection closes before the child starts.
    if (auto check = store::StoreConnection::open(store_path.string()); !check) {
        return fail(restated(fmt::format("Failed to open DB '{}': {}", store_path.string(), check.error().message),
                             check.error()));
    }

    auto spec = child_run_spec(*program, store_path, {std::string(texts.subcommand)});
    spec.on_error_output = std::move(on_error_output);
    auto outcome = child_process::run(spec);
    if (!outcome) {
        return fail(fmt::format("Spawn failed for '{}': {} (cwd: {})", program->string(), outcome.error().message,
                                working_folder.string()));
    }
    if (!outcome->status.success()) {
        // The window shows the reason in one line, the outputs folded under it.
        return fail(child_failure(*outcome));
    }
    return std::string(texts.success);
}

} // namespace

JobResult run_cli_ingest(std::string db_path) { return run_for_store(INGEST_TEXTS, std::move(db_path)); }

std::optional<RunProgress> ProgressReader::read(std::string_view piece)
{
    std::optional<RunProgress> latest;
    m_partial_line.append(piece);
    std::size_t start = 0;
    // Each whole line from start to the next newline is tried, and only the last one with progress
    // is kept, so a piece holding "[1/5]" and "[2/5]" lines reports 2 of 5.
    for (auto end = m_partial_line.find('\n'); end != std::string::npos; end = m_partial_line.find('\n', start)) {
        if (auto progress = progress_of(std::string_view(m_partial_line).substr(start, end - start))) {
            latest = progress;
        }
        start = end + 1;
    }
    // What follows the last newline stays for the next piece, so "[3/" and then "10]\n" yield 3 of
    // 10 on the second call.
    m_partial_line.erase(0, start);
    // An unended tail longer than LONGEST_KEPT_LINE is dropped, and the rest of that line is then
    // read as a line of its own.
    if (m_partial_line.size() > LONGEST_KEPT_LINE) {
        m_partial_line.clear();
    }
    return latest;
}

void ProgressCell::set(RunProgress progress)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_progress = progress;
}

std::optional<RunProgress> ProgressCell::get() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_progress;
}

std::string progress_text(RunProgress progress) { return fmt::format("{} of {}", progress.done, progress.total); }

JobResult run_cli_enrich_with_progress(std::string db_path, std::function<void(RunProgress)> on_progress)
{
    // The reader is shared by the callback's copies, so its partial line persists across every
    // output piece.
    auto reader = std::make_shared<ProgressReader>();
    return run_for_store(ENRICH_TEXTS, std::move(db_path),
                         [reader, on_progress = std::move(on_progress)](std::string_view piece) {
                             if (auto progress = reader->read(piece)) {
                                 on_progress(*progress);
                             }
                         });
}

JobResult run_cli_stats(std::uint32_t days, bool include_junk, const std::string& db_path)
{
    auto program = resolve_cli_path();
    if (!program) {
        return fail(program.error());
    }
    auto resolved = resolve_db_path(db_path);
    if (!resolved) {
        return fail(resolved.error());
    }
    const auto& store_path = *resolved;
    const auto working_folder = working_folder_of(store_path);

    std::vector<std::string> args = {"stats", "--days", std::to_string(days)};
    if (include_junk) {
        args.emplace_back("--include-junk");
    }
    // Unlike run_for_store, the store path comes from resolve_db_path and is handed to the child
    // explicitly in VORNA_TI_DB.
    auto spec = child_run_spec(*program, store_path, std::move(args), {{"VORNA_TI_DB", store_path.string()}});
    console::err_raw(fmt::format("[stats] exe={} cwd={} db={}\n", program->string(), working_folder.string(),
                                 store_path.string()));

    auto outcome = child_process::run(spec);
    if (!outcome) {
        return fail(restated(fmt::format("spawn failed: {} ({})", program->string(), outcome.error().message),
                             outcome.error()));
    }
    if (!outcome->status.success()) {
        // The failure text carries the exit status, then the child's error output and then its
        // standard output.
        return fail(fmt::format("Stats failed ({}): {}\nstdout: {}", child_process::status_text(outcome->status),
                                output_text(outcome->err), output_text(outcome->out)));
    }
    return output_text(outcome->out);
}

} // namespace vorna::ui
