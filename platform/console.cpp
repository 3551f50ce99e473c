#include "platform/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace vorna::console {

namespace {

std::mutex& console_mutex()
{
    static std::mutex mutex;
    return mutex;
}

/// The first failed write to standard output; guarded by the console mutex.
std::optional<std::string>& out_failure_slot()
{
    static std::optional<std::string> failure;
    return failure;
}

/// Flushes `stream`; a failure of standard output is kept (the first one) for the exit report.
/// Errors of standard error are ignored: there is nowhere left to report them.
void flush_checked(std::FILE* stream, int write_error)
{
    errno = 0;
    const bool flushed = std::fflush(stream) == 0;
    const int flush_error = errno;
    if (stream != stdout || (write_error == 0 && flushed && std::ferror(stream) == 0)) {
        return;
    }
    auto& failure = out_failure_slot();
    if (!failure) {
        const int error = write_error != 0 ? write_error : flush_error;
        failure = std::string(error != 0 ? std::strerror(error) : "write failed");
    }
}

void write_whole(std::FILE* stream, std::string_view text, bool newline)
{
    std::string buffer(text);
    if (newline) {
        buffer += '\n';
    }
    std::lock_guard lock(console_mutex());
    errno = 0;
    const bool written = std::fwrite(buffer.data(), 1, buffer.size(), stream) == buffer.size();
    flush_checked(stream, written ? 0 : (errno != 0 ? errno : EIO));
}

} // namespace

void out_line(std::string_view text) { write_whole(stdout, text, true); }
void err_line(std::string_view text) { write_whole(stderr, text, true); }
void out_raw(std::string_view text) { write_whole(stdout, text, false); }
void err_raw(std::string_view text) { write_whole(stderr, text, false); }

std::optional<std::string> out_failure()
{
    std::lock_guard lock(console_mutex());
    flush_checked(stdout, 0);
    return out_failure_slot();
}

} // namespace vorna::console
