#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/unicode_text.h"

namespace vorna {

namespace {

constexpr std::size_t READ_CHUNK = 65536;
constexpr std::string_view TEMP_SUFFIX = ".XXXXXX";
constexpr std::string_view INVALID_UTF8_MESSAGE = "stream did not contain valid UTF-8";

} // namespace

tl::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return tl::unexpected(FileReadError{ReadFailure::CannotOpen, std::strerror(errno)});
    }
    const auto too_large = [&] {
        ::close(fd);
        return tl::unexpected(FileReadError{
            ReadFailure::TooLarge, fmt::format("{} is larger than {} MiB, the limit for a file read whole", path.string(),
                                               MAX_WHOLE_FILE_BYTES / (1024 * 1024))});
    };
    // A regular file tells its size at once; devices and pipes are measured while reading.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uintmax_t>(status.st_size) > MAX_WHOLE_FILE_BYTES) {
        return too_large();
    }
    std::string content;
    std::string chunk(READ_CHUNK, '\0');
    for (;;) {
        // One byte past the limit is enough to know the file is over it.
        const std::size_t wanted = std::min(chunk.size(), MAX_WHOLE_FILE_BYTES + 1 - content.size());
        const ssize_t got = ::read(fd, chunk.data(), wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int code = errno;
            ::close(fd);
            return tl::unexpected(FileReadError{ReadFailure::CannotRead, std::strerror(code)});
        }
        if (got == 0) {
            break;
        }
        content.append(chunk.data(), static_cast<std::size_t>(got));
        if (content.size() > MAX_WHOLE_FILE_BYTES) {
            return too_large();
        }
    }
    ::close(fd);
    return content;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path)
{
    auto content = read_whole_file(path);
    if (!content) {
        return fail(std::move(content.error().message));
    }
    if (!text::is_valid_utf8(*content)) {
        return fail(std::string(INVALID_UTF8_MESSAGE));
    }
    return std::move(*content);
}

Status replace_file(const std::filesystem::path& path, std::string_view content, unsigned mode)
{
    std::string temp_path = path.string() + std::string(TEMP_SUFFIX);
    const int fd = ::mkstemp(temp_path.data());
    if (fd < 0) {
        return fail(fmt::format("cannot create {}: {}", temp_path, std::strerror(errno)));
    }
    const auto give_up = [&](const std::string& what) -> Status {
        const int code = errno;
        ::close(fd);
        ::unlink(temp_path.c_str());
        return fail(fmt::format("cannot write {}: {}: {}", path.string(), what, std::strerror(code)));
    };
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        return give_up("setting its mode");
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return give_up("writing");
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::fsync(fd) != 0) {
        return give_up("flushing");
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp_path.c_str());
        return fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(code)));
    }
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp_path.c_str());
        return fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(code)));
    }
    return {};
}

} // namespace vorna
