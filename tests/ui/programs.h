#pragma once

#include <filesystem>

namespace vorna::ui::testing {

/// The stand-in for the console program (built with the tests).
inline const std::filesystem::path FAKE_CLI = VORNA_FAKE_CLI;

/// The desktop viewer as built.
inline const std::filesystem::path VIEWER = VORNA_TI_UI_BIN;

} // namespace vorna::ui::testing
