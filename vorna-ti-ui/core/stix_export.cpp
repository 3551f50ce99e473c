/*
 * Runs the console program's STIX export on the calling thread and writes the outcome into the
 * window's status fields. status_success and status_detail are reset first, so every early return
 * leaves only a failure message in status. Only the path that reaches the end sets success, after
 * opening the store's folder.
 */
#include "core/stix_export.h"

#include <system_error>

#include <fmt/format.h>

#include "core/cli_runner.h"
#include "platform/dotenv.h"

namespace vorna::ui {

void run_cli_export_stix(AppState& state, const FolderOpener& open_folder)
{
    state.status_success = false;
    state.status_detail.clear();
    auto program = resolve_cli_path();
    if (!program) {
        state.status = fmt::format("Export failed: {}", program.error().message);
        return;
    }
    // VORNA_TI_DB from the environment file wins over the window's own store path.
    const std::filesystem::path store_path(dotenv::utf8_variable("VORNA_TI_DB").value_or(state.db_path.string()));
    std::error_code error;
    // An error from the existence check, such as one on permissions, also counts as a missing
    // store.
    if (!std::filesystem::exists(store_path, error) || error) {
        state.status = fmt::format("VORNA_TI_DB='{}' does not exist.", store_path.string());
        return;
    }
    const auto working_folder = working_folder_of(store_path);

    auto outcome = child_process::run(child_run_spec(*program, store_path, {"export-stix"}));
    if (!outcome) {
        state.status = fmt::format("Spawn failed for {}: {} (cwd: {})", program->string(), outcome.error().message,
                                   working_folder.string());
        return;
    }
    if (!outcome->status.success()) {
        state.status = fmt::format("Export failed: {}", failure_reason(*outcome));
        state.status_detail =
            fmt::format("{}\ncli: {} | cwd: {}", failure_detail(*outcome), program->string(), working_folder.string());
        return;
    }
    // The folder opens before the status is written. The bundle path in the message is built from
    // the working folder and is not checked on disk.
    open_folder(working_folder);
    state.status = fmt::format("\u2714 STIX export completed to {}", (working_folder / STIX_BUNDLE_PATH).string());
    state.status_success = true;
}

} // namespace vorna::ui
