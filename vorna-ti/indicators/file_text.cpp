/*
 * Reads a whole file into a string in fixed-size chunks, then checks that the bytes are valid
 * UTF-8. Errors come back as the C library's message text for the failing step.
 */
#include "indicators/file_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/unicode_text.h"

namespace vorna::indicators {

namespace {

constexpr std::string_view INVALID_UTF8_MESSAGE = "stream did not contain valid UTF-8";
constexpr std::size_t READ_CHUNK = 1 << 15;

} // namespace

Result<std::string> read_utf8_file(const std::filesystem::path& path)
{
    std::error_code status_error;
    // A directory is refused with the EISDIR text. A failed status check is ignored and left to
    // `fopen` to report.
    if (std::filesystem::is_directory(path, status_error)) {
        return fail(std::strerror(EISDIR));
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        return fail(std::strerror(errno));
    }
    std::string content;
    std::string buffer(READ_CHUNK, '\0');
    while (true) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        content.append(buffer.data(), got);
        // A short read means end of file or an error; `ferror` tells them apart. When errno holds
        // nothing, EIO's text is used instead.
        if (got < buffer.size()) {
            if (std::ferror(file.get()) != 0) {
                return fail(std::strerror(errno != 0 ? errno : EIO));
            }
            break;
        }
    }
    if (!text::is_valid_utf8(content)) {
        return fail(std::string(INVALID_UTF8_MESSAGE));
    }
    return content;
}

} // namespace vorna::indicators
