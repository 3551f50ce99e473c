/*
 * Finds the running executable's folder through the /proc/self/exe link and looks for named
 * entries in its config subfolder. When the link cannot be read, it falls back to the working
 * folder or gives nothing.
 */
#include "platform/program_path.h"

#include <system_error>

namespace vorna {

namespace {

constexpr std::string_view SELF_EXE = "/proc/self/exe";
constexpr std::string_view CONFIG_FOLDER = "config";

} // namespace

std::optional<std::filesystem::path> program_folder()
{
    std::error_code error;
    // The error_code overload reports failure instead of throwing.
    const auto executable = std::filesystem::read_symlink(SELF_EXE, error);
    if (error || executable.empty() || !executable.has_parent_path()) {
        return std::nullopt;
    }
    return executable.parent_path();
}

std::filesystem::path program_folder_or_current()
{
    if (auto folder = program_folder()) {
        return *folder;
    }
    // A relative path, so later lookups follow the working folder.
    return ".";
}

std::optional<std::filesystem::path> find_config_file_in(const std::filesystem::path& folder, std::string_view name)
{
    auto candidate = folder / CONFIG_FOLDER / std::filesystem::path(name);
    std::error_code error;
    if (std::filesystem::exists(candidate, error) && !error) {
        return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_config_file(std::string_view name)
{
    const auto folder = program_folder();
    if (!folder) {
        return std::nullopt;
    }
    return find_config_file_in(*folder, name);
}

} // namespace vorna
