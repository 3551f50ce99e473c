#pragma once

#include <filesystem>
#include <string>

#include "platform/error.h"

namespace vorna::indicators {

/// Reads a whole file as UTF-8 text. Errors: the operating system's message for a file that
/// cannot be opened or read, "stream did not contain valid UTF-8" for other bytes.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

} // namespace vorna::indicators
