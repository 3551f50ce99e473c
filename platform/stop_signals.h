#pragma once

#include <functional>
#include <memory>
#include <string>

/// Ctrl+C (SIGINT) and SIGTERM for work that must end in order: stopped half-way, it has to
/// say what it left done.
namespace vorna::stop_signals {

/// While it lives, SIGINT and SIGTERM no longer end the process at once: each one is handed
/// to `on_signal` on a thread of the watch's own, which may ask the work to stop or end the
/// process (`end_by`). A signal the process ignores from its start stays ignored. Once the
/// watch is gone they end the process again as the system does, unless one was caught: then
/// the run is to end by that one (`caught`, `end_by`) once it has said what it left done, and
/// any more are only noted until it does. One watch at a time. Throws what starting a thread
/// throws.
class StopSignalWatch {
public:
    explicit StopSignalWatch(std::function<void(int signal_number)> on_signal);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

private:
    struct Watcher;
    std::unique_ptr<Watcher> m_watcher;
};

/// The first stop signal a watch caught in this run, or 0.
int caught();

/// The signal's name as "SIGINT".
std::string name_of(int signal_number);

/// Ends the process by `signal_number` as the system would have, so that the shell sees it
/// ended by the signal (status 128 + the number).
[[noreturn]] void end_by(int signal_number);

} // namespace vorna::stop_signals
