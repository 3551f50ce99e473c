#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace vorna::stop_signals {

namespace {

constexpr std::array<int, 2> STOP_SIGNALS{SIGINT, SIGTERM};
/// The byte that tells the watching thread to end; signals are written as their numbers.
constexpr char WATCH_ENDS = 0;

std::atomic<int> g_caught{0};

/// The pipe from the handler to the watching thread. It stays open for the life of the
/// process: a handler that runs while a watch ends may still write to it. Its write end never
/// blocks, so that a handler never waits: a signal that finds the pipe full is dropped, as
/// the watching thread still has the bytes of those before it to hand on.
const std::array<int, 2>& signal_pipe()
{
    static const std::array<int, 2> pipe = [] {
        std::array<int, 2> made{-1, -1};
        if (::pipe2(made.data(), O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::system_category(), "pipe");
        }
        const int flags = ::fcntl(made[1], F_GETFL);
        if (flags == -1 || ::fcntl(made[1], F_SETFL, flags | O_NONBLOCK) == -1) {
            const int error = errno;
            ::close(made[0]);
            ::close(made[1]);
            throw std::system_error(error, std::system_category(), "pipe");
        }
        return made;
    }();
    return pipe;
}

/// Writes the byte that ends the watch, waiting while the pipe is full: the watching thread
/// empties it.
void write_watch_end()
{
    const int pipe_in = signal_pipe()[1];
    for (;;) {
        if (::write(pipe_in, &WATCH_ENDS, 1) == 1) {
            return;
        }
        if (errno == EAGAIN) {
            pollfd writable{pipe_in, POLLOUT, 0};
            ::poll(&writable, 1, -1);
        } else if (errno != EINTR) {
            return;
        }
    }
}

/// The write end of the pipe, for the handler.
std::atomic<int> g_pipe_in{-1};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

/// Notes the signal: the first of the run is the one it ends by. While a watch listens it is
/// also handed to the watch; after that, the pipe's end is -1 and the write fails harmlessly.
extern "C" void note_stop_signal(int signal_number)
{
    const int saved = errno;
    int none = 0;
    g_caught.compare_exchange_strong(none, signal_number);
    const char byte = static_cast<char>(signal_number);
    [[maybe_unused]] const auto wrote = ::write(g_pipe_in.load(), &byte, 1);
    errno = saved;
}

} // namespace

struct StopSignalWatch::Watcher {
    std::array<struct sigaction, STOP_SIGNALS.size()> previous{};
    std::thread thread;
};

StopSignalWatch::StopSignalWatch(std::function<void(int signal_number)> on_signal) : m_watcher(new Watcher)
{
    const auto& pipe = signal_pipe();
    g_pipe_in.store(pipe[1]);
    m_watcher->thread = std::thread([pipe_out = pipe[0], on_signal = std::move(on_signal)] {
        for (;;) {
            char byte = WATCH_ENDS;
            const auto got = ::read(pipe_out, &byte, 1);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0 || byte == WATCH_ENDS) {
                return;
            }
            on_signal(static_cast<unsigned char>(byte));
        }
    });
    struct sigaction noted {};
    noted.sa_handler = note_stop_signal;
    // Reads and waits of other threads go on rather than fail for the signal.
    noted.sa_flags = SA_RESTART;
    sigemptyset(&noted.sa_mask);
    for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
        // A signal the process was started to ignore (a job a shell put in the background,
        // say) stays ignored.
        auto& previous = m_watcher->previous.at(i);
        if (::sigaction(STOP_SIGNALS.at(i), nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(STOP_SIGNALS.at(i), &noted, nullptr);
        }
    }
}

StopSignalWatch::~StopSignalWatch()
{
    // Signals from now on are only noted. Bytes of those that came before are read first:
    // each reaches `on_signal`.
    g_pipe_in.store(-1);
    write_watch_end();
    m_watcher->thread.join();
    // A run that caught a stop signal ends by it once it has said what it left done: a second
    // Ctrl+C meanwhile must not end it first, silently. So the handlers stay, noting only.
    if (caught() != 0) {
        return;
    }
    for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
        ::sigaction(STOP_SIGNALS.at(i), &m_watcher->previous.at(i), nullptr);
    }
}

int caught() { return g_caught.load(); }

std::string name_of(int signal_number)
{
    const char* abbreviation = ::sigabbrev_np(signal_number);
    return std::string("SIG") + (abbreviation != nullptr ? abbreviation : "?");
}

void end_by(int signal_number)
{
    ::signal(signal_number, SIG_DFL);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    std::_Exit(128 + signal_number);
}

} // namespace vorna::stop_signals
