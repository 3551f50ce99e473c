#include "core/ingest.h"

#include <filesystem>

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

JobResult run_for_store(const StoreRunTexts& texts, std::string db_path)
{
    auto program = resolve_cli_path();
    if (!program) {
        return fail(program.error());
    }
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

    auto outcome = child_process::run(child_run_spec(*program, store_path, {std::string(texts.subcommand)}));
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

JobResult run_cli_enrich(std::string db_path) { return run_for_store(ENRICH_TEXTS, std::move(db_path)); }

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
    auto spec = child_run_spec(*program, store_path, std::move(args), {{"VORNA_TI_DB", store_path.string()}});
    console::err_raw(fmt::format("[stats] exe={} cwd={} db={}\n", program->string(), working_folder.string(),
                                 store_path.string()));

    auto outcome = child_process::run(spec);
    if (!outcome) {
        return fail(restated(fmt::format("spawn failed: {} ({})", program->string(), outcome.error().message),
                             outcome.error()));
    }
    if (!outcome->status.success()) {
        return fail(fmt::format("Stats failed ({}): {}\nstdout: {}", child_process::status_text(outcome->status),
                                output_text(outcome->err), output_text(outcome->out)));
    }
    return output_text(outcome->out);
}

} // namespace vorna::ui
