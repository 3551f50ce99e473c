#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vorna::testing {

/// What one run of the program gave.
struct RunResult {
    int status = -1;  ///< the exit status; 128 + the signal number when a signal ended it
    std::string out;
    std::string err;
};

/// A private copy of the built vorna-ti (path in VORNA_TI_BIN) for end-to-end runs. In one
/// temporary folder it holds:
///   bin/vorna-ti        a hard link to (or a copy of) the built program
///   bin/config/         the fixture configuration the program finds beside itself
///   work/               the working folder of every run
///   home/, home/.config HOME and XDG_CONFIG_HOME of every run
/// Runs get no standard input, and the variables that would reach outside services or
/// other stores are cleared unless the run sets them.
class CliSandbox {
public:
    /// Makes the folders and the program link; throws when VORNA_TI_BIN is unset or unusable.
    CliSandbox();

    /// Writes `config/<name>` beside the program.
    std::filesystem::path write_config(const std::string& name, const std::string& content) const;

    /// Writes a small valid feeds.yaml, sources.yaml and attack_map.yaml beside the program.
    void write_default_config() const;

    /// Writes a file below the working folder.
    std::filesystem::path write_work_file(const std::string& name, const std::string& content) const;

    /// Runs the program with `args` (without the program name) in the working folder;
    /// `env` adds or replaces variables for this run.
    RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) const;

    /// The same run with standard output written to `out_file` (such as /dev/full) instead of
    /// being captured; `out` of the result stays empty.
    RunResult run_with_stdout(const std::filesystem::path& out_file, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env = {}) const;

    /// As `run`, with the program's address space limited to `megabytes`: a run that would
    /// need more fails to allocate. Under the address sanitizer the run has no limit.
    RunResult run_with_memory_limit(std::size_t megabytes, const std::vector<std::string>& args) const;

    [[nodiscard]] const std::filesystem::path& root() const { return m_dir.path(); }
    [[nodiscard]] std::filesystem::path program() const { return m_dir.path() / "bin" / "vorna-ti"; }
    [[nodiscard]] std::filesystem::path config_dir() const { return m_dir.path() / "bin" / "config"; }
    [[nodiscard]] std::filesystem::path work_dir() const { return m_dir.path() / "work"; }
    [[nodiscard]] std::filesystem::path home_dir() const { return m_dir.path() / "home"; }

private:
    RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) const;

    TempDir m_dir;
};

/// The variables every sandbox run clears unless the run sets them itself.
const std::vector<std::string>& cleared_variables();

} // namespace vorna::testing
