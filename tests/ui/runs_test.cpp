// The child runs of the viewer against a stand-in console program that records how it was
// started and answers as each case sets.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ingest.h"
#include "core/mitretech.h"
#include "core/stix_export.h"
#include "core/summary.h"
#include "programs.h"
#include "scoped_env.h"
#include "shown.h"
#include "store/connection.h"
#include "support/temp_dir.h"

namespace vorna::ui {
namespace {

using testing::FAKE_CLI;
// The UTF-8 bytes of U+FFFD. The expected texts show invalid bytes from the child, such as \xff,
// turned into this character.
const std::string REPLACEMENT = "\xEF\xBF\xBD";

/// The enrichment run as the window starts it, its progress dropped.
JobResult run_enrich(std::string db_path)
{
    // Dropping the progress callback gives this the same shape as run_cli_ingest, so both fit one
    // case table.
    return run_cli_enrich_with_progress(std::move(db_path), [](RunProgress) {});
}

/// How the stand-in was started.
struct Recorded {
    std::string cwd;
    std::vector<std::string> args;
    std::string db_env;
    std::string stdin_bytes;
};

class ChildRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("VORNA_TI_CLI", FAKE_CLI.string());
        env.unset("VORNA_TI_DB");
        env.set("FAKE_CLI_RECORD", record_file().string());
        for (const char* name : {"FAKE_CLI_EXIT", "FAKE_CLI_STDOUT", "FAKE_CLI_STDERR", "FAKE_CLI_SIGNAL"}) {
            env.unset(name);
        }
        // The schema is created first, since the runners check the store before they start a
        // child.
        auto opened = store::open_store_with_schema(store_path().string());
        ASSERT_TRUE(opened.has_value());
    }

    [[nodiscard]] std::filesystem::path store_path() const { return dir / "intel.db"; }
    [[nodiscard]] std::filesystem::path record_file() const { return dir / "record.txt"; }
    // The child records its working folder as a resolved path, so the expected folder is resolved
    // the same way.
    [[nodiscard]] std::string canonical_folder() const { return std::filesystem::canonical(dir.path()).string(); }

    /// The runs recorded so far, in order.
    [[nodiscard]] std::vector<Recorded> recorded() const
    {
        std::vector<Recorded> runs;
        const std::string text = vorna::testing::read_file(record_file());
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            const auto equals = line.find('=');
            const std::string key = line.substr(0, equals);
            const std::string value = line.substr(equals + 1);
            // A "cwd" line opens a new run, and each later key attaches to the latest run.
            if (key == "cwd") {
                runs.push_back(Recorded{value, {}, {}, {}});
            } else if (key == "arg") {
                runs.back().args.push_back(value);
            } else if (key == "db_env") {
                runs.back().db_env = value;
            } else if (key == "stdin") {
                runs.back().stdin_bytes = value;
            }
        }
        return runs;
    }

    void exec(const std::string& sql)
    {
        // Each call opens and closes its own read-write connection, so the fixture holds none open
        // between statements.
        SQLite::Database db(store_path().string(), SQLite::OPEN_READWRITE);
        db.exec(sql);
    }

    vorna::testing::TempDir dir;
    testing::ScopedEnv env;
};

TEST_F(ChildRuns, IngestAndEnrichmentRunInTheStoresFolder)
{
    struct Case {
        std::string name;
        std::function<JobResult(std::string)> run;
        std::string subcommand;
        std::string success;
    };
    const std::vector<Case> cases = {
        {"ingest", run_cli_ingest, "ingest-yesterday-only", " \u2714 Ingest completed"},
        {"enrichment", run_enrich, "enrich-iocs", "Enrichment completed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(record_file());

        EXPECT_EQ(c.run(store_path().string()), JobResult(c.success));

        const auto runs = recorded();
        ASSERT_EQ(runs.size(), 1U);
        // Both runs start in the store's own folder, name only the file in --db, clear VORNA_TI_DB
        // for the child and give it nothing on stdin.
        EXPECT_EQ(runs[0].cwd, canonical_folder());
        EXPECT_EQ(runs[0].args, (std::vector<std::string>{"--db=intel.db", c.subcommand}));
        EXPECT_EQ(runs[0].db_env, "(unset)");
        EXPECT_EQ(runs[0].stdin_bytes, "0");
    }
}

TEST_F(ChildRuns, EnrichmentPassesOnItsProgressWhileTheChildRuns)
{
    // Only stderr lines that begin with [n/total] count. The [vt] line in between is skipped, so
    // the last report is 2 of 3.
    env.set("FAKE_CLI_STDERR",
            "[1/3] ip 203.0.113.1\n[vt] ip 203.0.113.1 -> http_status=200 OK\n[2/3] url http://a/b\n");
    std::vector<RunProgress> seen;
    EXPECT_EQ(run_cli_enrich_with_progress(store_path().string(), [&](RunProgress now) { seen.push_back(now); }),
              JobResult("Enrichment completed"));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (RunProgress{2, 3}));
}

// The reader buffers pieces until a newline, so a line split across reads counts only when it is
// complete. Each read returns the last count among the lines it completed, or nullopt. Non-numeric
// or empty parts, a sign, a count above the total as in [5/4], and a line without its closing
// bracket are not counts.
TEST(EnrichmentProgress, ReadFromLinesThatArriveInPieces)
{
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        std::vector<std::optional<RunProgress>> after_each;
    };
    const std::vector<Case> cases = {
        {"one line", {"[1/70] ip 198.51.100.1\n"}, {RunProgress{1, 70}}},
        {"the last of several counts", {"[1/3] ip a\n[2/3] ip b\n[vt] ip b -> x\n"}, {RunProgress{2, 3}}},
        {"a line split in three", {"[12", "/70] ip", " a\n"}, {std::nullopt, std::nullopt, RunProgress{12, 70}}},
        {"a line not yet ended", {"[3/4] ip a"}, {std::nullopt}},
        {"other lines", {"[vt] url http://a/b -> x\n[!] 1/2\n[urlhaus] ip a -> y\n"}, {std::nullopt}},
        {"not counts", {"[a/2] x\n[2/] x\n[5/4] x\n[/] x\n[+1/2] x\n[1/2\n"}, {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressReader reader;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(reader.read(c.pieces[i]), c.after_each[i]) << i;
        }
    }
    EXPECT_EQ(progress_text(RunProgress{12, 70}), "12 of 70");
}

TEST_F(ChildRuns, IngestTakesVornaTiDbBeforeTheWindowsStore)
{
    vorna::testing::TempDir other;
    ASSERT_TRUE(store::open_store_with_schema((other / "ti.db").string()).has_value());
    env.set("VORNA_TI_DB", (other / "ti.db").string());

    // VORNA_TI_DB wins over the path the window passes: the child runs in that store's folder with
    // --db=ti.db.
    EXPECT_EQ(run_cli_ingest(store_path().string()), JobResult(" \u2714 Ingest completed"));

    const auto runs = recorded();
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].cwd, std::filesystem::canonical(other.path()).string());
    EXPECT_EQ(runs[0].args.front(), "--db=ti.db");
}

TEST_F(ChildRuns, IngestAndEnrichmentFailuresBecomeTexts)
{
    struct Case {
        std::string name;
        std::function<JobResult(std::string)> run;
        std::map<std::string, std::string> env;
        std::string store;
        std::string expected;
    };
    const std::string store = store_path().string();
    const std::string folder = dir.path().string();
    // The texts differ by failure. An exit failure shows stderr with invalid bytes replaced. A
    // missing store is reported before any child starts. A bare program name that the search
    // cannot find names the program, the system error and the working folder.
    const std::vector<Case> cases = {
        {"ingest exits 1",
         run_cli_ingest,
         {{"FAKE_CLI_EXIT", "1"}, {"FAKE_CLI_STDOUT", "out"}, {"FAKE_CLI_STDERR", "err\xff"}},
         store,
         "err" + REPLACEMENT},
        {"enrichment exits 2", run_enrich, {{"FAKE_CLI_EXIT", "2"}, {"FAKE_CLI_STDERR", "boom"}}, store, "boom"},
        {"missing store",
         run_cli_ingest,
         {},
         (dir / "gone.db").string(),
         "VORNA_TI_DB='" + (dir / "gone.db").string() + "' does not exist."},
        {"program not found by the search",
         run_cli_ingest,
         {{"VORNA_TI_CLI", "vorna-ti-not-installed"}},
         store,
         "Spawn failed for 'vorna-ti-not-installed': No such file or directory (cwd: " + folder + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv case_env;
        for (const auto& [name, value] : c.env) {
            case_env.set(name, value);
        }
        // testing::shown turns a result into text, so each expected failure is compared as a plain
        // string.
        EXPECT_EQ(testing::shown(c.run(c.store)), tl::unexpected(c.expected));
    }
}

TEST_F(ChildRuns, AStoreThatDoesNotOpenStopsTheRunBeforeTheChild)
{
    // A folder at the store's path cannot be opened as a database. The message starts with "Failed
    // to open DB '<path>': ", and no child is recorded.
    std::filesystem::create_directories(dir / "folder.db");

    const auto result = run_cli_ingest((dir / "folder.db").string());

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message.rfind("Failed to open DB '" + (dir / "folder.db").string() + "': ", 0), 0U)
        << result.error().message;
    EXPECT_TRUE(recorded().empty());
}

TEST_F(ChildRuns, StatisticsRunWithTheWindowsChoicesOnTheWindowsStore)
{
    // The leading and trailing blanks are there to show that the statistics text comes back
    // exactly as the child printed it.
    env.set("FAKE_CLI_STDOUT", "  report\n  with blanks \n");
    const std::string canonical_store = std::filesystem::canonical(store_path()).string();
    struct Case {
        std::uint32_t days;
        bool include_junk;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {30, true, {"--db=intel.db", "stats", "--days", "30", "--include-junk"}},
        {14, false, {"--db=intel.db", "stats", "--days", "14"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        std::filesystem::remove(record_file());

        // --include-junk is passed only when it is chosen, and --days carries the chosen count.
        EXPECT_EQ(run_cli_stats(c.days, c.include_junk, store_path().string()), JobResult("  report\n  with blanks \n"));

        const auto runs = recorded();
        ASSERT_EQ(runs.size(), 1U);
        EXPECT_EQ(runs[0].args, c.args);
        // The child also gets VORNA_TI_DB set to the resolved store path, even though VORNA_TI_DB
        // is unset in the test.
        EXPECT_EQ(runs[0].db_env, canonical_store);
        EXPECT_EQ(runs[0].cwd, canonical_folder());
    }
}

TEST_F(ChildRuns, StatisticsFailuresBecomeTexts)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        bool db_set;
        std::string expected;
    };
    const std::string store = store_path().string();
    const std::vector<Case> cases = {
        {"the window's store is gone", {}, false, "DB not found at " + (dir / "gone.db").string()},
        {"missing store",
         {{"VORNA_TI_DB", (dir / "gone.db").string()}},
         true,
         "DB not found at VORNA_TI_DB=" + (dir / "gone.db").string()},
        {"exit 3",
         {{"VORNA_TI_DB", store}, {"FAKE_CLI_EXIT", "3"}, {"FAKE_CLI_STDOUT", "out"}, {"FAKE_CLI_STDERR", "err"}},
         true,
         "Stats failed (exit code: 3): err\nstdout: out"},
        {"program not found by the search",
         {{"VORNA_TI_DB", store}, {"VORNA_TI_CLI", "vorna-ti-not-installed"}},
         true,
         "spawn failed: vorna-ti-not-installed (No such file or directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv case_env;
        for (const auto& [name, value] : c.env) {
            case_env.set(name, value);
        }
        // Every case passes a store that does not exist. Without VORNA_TI_DB the message names
        // that path. With VORNA_TI_DB set, its value is checked instead and quoted with
        // "VORNA_TI_DB=". An exit failure puts stderr before stdout.
        EXPECT_EQ(testing::shown(run_cli_stats(14, false, (dir / "gone.db").string())), tl::unexpected(c.expected));
    }
}

TEST_F(ChildRuns, SummaryRunsThenReadsTheStoredSummary)
{
    // The summary run ignores its store argument, "window-store-not-used.db" below, and works on
    // the store named by VORNA_TI_DB.
    env.set("VORNA_TI_DB", store_path().string());
    exec("INSERT INTO items(id, source, source_url, item_url, summary) VALUES "
         "(5, 's', 's', 'u5', '  kept as stored  '), (6, 's', 's', 'u6', NULL), (7, 's', 's', 'u7', ' \u00A0\t'), "
         "(-3, 's', 's', 'u-3', 'negative id')");
    struct Case {
        std::int64_t id;
        std::string expected;
    };
    // After the child ends, the stored summary is read back. A non-blank summary comes back
    // unchanged, blanks included. NULL, only blanks (a no-break space among them) or an unknown id
    // all give "Summary not available.". A negative id is passed through as given.
    const std::vector<Case> cases = {
        {5, "  kept as stored  "},
        {6, "Summary not available."},
        {7, "Summary not available."},
        {404, "Summary not available."},
        {-3, "negative id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::filesystem::remove(record_file());

        EXPECT_EQ(run_cli_summary(c.id, "window-store-not-used.db"), JobResult(c.expected));

        const auto runs = recorded();
        ASSERT_EQ(runs.size(), 1U);
        EXPECT_EQ(runs[0].args, (std::vector<std::string>{"--db=intel.db", "summarize-one", std::to_string(c.id)}));
        EXPECT_EQ(runs[0].db_env, std::filesystem::canonical(store_path()).string());
    }
}

TEST_F(ChildRuns, SummaryOutcomesWhenTheRunOrTheReadFails)
{
    vorna::testing::TempDir bare;
    // An empty file opens as a store but has no items table, so reading the summary back after the
    // run fails.
    bare.write("ti.db", "");
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        tl::expected<std::string, std::string> expected;
    };
    // A nonzero exit is not an error for the summary. It gives the success text "Summary not
    // available", without the final period.
    const std::vector<Case> cases = {
        {"the program fails",
         {{"VORNA_TI_DB", store_path().string()}, {"FAKE_CLI_EXIT", "1"}},
         std::string("Summary not available")},
        {"the store has no items table",
         {{"VORNA_TI_DB", (bare / "ti.db").string()}},
         tl::unexpected(
             std::string("Summarized, but failed to read summary from DB: query summary: no such table: items"))},
        {"the store is missing",
         {{"VORNA_TI_DB", (dir / "gone.db").string()}},
         tl::unexpected("DB not found at VORNA_TI_DB=" + (dir / "gone.db").string())},
        {"the program is not found",
         {{"VORNA_TI_DB", store_path().string()}, {"VORNA_TI_CLI", "vorna-ti-not-installed"}},
         tl::unexpected(std::string("spawn failed: vorna-ti-not-installed (No such file or directory)"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv case_env;
        for (const auto& [name, value] : c.env) {
            case_env.set(name, value);
        }
        EXPECT_EQ(testing::shown(run_cli_summary(1, store_path().string())), c.expected);
    }
}

TEST_F(ChildRuns, TechniquesComeFromTheStoreInIdOrder)
{
    env.set("VORNA_TI_DB", store_path().string());
    env.set("FAKE_CLI_STDOUT", "T9999 never read\n");
    exec("INSERT INTO items(id, source, source_url, item_url) VALUES (7, 's', 's', 'u7'), (8, 's', 's', 'u8');"
         "INSERT INTO item_techniques VALUES (7, 'T1566.001', 'Spearphishing Attachment'), (7, 'T1566', 'Phishing'),"
         "(7, 'T1059', '  '), (8, 'T1105', 'Ingress Tool Transfer')");

    // Stored techniques win over the child's output and are listed in the order of their codes. A
    // blank name leaves the code alone, as with T1059.
    EXPECT_EQ(run_cli_techniques(7, "window-store-not-used.db"),
              TechniquesResult(std::vector<std::string>{"T1059", "T1566 Phishing", "T1566.001 Spearphishing Attachment"}));

    const auto runs = recorded();
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"--db=intel.db", "update-techniques", "7"}));
}

TEST_F(ChildRuns, WithoutStoredTechniquesTheOutputIsRead)
{
    vorna::testing::TempDir bare;
    bare.write("ti.db", "");
    struct Case {
        std::string name;
        std::string store;
        std::string output;
        std::vector<std::string> expected;
    };
    // With no stored techniques for item 42, or a store that cannot be read, the child's stdout is
    // parsed instead. A code is found even after a leading character, as in "xT1105". Runs of
    // blanks shrink to one, and carriage returns and surrounding blanks are dropped. A text
    // without any code gives "No techniques found".
    const std::vector<Case> cases = {
        {"lines naming techniques", store_path().string(),
         "Inserted 0 techniques\r\nT1059   Command and Scripting\r\n  T1566  \nxT1105 Ingress", {"T1059 Command and Scripting", "T1566", "T1105 Ingress"}},
        {"nothing named", store_path().string(), "Inserted 0 techniques\n", {"No techniques found"}},
        {"a store that cannot be read", (bare / "ti.db").string(), "T1566 Phishing", {"T1566 Phishing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv case_env;
        case_env.set("VORNA_TI_DB", c.store);
        case_env.set("FAKE_CLI_STDOUT", c.output);
        EXPECT_EQ(run_cli_techniques(42, store_path().string()), TechniquesResult(c.expected));
    }
}

TEST_F(ChildRuns, TechniqueFailuresBecomeTexts)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::string expected;
    };
    const std::string store = store_path().string();
    const std::vector<Case> cases = {
        {"exit 4",
         {{"VORNA_TI_DB", store}, {"FAKE_CLI_EXIT", "4"}, {"FAKE_CLI_STDOUT", "out"}, {"FAKE_CLI_STDERR", "err"}},
         "update-techniques failed (exit code: 4).\n--- stdout ---\nout\n--- stderr ---\nerr"},
        {"missing store",
         {{"VORNA_TI_DB", (dir / "gone.db").string()}},
         "Failed to resolve DB path: DB not found at VORNA_TI_DB=" + (dir / "gone.db").string()},
        {"program not found by the search",
         {{"VORNA_TI_DB", store}, {"VORNA_TI_CLI", "vorna-ti-not-installed"}},
         "Failed to spawn 'vorna-ti-not-installed': No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv case_env;
        for (const auto& [name, value] : c.env) {
            case_env.set(name, value);
        }
        EXPECT_EQ(testing::shown(run_cli_techniques(1, store_path().string())), tl::unexpected(c.expected));
    }
}

TEST_F(ChildRuns, AFailedIngestKeepsTheChildsOutputsBehindItsReason)
{
    env.set("FAKE_CLI_EXIT", "1");
    env.set("FAKE_CLI_STDOUT", "[+] TI Stats (last 14 days)\n");
    env.set("FAKE_CLI_STDERR", "[ingest] fetch failed\nError: no feed could be fetched and parsed (2 of 2 failed)\n");

    const auto result = run_cli_ingest(store_path().string());

    ASSERT_FALSE(result.has_value());
    // The message is only the child's final error line. The one cause keeps the exit code and both
    // full streams, and the newline that ends stdout leaves an empty line before "stderr:".
    EXPECT_EQ(result.error(), Error("Error: no feed could be fetched and parsed (2 of 2 failed)",
                                    {"exit code: 1\nstdout: [+] TI Stats (last 14 days)\n\nstderr: [ingest] fetch "
                                     "failed\nError: no feed could be fetched and parsed (2 of 2 failed)\n"}));
}

TEST_F(ChildRuns, EveryRunNamesAMissingConsoleProgramInOneWording)
{
    env.set("VORNA_TI_DB", store_path().string());
    env.set("VORNA_TI_CLI", "/no/such/vorna-ti");
    // Every runner, the STIX export included, must report an absolute VORNA_TI_CLI that does not
    // exist in this one wording, and no child is started.
    const std::string missing = "VORNA_TI_CLI points to missing file: /no/such/vorna-ti";
    const std::string store = store_path().string();
    struct Case {
        std::string name;
        std::function<std::string()> run;
    };
    const auto message = [](const auto& result) { return result ? std::string("(success)") : result.error().message; };
    const std::vector<Case> cases = {
        {"ingest", [&] { return message(run_cli_ingest(store)); }},
        {"enrichment", [&] { return message(run_enrich(store)); }},
        {"statistics", [&] { return message(run_cli_stats(14, false, store)); }},
        {"summary", [&] { return message(run_cli_summary(1, store)); }},
        {"techniques", [&] { return message(run_cli_techniques(1, store)); }},
        {"STIX export",
         [&] {
             auto connection = store::StoreConnection::open(store);
             AppState state(store_path(), std::move(*connection), {}, {});
             run_cli_export_stix(state, [](const std::filesystem::path&) {});
             const std::string prefix = "Export failed: ";
             // The export writes its failure into the status line. The "Export failed: " prefix is
             // stripped so its wording can be compared with the other runners.
             return state.status && state.status->rfind(prefix, 0) == 0 ? state.status->substr(prefix.size())
                                                                        : state.status.value_or("(none)");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), missing);
    }
    EXPECT_TRUE(recorded().empty());
}

TEST_F(ChildRuns, AProgramPathIsStartedOnceAsGiven)
{
    env.set("VORNA_TI_DB", store_path().string());
    const std::string program = "\\\\?\\vorna-ti-not-installed";
    env.set("VORNA_TI_CLI", program);
    const std::string folder = dir.path().string();

    EXPECT_EQ(testing::shown(run_enrich(store_path().string())),
              tl::unexpected("Spawn failed for '" + program + "': No such file or directory (cwd: " + folder + ")"));
    EXPECT_EQ(testing::shown(run_cli_techniques(1, store_path().string())),
              tl::unexpected("Failed to spawn '" + program + "': No such file or directory"));
    EXPECT_TRUE(recorded().empty());
}

TEST_F(ChildRuns, StixExportReportsIntoTheStatusLine)
{
    const std::string folder = dir.path().string();
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::string expected;
        std::string detail;
        bool folder_opened;
    };
    // On success the status names exports/iocs_stix.json under the store's folder, and the
    // callback gets that folder. An exit failure puts the exit code, both streams, the program and
    // the working folder into the detail. A missing store leaves no detail and opens nothing.
    const std::vector<Case> cases = {
        {"success", {}, "\u2714 STIX export completed to " + folder + "/exports/iocs_stix.json", "", true},
        {"exit 5",
         {{"FAKE_CLI_EXIT", "5"}, {"FAKE_CLI_STDOUT", "out"}, {"FAKE_CLI_STDERR", "bad\xff"}},
         "Export failed: bad" + REPLACEMENT,
         "exit code: 5\nstdout: out\nstderr: bad" + REPLACEMENT + "\ncli: " + FAKE_CLI.string() + " | cwd: " + folder,
         false},
        {"missing store",
         {{"VORNA_TI_DB", (dir / "gone.db").string()}},
         "VORNA_TI_DB='" + (dir / "gone.db").string() + "' does not exist.",
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv case_env;
        for (const auto& [name, value] : c.env) {
            case_env.set(name, value);
        }
        std::filesystem::remove(record_file());
        auto connection = store::StoreConnection::open(store_path().string());
        ASSERT_TRUE(connection.has_value());
        AppState state(store_path(), std::move(*connection), {}, {});
        std::vector<std::filesystem::path> opened;

        run_cli_export_stix(state, [&](const std::filesystem::path& path) { opened.push_back(path); });

        EXPECT_EQ(state.status, c.expected);
        EXPECT_EQ(state.status_detail, c.detail);
        EXPECT_EQ(state.status_success, c.folder_opened);
        // The callback is called only on success, with the store's folder.
        EXPECT_EQ(opened, c.folder_opened ? std::vector<std::filesystem::path>{dir.path()} : std::vector<std::filesystem::path>{});
        if (c.folder_opened) {
            ASSERT_EQ(recorded().size(), 1U);
            EXPECT_EQ(recorded()[0].args, (std::vector<std::string>{"--db=intel.db", "export-stix"}));
        }
    }
}

} // namespace
} // namespace vorna::ui
