#pragma once

#include <string_view>

#include "core/app_state.h"
#include "core/desktop_open.h"

namespace vorna::ui {

/// Where the console program writes the bundle when no output is named, below its working
/// folder.
inline constexpr std::string_view STIX_BUNDLE_PATH = "exports/iocs_stix.json";

/// The top bar's STIX export: runs "export-stix" for the store (VORNA_TI_DB, else the
/// window's store) on the calling thread, waits for it, opens the store's folder with
/// `open_folder` after a success, and writes the outcome into `status` (naming the bundle's
/// file), a failure's output folded under it in `status_detail`.
void run_cli_export_stix(AppState& state, const FolderOpener& open_folder);

} // namespace vorna::ui
