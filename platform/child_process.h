#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

/// Starting a program as a child process without a shell: an argument vector, a working
/// folder, added environment variables, the null device as standard input, and both output
/// streams captured while the child runs.
namespace vorna::child_process {

/// What to start. A program path without a slash is looked up through PATH; any other path
/// is used as it is. The arguments are passed one by one, never through a shell.
struct ChildSpec {
    std::filesystem::path program;
    std::vector<std::string> args;
    /// The child's working folder; the empty path keeps the caller's own.
    std::filesystem::path working_folder;
    /// Variables added to (or replacing those of) the inherited environment.
    std::vector<std::pair<std::string, std::string>> extra_env;
    /// Inherited variables the child does not get (unless `extra_env` sets them).
    std::vector<std::string> removed_env = {};
    /// Called by `run` with each piece of standard error as it arrives, before the child
    /// has ended (a piece may end inside a line); the whole is captured all the same.
    std::function<void(std::string_view)> on_error_output = {};
};

/// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
    bool exited = true;
    int code = 0;   ///< the exit code when `exited`
    int signal = 0; ///< the signal number when not `exited`

    [[nodiscard]] bool success() const { return exited && code == 0; }
};

/// The status as messages write it: "exit code: {}", or "signal: {}" for a child that a
/// signal ended.
std::string status_text(const ExitStatus& status);

/// What a finished child gave: its status and both output streams as bytes.
struct ChildOutcome {
    ExitStatus status;
    std::string out;
    std::string err;
};

/// Starts the child, reads both of its output streams until they close (so that a child
/// that writes much never stalls on a full pipe), and waits without a time limit for its
/// exit. Fails only when the child cannot be started or waited for; the error's message is
/// the operating system's text (e.g. "No such file or directory").
Result<ChildOutcome> run(const ChildSpec& spec);

/// Starts the child with both output streams sent to the null device and waits for its exit.
/// For helpers that may hand off to long-lived programs whose output nobody reads.
Result<ExitStatus> run_discarding_output(const ChildSpec& spec);

} // namespace vorna::child_process
