#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vorna::ui::testing {

/// The stand-in for the console program (built with the tests).
inline const std::filesystem::path FAKE_CLI = VORNA_FAKE_CLI;

/// The desktop viewer as built.
inline const std::filesystem::path VIEWER = VORNA_TI_UI_BIN;

/// True when a folder of PATH holds `program` (the tests that need an outside tool skip
/// without it).
inline bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const std::filesystem::path folder(std::string(folders.substr(0, colon)));
        std::error_code error;
        if (!folder.empty() && std::filesystem::exists(folder / program, error)) {
            return true;
        }
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    }
    return false;
}

} // namespace vorna::ui::testing
