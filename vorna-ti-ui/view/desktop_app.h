#pragma once

#include <filesystem>

#include "core/app_state.h"
#include "platform/error.h"

namespace vorna::ui {

struct ScriptedRun;

/// The program's exit status after the window could not be run.
inline constexpr int TOOLKIT_FAILURE_STATUS = 1;

/// The About record.
AboutInfo build_about_info();

/// The store the window opens: VORNA_TI_DB (unchanged) when set, else "ti.db" in the
/// current folder ("./ti.db" when that folder cannot be determined).
std::filesystem::path startup_store_path();

/// The program: copies the API keys from the environment into the secrets file, opens the
/// store, loads the newest items and runs the window until it closes. Gives the exit status
/// (0, or 1 when the window could not be run); an error ends start-up before any window.
/// A `script` drives the window instead of the user (the smoke tests).
Result<int> run_desktop_app(const ScriptedRun* script = nullptr);

} // namespace vorna::ui
