/*
 * Checks how the viewer finds and runs the console program. It tells a path from a bare name,
 * resolves the program and the store from environment variables, and builds a child run's
 * arguments and working folder. It also reduces a failed child's output to a one-line error. Each
 * test walks a table of cases, and each case sets or unsets its variables through its own
 * ScopedEnv.
 */
#include "core/cli_runner.h"

#include <gtest/gtest.h>

#include "programs.h"
#include "scoped_env.h"
#include "shown.h"
#include "support/temp_dir.h"

namespace vorna::ui {
namespace {

using testing::FAKE_CLI;

// Reads the running test program's own location through the Linux /proc link; per the expected
// error text, this folder is where an unset VORNA_TI_CLI is looked for.
std::filesystem::path own_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

TEST(CliRunner, TellsAFileFromABareProgramName)
{
    struct Case {
        std::string path;
        bool file;
    };
    // By these cases, a slash or an extension (even a bare trailing dot) marks a file. Names made
    // only of dots, a dot-name such as ".hidden", the empty string, and paths ending in a "."
    // component do not.
    const std::vector<Case> cases = {
        {"vorna-ti", false},         {"vorna-ti.exe", true},  {"vorna-ti.", true},     {".hidden", false},
        {"..", false},               {".", false},            {"", false},             {"./vorna-ti", true},
        {"bin/vorna-ti", true},      {"/usr/bin/vorna-ti", true}, {"a//b", true},      {"a/.", false},
        {"a/./", false},             {"../vorna-ti", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(names_a_file(c.path), c.file);
    }
}

TEST(CliRunner, ResolvesTheConsoleProgram)
{
    vorna::testing::TempDir dir;
    // The symlink shows that a path given as a file is made canonical, so it resolves to FAKE_CLI
    // itself.
    std::filesystem::create_symlink(FAKE_CLI, dir / "linked-cli");
    const auto beside = own_folder() / "vorna-ti";
    // A real vorna-ti beside the test program would be found in the unset and invalid cases
    // instead of the expected failure.
    ASSERT_FALSE(std::filesystem::exists(beside)) << "a vorna-ti beside the test program changes these cases";

    struct Case {
        std::string name;
        std::optional<std::string> cli_env;
        tl::expected<std::filesystem::path, std::string> expected;
    };
    // A bare name is returned unchecked, for the system to look up. A name with an extension
    // counts as a file, relative to the current folder, and must exist. A value that is not valid
    // UTF-8 falls through to the search beside the program.
    const std::vector<Case> cases = {
        {"bare name, not looked up", "vorna-ti", std::filesystem::path("vorna-ti")},
        {"file, made canonical", (dir / "linked-cli").string(), std::filesystem::canonical(FAKE_CLI)},
        {"file that is missing", (dir / "missing").string(),
         tl::unexpected("VORNA_TI_CLI points to missing file: " + (dir / "missing").string())},
        {"name with an extension, looked up in the current folder", "vorna-ti-missing.exe",
         tl::unexpected(std::string("VORNA_TI_CLI points to missing file: vorna-ti-missing.exe"))},
        {"not valid UTF-8 counts as unset", "bad\xff",
         tl::unexpected("CLI not found next to app: " + beside.string() + " (or set VORNA_TI_CLI to full path)")},
        {"unset, nothing beside the viewer", std::nullopt,
         tl::unexpected("CLI not found next to app: " + beside.string() + " (or set VORNA_TI_CLI to full path)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv env;
        if (c.cli_env) {
            env.set("VORNA_TI_CLI", *c.cli_env);
        } else {
            env.unset("VORNA_TI_CLI");
        }
        EXPECT_EQ(testing::shown(resolve_cli_path()), c.expected);
    }
}

TEST(CliRunner, ResolvesTheStoreOfTheItemRuns)
{
    vorna::testing::TempDir dir;
    dir.write("intel.db", "");
    dir.write("window.db", "");
    std::filesystem::create_symlink(dir / "intel.db", dir / "linked.db");
    struct Case {
        std::string name;
        std::optional<std::string> db_env;
        std::filesystem::path window_store;
        tl::expected<std::filesystem::path, std::string> expected;
    };
    // When VORNA_TI_DB is set it wins over the window's store; either way the result is canonical.
    // The missing-file message shows which of the two it came from, since only the set variable
    // adds "VORNA_TI_DB=".
    const std::vector<Case> cases = {
        {"set, made canonical", (dir / "linked.db").string(), dir / "window.db", std::filesystem::canonical(dir / "intel.db")},
        {"set, missing", (dir / "gone.db").string(), dir / "window.db",
         tl::unexpected("DB not found at VORNA_TI_DB=" + (dir / "gone.db").string())},
        {"unset, the window's store", std::nullopt, dir / "window.db", std::filesystem::canonical(dir / "window.db")},
        {"unset, the window's store is gone", std::nullopt, dir / "gone.db",
         tl::unexpected("DB not found at " + (dir / "gone.db").string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv env;
        if (c.db_env) {
            env.set("VORNA_TI_DB", *c.db_env);
        } else {
            env.unset("VORNA_TI_DB");
        }
        EXPECT_EQ(testing::shown(resolve_db_path(c.window_store)), c.expected);
    }
}

TEST(CliRunner, TheWorkingFolderIsTheStoresParent)
{
    struct Case {
        std::string store;
        std::string folder;
    };
    // Traced: "ti.db" has an empty parent, which stays empty, while "/" and "" both give ".".
    const std::vector<Case> cases = {
        {"/data/ti.db", "/data"}, {"data/ti.db", "data"}, {"ti.db", ""}, {"/", "."}, {"", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        EXPECT_EQ(working_folder_of(c.store), std::filesystem::path(c.folder));
    }
}

TEST(CliRunner, AChildRunNamesTheStoresFileBeforeTheSubcommand)
{
    const auto spec = child_run_spec("/opt/vorna-ti", "/data/intel.db", {"stats", "--days", "30"},
                                     {{"VORNA_TI_DB", "/data/intel.db"}});

    EXPECT_EQ(spec.program, std::filesystem::path("/opt/vorna-ti"));
    // Only the store's file name goes into "--db=intel.db", before the subcommand. That works
    // because the child's working folder is the store's parent, "/data", and the extra environment
    // passes through unchanged.
    EXPECT_EQ(spec.args, (std::vector<std::string>{"--db=intel.db", "stats", "--days", "30"}));
    EXPECT_EQ(spec.working_folder, std::filesystem::path("/data"));
    EXPECT_EQ(spec.extra_env, (std::vector<std::pair<std::string, std::string>>{{"VORNA_TI_DB", "/data/intel.db"}}));
}

TEST(CliRunner, AFailedChildIsToldByItsReasonInOneLine)
{
    using child_process::ExitStatus;
    struct Case {
        std::string name;
        ExitStatus status;
        std::string out;
        std::string err;
        std::string reason;
    };
    // The preferred reasons, in order: a line starting with "Error:" in the error output; else the
    // last non-blank error line, trimmed; else the last output line without its "\r"; else "exit
    // code: N". Invalid bytes become U+FFFD, the three bytes EF BF BD.
    const std::vector<Case> cases = {
        {"the console program's error line, among others",
         {true, 1, 0},
         "[+] TI Stats (last 14 days)\n - Articles ingested: 5\n",
         "[ingest] fetch_and_parse failed for http://127.0.0.1:9/a.xml: refused\n"
         "Error: no feed could be fetched and parsed (2 of 2 failed)\nCaused by:\n    refused\n",
         "Error: no feed could be fetched and parsed (2 of 2 failed)"},
        {"the last line of the error output", {true, 2, 0}, "out\n", "first\n  boom  \n\n", "boom"},
        {"the last line of the output when the error output is blank", {true, 3, 0}, "one\ntwo\r\n", " \n", "two"},
        {"the status when the child wrote nothing", {true, 1, 0}, "", "", "exit code: 1"},
        {"invalid UTF-8 is replaced", {true, 1, 0}, "", "bad\xff\n", "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const child_process::ChildOutcome outcome{c.status, c.out, c.err};

        const auto error = child_failure(outcome);

        EXPECT_EQ(error.message, c.reason);
        // The full detail goes into the causes, so the message can stay one line without losing
        // the output.
        EXPECT_EQ(error.causes, std::vector<std::string>{failure_detail(outcome)});
        EXPECT_EQ(error.message.find('\n'), std::string::npos);
    }
    // The detail joins the status and both streams on separate labelled lines.
    EXPECT_EQ(failure_detail(child_process::ChildOutcome{{true, 1, 0}, "out", "err"}),
              "exit code: 1\nstdout: out\nstderr: err");
}

TEST(CliRunner, OutputTextReplacesInvalidSequences)
{
    // Each invalid byte gets its own replacement mark: two bad bytes give two marks.
    EXPECT_EQ(output_text("ok \xff\xfe end"), "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

} // namespace
} // namespace vorna::ui
