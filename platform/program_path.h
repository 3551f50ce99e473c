#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vorna {

/// The folder that holds the running program's executable (from /proc/self/exe, links
/// resolved); nothing when the path cannot be read or has no parent folder.
std::optional<std::filesystem::path> program_folder();

/// The program folder, or "." (the working folder) when it cannot be determined.
std::filesystem::path program_folder_or_current();

/// The path `config/<name>` inside `folder` when some file-system entry exists there (a
/// folder counts; links are followed; a failed test counts as absence), else nothing.
std::optional<std::filesystem::path> find_config_file_in(const std::filesystem::path& folder, std::string_view name);

/// `find_config_file_in` for the program folder; nothing when that cannot be determined.
std::optional<std::filesystem::path> find_config_file(std::string_view name);

} // namespace vorna
