#include "support/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace vorna::testing {

namespace {

constexpr std::string_view DEFAULT_FEEDS = "feeds:\n  - http://127.0.0.1:9/feed.xml\n";
constexpr std::string_view DEFAULT_SOURCES = "meta:\n  example.org:\n    publisher: Example\n    confidence: high\n";
constexpr std::string_view DEFAULT_ATTACK_MAP =
    "- technique_id: T1566\n  technique_name: Phishing\n  phrases: [phishing email]\n";

/// A pipe whose ends close when it goes.
class Pipe {
public:
    Pipe()
    {
        if (::pipe2(m_fds.data(), O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
    }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    [[nodiscard]] int read_end() const { return m_fds[0]; }
    [[nodiscard]] int write_end() const { return m_fds[1]; }
    void close_read() { close_fd(m_fds[0]); }
    void close_write() { close_fd(m_fds[1]); }

private:
    static void close_fd(int& fd)
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    std::array<int, 2> m_fds{-1, -1};
};

/// Reads both pipes until both are closed, so that neither can fill up and stall the child.
void drain(Pipe& out_pipe, Pipe& err_pipe, std::string& out, std::string& err)
{
    std::array<pollfd, 2> fds{pollfd{out_pipe.read_end(), POLLIN, 0}, pollfd{err_pipe.read_end(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    int open = 2;
    std::array<char, 65536> buffer{};
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (count > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

std::vector<std::string> child_environment(const std::filesystem::path& home, const std::map<std::string, std::string>& env)
{
    std::set<std::string> dropped(cleared_variables().begin(), cleared_variables().end());
    dropped.insert("HOME");
    dropped.insert("XDG_CONFIG_HOME");
    for (const auto& [name, value] : env) {
        dropped.insert(name);
    }
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos && dropped.count(text.substr(0, equals)) == 0) {
            result.push_back(text);
        }
    }
    result.push_back("HOME=" + home.string());
    result.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    for (const auto& [name, value] : env) {
        result.push_back(name + "=" + value);
    }
    return result;
}

} // namespace

const std::vector<std::string>& cleared_variables()
{
    static const std::vector<std::string> names = {
        "VT_API_KEY",    "URLHAUS_AUTH_KEY", "URLHAUS_API_KEY", "URLHAUS_BASE", "TWITTER_BEARER",
        "VORNA_TI_DB",   "VORNA_TAXII_API_KEY", "VORNA_X_API_ROOT", "http_proxy",   "https_proxy",  "HTTP_PROXY",
        "HTTPS_PROXY",   "all_proxy",        "ALL_PROXY",       "no_proxy",     "NO_PROXY",
    };
    return names;
}

CliSandbox::CliSandbox()
{
    const char* built = std::getenv("VORNA_TI_BIN");
    if (built == nullptr || *built == '\0') {
        throw std::runtime_error("VORNA_TI_BIN is not set");
    }
    std::filesystem::create_directories(config_dir());
    std::filesystem::create_directories(work_dir());
    std::filesystem::create_directories(home_dir() / ".config");
    // A hard link or a copy, never a symbolic link: the program finds its config folder
    // through /proc/self/exe, which resolves symbolic links to the build tree.
    std::error_code error;
    std::filesystem::create_hard_link(built, program(), error);
    if (error) {
        std::filesystem::copy_file(built, program());
        std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
    }
}

std::filesystem::path CliSandbox::write_config(const std::string& name, const std::string& content) const
{
    return m_dir.write("bin/config/" + name, content);
}

void CliSandbox::write_default_config() const
{
    write_config("feeds.yaml", std::string(DEFAULT_FEEDS));
    write_config("sources.yaml", std::string(DEFAULT_SOURCES));
    write_config("attack_map.yaml", std::string(DEFAULT_ATTACK_MAP));
}

std::filesystem::path CliSandbox::write_work_file(const std::string& name, const std::string& content) const
{
    return m_dir.write("work/" + name, content);
}

RunResult CliSandbox::run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) const
{
    std::vector<std::string> argv_text;
    argv_text.push_back(program().string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env_text = child_environment(home_dir(), env);
    std::vector<char*> envp;
    for (auto& entry : env_text) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    Pipe out_pipe;
    Pipe err_pipe;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe.write_end(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe.write_end(), STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, work_dir().c_str());

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::system_error(spawned, std::generic_category(), "posix_spawn");
    }
    out_pipe.close_write();
    err_pipe.close_write();

    RunResult result;
    drain(out_pipe, err_pipe, result.out, result.err);
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.status = 128 + WTERMSIG(wait_status);
    }
    return result;
}

} // namespace vorna::testing
