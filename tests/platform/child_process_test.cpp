/*
 * Checks child_process::run and run_discarding_output against a helper program steered by
 * FAKE_CLI_ environment variables. On request it records its arguments, working folder, standard
 * input and VORNA_TI_DB as key=value lines, floods both streams, writes given text, exits with a
 * code or raises a signal. read_record and values_of read that record back so each test can
 * compare what the child saw with the ChildSpec it was given.
 */
#include "platform/child_process.h"

#include <csignal>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vorna::child_process {
namespace {

// The helper's path comes from the VORNA_FAKE_CLI definition supplied at build time.
const std::filesystem::path FAKE_CLI = VORNA_FAKE_CLI;

/// The "key=value" lines that the fake program recorded, key by key in order.
std::multimap<std::string, std::string> read_record(const std::filesystem::path& file)
{
    std::multimap<std::string, std::string> record;
    const std::string text = testing::read_file(file);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        const auto equals = line.find('=');
        record.emplace(line.substr(0, equals), line.substr(equals + 1));
        // A final newline moves start to the end of the text, so no empty entry is added. A last
        // line without a newline takes the rest of the text.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return record;
}

std::vector<std::string> values_of(const std::multimap<std::string, std::string>& record, const std::string& key)
{
    std::vector<std::string> values;
    // A multimap keeps values with equal keys in insertion order, so the arguments come back in
    // the order the child recorded them.
    auto [first, last] = record.equal_range(key);
    for (auto it = first; it != last; ++it) {
        values.push_back(it->second);
    }
    return values;
}

TEST(ChildProcess, PassesEveryArgumentAsItIsWithoutAShell)
{
    testing::TempDir dir;
    const auto record = dir / "record.txt";
    // Shell operators, command substitution, a glob, an empty string and both quote kinds must
    // each arrive as one unchanged argument. The absent pwned file shows that no shell ran.
    const std::vector<std::string> args = {"stats", "a b", "; touch pwned", "$(id)", "*", "", "'\"", "--db=x"};
    ChildSpec spec{FAKE_CLI, args, dir.path(), {{"FAKE_CLI_RECORD", record.string()}}};

    auto outcome = run(spec);

    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_TRUE(outcome->status.success());
    EXPECT_EQ(values_of(read_record(record), "arg"), args);
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(ChildProcess, RunsInTheWorkingFolderWithTheNullDeviceAsInput)
{
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "work");
    const auto record = dir / "record.txt";

    auto outcome = run(ChildSpec{FAKE_CLI, {}, dir / "work", {{"FAKE_CLI_RECORD", record.string()}}});

    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    const auto recorded = read_record(record);
    // The child reports its folder with links resolved, so the expected path is made canonical
    // first.
    EXPECT_EQ(values_of(recorded, "cwd"), std::vector<std::string>{std::filesystem::canonical(dir / "work").string()});
    EXPECT_EQ(values_of(recorded, "stdin"), std::vector<std::string>{"0"});
}

TEST(ChildProcess, AnEmptyWorkingFolderKeepsTheCallersFolder)
{
    testing::TempDir dir;
    const auto record = dir / "record.txt";

    auto outcome = run(ChildSpec{FAKE_CLI, {}, {}, {{"FAKE_CLI_RECORD", record.string()}}});

    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(values_of(read_record(record), "cwd"),
              std::vector<std::string>{std::filesystem::current_path().string()});
}

TEST(ChildProcess, AddedVariablesReplaceInheritedOnes)
{
    testing::TempDir dir;
    const auto record = dir / "record.txt";
    ::setenv("VORNA_TI_DB", "/inherited.db", 1);

    // VORNA_TI_DB is unset right after the run, so later tests do not inherit it.
    auto outcome = run(ChildSpec{FAKE_CLI, {}, {}, {{"FAKE_CLI_RECORD", record.string()}, {"VORNA_TI_DB", "/added.db"}}});
    ::unsetenv("VORNA_TI_DB");

    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(values_of(read_record(record), "db_env"), std::vector<std::string>{"/added.db"});
}

TEST(ChildProcess, DrainsBothStreamsOfAChildThatWritesMuch)
{
    // Four million bytes per stream is far beyond a pipe's usual buffer. Unless both streams are
    // read while the child runs, it would block writing and run would never return.
    constexpr std::size_t BYTES_PER_STREAM = 4'000'000;
    auto outcome = run(ChildSpec{FAKE_CLI, {}, {}, {{"FAKE_CLI_FLOOD", std::to_string(BYTES_PER_STREAM)}}});

    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->out.size(), BYTES_PER_STREAM);
    EXPECT_EQ(outcome->err.size(), BYTES_PER_STREAM);

    // The pieces passed on while it runs make up the whole standard error, in order.
    ChildSpec watched{FAKE_CLI, {}, {}, {{"FAKE_CLI_FLOOD", std::to_string(BYTES_PER_STREAM)}}};
    std::string pieces;
    watched.on_error_output = [&pieces](std::string_view piece) { pieces.append(piece); };
    auto seen = run(watched);
    ASSERT_TRUE(seen.has_value()) << seen.error().message;
    EXPECT_EQ(pieces.size(), BYTES_PER_STREAM);
    // EXPECT_TRUE keeps a mismatch from printing both four-megabyte strings.
    EXPECT_TRUE(pieces == seen->err);
}

TEST(ChildProcess, CapturesBothStreamsAndTheExitStatus)
{
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> env;
        bool success;
        std::string status;
    };
    // Standard error carries the byte 0xff, which must come back unchanged. status_text formats a
    // normal end as "exit code: N" and a kill as "signal: N".
    const std::vector<Case> cases = {
        {"success", {{"FAKE_CLI_STDOUT", "out\n"}, {"FAKE_CLI_STDERR", "err\xff\n"}}, true, "exit code: 0"},
        {"exit code", {{"FAKE_CLI_STDOUT", "out\n"}, {"FAKE_CLI_STDERR", "err\xff\n"}, {"FAKE_CLI_EXIT", "3"}}, false,
         "exit code: 3"},
        {"signal",
         {{"FAKE_CLI_STDOUT", "out\n"}, {"FAKE_CLI_STDERR", "err\xff\n"}, {"FAKE_CLI_SIGNAL", std::to_string(SIGKILL)}},
         false, "signal: 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = run(ChildSpec{FAKE_CLI, {}, {}, c.env});
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
        EXPECT_EQ(outcome->status.success(), c.success);
        EXPECT_EQ(status_text(outcome->status), c.status);
        EXPECT_EQ(outcome->out, "out\n");
        EXPECT_EQ(outcome->err, "err\xff\n");
    }
}

TEST(ChildProcess, AStartThatFailsGivesTheSystemsText)
{
    testing::TempDir dir;
    struct Case {
        std::string name;
        ChildSpec spec;
    };
    // A missing program, an unknown bare name and a missing working folder all give the same
    // system text for a missing file.
    const std::vector<Case> cases = {
        {"missing program", ChildSpec{dir / "no-such-program", {}, {}, {}}},
        {"bare name not on PATH", ChildSpec{"vorna-no-such-program-anywhere", {}, {}, {}}},
        {"missing working folder", ChildSpec{FAKE_CLI, {}, dir / "no-such-folder", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = run(c.spec);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().message, "No such file or directory");
    }
}

TEST(ChildProcess, FindsABareNameThroughPath)
{
    auto outcome = run(ChildSpec{"true", {}, {}, {}});

    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_TRUE(outcome->status.success());
}

TEST(ChildProcess, ARelativeProgramPathIsTakenFromTheCallersFolder)
{
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "elsewhere");
    auto relative = std::filesystem::relative(FAKE_CLI, std::filesystem::current_path());
    // A name with no slash would be searched for on PATH, so "./" is added to keep it a path
    // relative to the caller's folder. It must then resolve even though the child runs in another
    // folder, and exit code 4 shows the helper ran.
    if (relative.string().find('/') == std::string::npos) {
        relative = std::filesystem::path(".") / relative;
    }

    auto outcome = run(ChildSpec{relative, {}, dir / "elsewhere", {{"FAKE_CLI_EXIT", "4"}}});

    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->status.code, 4);
}

TEST(ChildProcess, DiscardingOutputStillGivesTheStatus)
{
    // The child's output is thrown away; only its exit status is returned and checked.
    auto status = run_discarding_output(ChildSpec{FAKE_CLI, {}, {}, {{"FAKE_CLI_STDOUT", "ignored"}, {"FAKE_CLI_EXIT", "2"}}});

    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_EQ(status_text(*status), "exit code: 2");
}

} // namespace
} // namespace vorna::child_process
