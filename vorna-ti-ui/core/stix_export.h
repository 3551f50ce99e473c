#pragma once

#include "core/app_state.h"
#include "core/desktop_open.h"

namespace vorna::ui {

/// The top bar's STIX export: runs "export-stix" for the store (VORNA_TI_DB, else the
/// window's store) on the calling thread, waits for it, opens the store's folder with
/// `open_folder` after a success, and writes the outcome into `status`.
void run_cli_export_stix(AppState& state, const FolderOpener& open_folder);

} // namespace vorna::ui
