/*
 * Starts a program as a child with posix_spawn. Standard input comes from the null device, the
 * outputs go to pipes or to the null device, and the environment is built from ours with variables
 * removed or replaced. run makes two close-on-exec pipes, spawns, closes its own write ends, polls
 * both read ends until both close, and then reaps the child with waitpid. run_discarding_output
 * only spawns and waits. Small owning wrappers close descriptors and destroy the spawn setup on
 * every return path.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>

// The inherited environment, read entry by entry in child_environment.
extern char** environ;

namespace vorna::child_process {

namespace {

constexpr const char* NULL_DEVICE = "/dev/null";
// Bytes read per ready pipe per poll round, into a buffer on drain's stack.
constexpr std::size_t READ_CHUNK = 65536;

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

/// A file descriptor closed when it goes.
class Fd {
public:
    Fd() = default;
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    // Closes any descriptor held before taking the new one; reset() with no argument only closes.
    void reset(int fd = -1)
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

// Fd has no move, so neither has Pipe; it is handed out on the heap instead.
Result<std::unique_ptr<Pipe>> make_pipe()
{
    std::array<int, 2> fds{-1, -1};
    // Close-on-exec on both ends, so that children started at the same time by other threads
    // never inherit this child's pipes (which would keep them open after this child ends).
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return fail(os_error_text(errno));
    }
    auto pipe = std::make_unique<Pipe>();
    pipe->read_end.reset(fds[0]);
    pipe->write_end.reset(fds[1]);
    return pipe;
}

/// posix_spawn's file actions and attributes, destroyed when they go.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t* actions() { return &m_actions; }
    posix_spawnattr_t* attributes() { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};
};

// Keeps each inherited NAME=VALUE whose name is neither removed nor set in extra_env, then appends
// extra_env, so a replaced variable never appears twice; entries without '=' are dropped. Example:
// inherited PATH=/bin and HOME=/h, removed_env {HOME} and extra_env {PATH,/x} give only PATH=/x.
std::vector<std::string> child_environment(const ChildSpec& spec)
{
    std::set<std::string> replaced(spec.removed_env.begin(), spec.removed_env.end());
    for (const auto& [name, value] : spec.extra_env) {
        replaced.insert(name);
    }
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos && replaced.count(std::string(text.substr(0, equals))) == 0) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : spec.extra_env) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The null pointer ends the array as posix_spawn expects; the pointers stay valid only while texts
// is neither changed nor destroyed.
std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

/// The program as the child is started with it. A path with a folder part that is relative
/// is taken relative to our own working folder, not to the child's.
std::string program_text(const std::filesystem::path& program)
{
    const std::string text = program.string();
    // A bare name stays as it is for the PATH search; for example, "bin/tool" with our folder
    // /home/me becomes /home/me/bin/tool even when the child's folder is /srv.
    if (text.find('/') == std::string::npos || program.is_absolute()) {
        return text;
    }
    std::error_code error;
    auto absolute = std::filesystem::absolute(program, error);
    // When no absolute path can be formed, the relative text is used and then resolves against the
    // child's folder.
    return error ? text : absolute.string();
}

enum class Outputs { Capture, Discard };

/// Starts the child; the pipes' write ends (when capturing) are wired to its outputs.
Result<pid_t> spawn(const ChildSpec& spec, Outputs outputs, Pipe* out_pipe, Pipe* err_pipe)
{
    SpawnSetup setup;
    auto* actions = setup.actions();
    // The child never reads our input; its standard input is always the null device.
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, NULL_DEVICE, O_RDONLY, 0);
    if (outputs == Outputs::Capture) {
        // Copies made by dup2 lose close-on-exec, so the child keeps its outputs while the
        // original pipe descriptors close at exec.
        posix_spawn_file_actions_adddup2(actions, out_pipe->write_end.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions, err_pipe->write_end.get(), STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, NULL_DEVICE, O_WRONLY, 0);
        posix_spawn_file_actions_addopen(actions, STDERR_FILENO, NULL_DEVICE, O_WRONLY, 0);
    }
    if (!spec.working_folder.empty()) {
        // Runs in the child after the descriptor actions above, just before exec.
        posix_spawn_file_actions_addchdir_np(actions, spec.working_folder.c_str());
    }
    // The child starts with an empty signal mask and default SIGPIPE handling, whatever the
    // starting thread had.
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigmask(setup.attributes(), &empty_mask);
    posix_spawnattr_setsigdefault(setup.attributes(), &default_signals);
    // Without these flags the mask and the default set above are not applied.
    posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_text;
    const std::string program = program_text(spec.program);
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
    auto argv = pointers_to(argv_text);
    auto env_text = child_environment(spec);
    auto envp = pointers_to(env_text);

    pid_t pid = 0;
    // Decided on the text after program_text, so a relative path with a slash, made absolute
    // there, is never searched through PATH.
    const bool search_path = program.find('/') == std::string::npos;
    const int started = search_path
                            ? ::posix_spawnp(&pid, program.c_str(), actions, setup.attributes(), argv.data(), envp.data())
                            : ::posix_spawn(&pid, program.c_str(), actions, setup.attributes(), argv.data(), envp.data());
    if (started != 0) {
        // posix_spawn returns the error number instead of setting errno.
        return fail(os_error_text(started));
    }
    return pid;
}

Result<ExitStatus> wait_for(pid_t pid)
{
    int wait_status = 0;
    // A wait interrupted by a signal is repeated, not taken for a failure.
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            return fail(os_error_text(errno));
        }
    }
    ExitStatus status;
    if (WIFEXITED(wait_status)) {
        status.exited = true;
        status.code = WEXITSTATUS(wait_status);
    } else {
        status.exited = false;
        // A status that is neither an exit nor a signal is recorded as signal 0.
        status.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    }
    return status;
}

/// Reads both pipes until both are closed, passing each piece of standard error to `on_err`.
Status drain(Pipe& out_pipe, Pipe& err_pipe, std::string& out, std::string& err,
             const std::function<void(std::string_view)>& on_err)
{
    // Both read ends share one poll, so a child that fills one pipe while we would block on the
    // other cannot stall.
    std::array<pollfd, 2> fds{pollfd{out_pipe.read_end.get(), POLLIN, 0}, pollfd{err_pipe.read_end.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    // Counts pipes not yet at end of file; an ended one gets fd -1, which poll skips.
    int open = 2;
    std::array<char, READ_CHUNK> buffer{};
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A hang-up without data is read too: read then returns 0 and that pipe ends.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (count > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(count));
                if (i == 1 && on_err) {
                    // The callback gets exactly the chunk just appended to err, so a piece can
                    // split a line or a multi-byte character.
                    on_err(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
                }
            } else if (count == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return {};
}

} // namespace

std::string status_text(const ExitStatus& status)
{
    if (status.exited) {
        // For example, "exit code: 2", or "signal: 9" for a killed child.
        return fmt::format("exit code: {}", status.code);
    }
    return fmt::format("signal: {}", status.signal);
}

Result<ChildOutcome> run(const ChildSpec& spec)
{
    // Both pipes exist before spawning, so a failure here leaves no child to reap.
    auto out_pipe = make_pipe();
    if (!out_pipe) {
        return fail(out_pipe.error());
    }
    auto err_pipe = make_pipe();
    if (!err_pipe) {
        return fail(err_pipe.error());
    }
    // get() reaches the Pipe owned by the unique_ptr inside the Result.
    auto pid = spawn(spec, Outputs::Capture, out_pipe->get(), err_pipe->get());
    if (!pid) {
        return fail(pid.error());
    }
    // Our copies of the write ends must go, or the reads below never see the end.
    (*out_pipe)->write_end.reset();
    (*err_pipe)->write_end.reset();

    ChildOutcome outcome;
    // Draining comes before waiting: a child blocked on a full pipe would otherwise never exit.
    const auto drained = drain(**out_pipe, **err_pipe, outcome.out, outcome.err, spec.on_error_output);
    // The child is waited for even when reading failed, so that it never lingers as a zombie.
    auto status = wait_for(*pid);
    // A read failure is reported ahead of a wait failure.
    if (!drained) {
        return fail(drained.error());
    }
    if (!status) {
        return fail(status.error());
    }
    outcome.status = *status;
    return outcome;
}

Result<ExitStatus> run_discarding_output(const ChildSpec& spec)
{
    // No pipes are made; the null Pipe pointers are never used in discard mode.
    auto pid = spawn(spec, Outputs::Discard, nullptr, nullptr);
    if (!pid) {
        return fail(pid.error());
    }
    return wait_for(*pid);
}

} // namespace vorna::child_process
