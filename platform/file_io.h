#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/error.h"

/// Whole-file reads and replacements.
namespace vorna {

/// Why a whole-file read failed.
enum class ReadFailure { CannotOpen, CannotRead };

struct FileReadError {
    ReadFailure failure;
    std::string message; ///< the operating system's description, e.g. "No such file or directory"
};

/// The whole content of a file as bytes.
tl::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path);

/// The whole content of a file that must be UTF-8 text. Errors: the operating system's
/// message for a file that cannot be opened or read, "stream did not contain valid UTF-8"
/// for other bytes.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

/// Writes `content` to a new temporary file of mode `mode` beside `path` and renames it over
/// `path`, so that readers see the old or the new content, never a part. The folder must
/// exist. Gives the file system's error.
Status replace_file(const std::filesystem::path& path, std::string_view content, unsigned mode);

} // namespace vorna
