#include "platform/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vorna::console {

namespace {

std::mutex& console_mutex()
{
    static std::mutex mutex;
    return mutex;
}

void write_whole(std::FILE* stream, std::string_view text, bool newline)
{
    std::string buffer(text);
    if (newline) {
        buffer += '\n';
    }
    std::lock_guard lock(console_mutex());
    // A failed write (a closed pipe) is ignored: the exit status still tells the outcome.
    std::fwrite(buffer.data(), 1, buffer.size(), stream);
    std::fflush(stream);
}

} // namespace

void out_line(std::string_view text) { write_whole(stdout, text, true); }
void err_line(std::string_view text) { write_whole(stderr, text, true); }
void out_raw(std::string_view text) { write_whole(stdout, text, false); }
void err_raw(std::string_view text) { write_whole(stderr, text, false); }

} // namespace vorna::console
