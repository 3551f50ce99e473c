/*
 * Runs the built program end to end inside a private temporary tree that holds a linked or copied
 * binary, its configuration folder, a working folder and a home folder. Every run goes through
 * run_program, which sets the working folder, clears the listed variables, adds the caller's
 * variables and then the home variables the caller did not set, and maps the child's ending to one
 * status number. The stdout-redirect and memory-limit variants wrap the program in /bin/sh so the
 * shell changes the stream or limit and then execs the program.
 */
#include "support/cli_runner.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "platform/child_process.h"
#include "support/sanitizer.h"

namespace vorna::testing {

namespace {

// Minimal fixture contents that write_default_config writes beside the program.
constexpr std::string_view DEFAULT_FEEDS = "feeds:\n  - http://127.0.0.1:9/feed.xml\n";
constexpr std::string_view DEFAULT_SOURCES = "meta:\n  example.org:\n    publisher: Example\n    confidence: high\n";
constexpr std::string_view DEFAULT_ATTACK_MAP =
    "- technique_id: T1566\n  technique_name: Phishing\n  phrases: [phishing email]\n";

} // namespace

const std::vector<std::string>& cleared_variables()
{
    // Built once on first call; the returned reference stays valid for the whole test process.
    static const std::vector<std::string> names = {
        "VT_API_KEY",
        "URLHAUS_AUTH_KEY",
        "URLHAUS_API_KEY",
        "URLHAUS_BASE",
        "TWITTER_BEARER",
        "VORNA_TI_DB",
        "VORNA_TAXII_API_KEY",
        "VORNA_X_API_ROOT",
        "VORNA_VT_API_ROOT",
        "http_proxy",
        "https_proxy",
        "HTTP_PROXY",
        "HTTPS_PROXY",
        "all_proxy",
        "ALL_PROXY",
        "no_proxy",
        "NO_PROXY",
        "VORNA_TAXII_PULL_SECONDS",
        "VORNA_TAXII_MOVE_MILLISECONDS",
    };
    return names;
}

CliSandbox::CliSandbox()
{
    const char* built = std::getenv("VORNA_TI_BIN");
    if (built == nullptr || *built == '\0') {
        throw std::runtime_error("VORNA_TI_BIN is not set");
    }
    // The config folder sits beside the program, so it must exist before anything is written into
    // it.
    std::filesystem::create_directories(config_dir());
    std::filesystem::create_directories(work_dir());
    std::filesystem::create_directories(home_dir() / ".config");
    // A hard link or a copy, never a symbolic link: the program finds its config folder
    // through /proc/self/exe, which resolves symbolic links to the build tree.
    std::error_code error;
    // The non-throwing overload lets a failed link, for example across file systems, fall back to
    // copying.
    std::filesystem::create_hard_link(built, program(), error);
    if (error) {
        std::filesystem::copy_file(built, program());
        // The copy's permissions are replaced with owner read, write and execute so the copy can
        // run.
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
    return run_program(program(), args, env);
}

RunResult CliSandbox::run_with_stdout(const std::filesystem::path& out_file, const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env) const
{
    // The shell only opens the file and then becomes the program, which keeps its own path.
    std::vector<std::string> shell_args = {"-c", R"(out=$1; shift; exec "$@" > "$out")", "sh", out_file.string(),
                                           program().string()};
    // Inside the script "sh" becomes $0 and out_file $1, so after shift "$@" is the program
    // followed by args.
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return run_program("/bin/sh", shell_args, env);
}

RunResult CliSandbox::run_with_memory_limit(std::size_t megabytes, const std::vector<std::string>& args) const
{
    if (UNDER_ADDRESS_SANITIZER) {
        // The sanitizer reserves far more address space than any limit would allow.
        return run(args);
    }
    // ulimit -v counts kibibytes, so 64 megabytes becomes 65536; here the program path is $0 and
    // is exec'd with the args.
    std::vector<std::string> shell_args{
        "-c", "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"", program().string()};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    // No caller variables are passed, but run_program still adds HOME and XDG_CONFIG_HOME.
    return run_program("/bin/sh", shell_args, {});
}

RunResult CliSandbox::run_program(const std::filesystem::path& program_path, const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env) const
{
    child_process::ChildSpec spec;
    spec.program = program_path;
    spec.args = args;
    spec.working_folder = work_dir();
    spec.removed_env = cleared_variables();
    spec.extra_env.assign(env.begin(), env.end());
    // The run's own value of a variable must be the only one: a child reads the first.
    const std::pair<std::string, std::string> homes[] = {{"HOME", home_dir().string()},
                                                         {"XDG_CONFIG_HOME", (home_dir() / ".config").string()}};
    for (const auto& [name, value] : homes) {
        // A caller-supplied HOME or XDG_CONFIG_HOME is already in extra_env, so adding the default
        // too would give two entries.
        if (env.count(name) == 0) {
            spec.extra_env.emplace_back(name, value);
        }
    }

    auto outcome = child_process::run(spec);
    if (!outcome) {
        // Only a failure to start the child throws; a nonzero exit comes back as a status.
        throw std::runtime_error("cannot run " + program_path.string() + ": " + outcome.error().message);
    }
    RunResult result;
    // A signal ending is offset by 128 as shells report it, so a run killed by signal 9 gives 137.
    result.status = outcome->status.exited ? outcome->status.code : 128 + outcome->status.signal;
    result.out = std::move(outcome->out);
    result.err = std::move(outcome->err);
    return result;
}

} // namespace vorna::testing
