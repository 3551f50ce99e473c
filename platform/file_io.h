#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/error.h"

/// Whole-file reads and replacements.
namespace vorna {

/// The most bytes a file read whole may hold: far beyond any configuration, rule or
/// indicator file, and small enough that a device such as /dev/zero cannot exhaust memory.
inline constexpr std::size_t MAX_WHOLE_FILE_BYTES = std::size_t{64} * 1024 * 1024;

/// Why a whole-file read failed.
enum class ReadFailure { CannotOpen, CannotRead, TooLarge };

struct FileReadError {
    ReadFailure failure;
    /// The operating system's description, e.g. "No such file or directory"; for a file
    /// over the limit a text that names the file and the limit.
    std::string message;
};

/// The whole content of a file as bytes, at most `MAX_WHOLE_FILE_BYTES` of them.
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
