// End-to-end runs of the built program: command line, start-up, error report and the store
// subcommands.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli/records.h"
#include "platform/time.h"
#include "platform/unicode_text.h"
#include "store/connection.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace vorna::testing {
namespace {

const std::string ITEM_URL = "https://example.org/posts/apt-report";

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

std::vector<std::string> entries_of(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

/// A sandbox with the default configuration and one stored item published `published`.
class StoreRun : public ::testing::Test {
protected:
    void SetUp() override { sandbox.write_default_config(); }

    std::string db_path() const { return (sandbox.work_dir() / "ti.db").string(); }

    void seed_item(const std::string& published)
    {
        auto connection = store::open_store_with_schema(db_path());
        ASSERT_TRUE(connection.has_value()) << connection.error().message;
        auto inserted = connection->exec(
            "INSERT INTO items(source, source_url, item_url, title, published_at, first_seen_at, content) VALUES "
            "('Example', 'https://example.org/feed', '" + ITEM_URL + "', 'APT report', '" + published + "', '" +
            published + "', 'body')");
        ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
    }

    CliSandbox sandbox;
};

TEST(CliEndToEnd, HelpListsEverySubcommandOnStandardOutput)
{
    CliSandbox sandbox;
    for (const std::vector<std::string>& words : {std::vector<std::string>{"--help"}, {"help"}}) {
        SCOPED_TRACE(joined(words));
        const auto run = sandbox.run(words);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        for (auto name : cli::SUBCOMMAND_NAMES) {
            EXPECT_NE(run.out.find("  " + std::string(name) + " "), std::string::npos) << name;
        }
    }
    EXPECT_TRUE(entries_of(sandbox.work_dir()).empty());
}

TEST(CliEndToEnd, VersionPrintsTheNameAndVersion)
{
    CliSandbox sandbox;
    const auto run = sandbox.run({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "vorna-ti v1.0.0\n");
    EXPECT_EQ(run.err, "");
}

TEST(CliEndToEnd, UsageErrorsExitTwoAndCreateNothing)
{
    struct Case {
        std::vector<std::string> words;
        std::string says;
    };
    const Case cases[] = {
        {{}, "Vorna Threat Intelligence"}, // no argument: the help, on standard error
        {{"--db", "x.db"}, "subcommand"},
        {{"bogus"}, "unrecognized subcommand 'bogus'"},
        {{"list-tags", "--item-url", "u", "--timeout", "5"}, "--timeout"},
        {{"list", "--limit", "0x10"}, "'0x10' is not a decimal integer"},
        {{"ingest", "--concurrency", "01025"}, "'01025' is not in the range 1 to 1024"}, // decimal, not octal
        {{"ingest-twitter", "--max-results", "0377"}, "0377"},
        {{"list", "--limit=-1"}, "-1"},
        {{"stats", "--days", "-3"}, "--days=-3"},
        {{"list", "--limit", "18446744073709551616"}, "18446744073709551616"},
        {{"--concurrency", "0", "ingest-yesterday-only"}, "'0' is not in the range 1 to 1024"},
        {{"ingest", "--concurrency", "0"}, "'0' is not in the range 1 to 1024"},
        {{"add-tag", "--item-url", "u", "--kind", "k"}, "--name"},
        {{"taxii-ingest"}, "--db-path"},
        {{"--db=", "ingest-yara", "--dir", "."}, "--db"},
        {{"--db", "", "list"}, "--db"},
        {{"taxii-ingest", "--db-path", ""}, "--db-path"},
        {{"ioc-add", "hxxp://evil[.]com/x", "", "5"}, "TYPE"},
        {{"retain", "a", "b", "c"}, "a b c"},
        // Usage errors the parser cannot see are still found before start-up.
        {{"ioc-add", "1.2.3.4"}, "ITEM_ID is required for ioc-add"},
        {{"ioc-add", "1.2.3.4", "auto", "1"}, "Unknown IOC type 'auto' (known types: "},
        {{"ioc-import", "list.txt"}, "ITEM_ID is required for ioc-import"},
        {{"backfill-tags", "--", "-3"}, "error: DAYS must be 0 or more, not -3"},
        // A window reaching before year 0 has no start date in the store's date arithmetic.
        {{"stats", "--days", "10000000"}, "error: --days must be at most "},
        {{"find-by-tag", "--name", "apt", "--days", "10000000"}, "not 10000000"},
        {{"auto-export", "--days", "9223372036854775807"}, "not 9223372036854775807"},
        {{"export-artifacts", "--kind", "sigma", "--days", "10000000"}, "error: --days must be at most "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        CliSandbox sandbox;
        sandbox.write_default_config();
        sandbox.write_work_file(".env", "URLHAUS_AUTH_KEY=from-dotenv\n");
        const auto run = sandbox.run(c.words, {{"VT_API_KEY", "from-environment"}});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(entries_of(sandbox.work_dir()), std::vector<std::string>{".env"});
        EXPECT_EQ(entries_of(sandbox.config_dir()).size(), 3u);  // no secrets file either
    }
}

TEST(CliEndToEnd, DotenvIsReadAfterTheCommandLine)
{
    // The store path of taxii-ingest falls back to the process environment only, so a value
    // that only .env gives does not count and nothing is opened.
    CliSandbox sandbox;
    sandbox.write_default_config();
    sandbox.write_work_file(".env", "VORNA_TI_DB=from-dotenv.db\n");
    const auto run = sandbox.run({"taxii-ingest"});
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(std::filesystem::exists(sandbox.work_dir() / "from-dotenv.db"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.work_dir() / "ti.db"));
}

TEST(CliEndToEnd, DotenvThatOthersMayWriteIsPassedOver)
{
    // A .env in a parent folder that anyone may write (as in a shared temporary folder) is
    // named and passed over: its key never reaches the secrets file.
    CliSandbox sandbox;
    sandbox.write_default_config();
    const auto planted = sandbox.root() / ".env";
    {
        std::ofstream(planted) << "VT_API_KEY=planted-key\n";
    }
    std::filesystem::permissions(planted, std::filesystem::perms::all);
    auto run = sandbox.run({"list-tags", "--item-url", "u"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "[!] Ignored " + planted.string() + ": writable by group or others\n");
    EXPECT_EQ(read_file(sandbox.config_dir() / "secrets.json").find("vt_api_key\": \""), std::string::npos);

    // Made private again, the same file is read.
    std::filesystem::permissions(planted, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    run = sandbox.run({"list-tags", "--item-url", "u"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(read_file(sandbox.config_dir() / "secrets.json").find("vt_api_key\": \""), std::string::npos);
}

TEST(CliEndToEnd, DotenvKeysReachTheSecretsFileProtected)
{
    CliSandbox sandbox;
    sandbox.write_default_config();
    sandbox.write_work_file(".env", "# keys\nVT_API_KEY=dotenv-vt-key-123\n");
    const auto run = sandbox.run({"list-tags", "--item-url", "u"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string secrets = read_file(sandbox.config_dir() / "secrets.json");
    EXPECT_NE(secrets.find("vt_api_key"), std::string::npos) << secrets;
    EXPECT_EQ(secrets.find("dotenv-vt-key-123"), std::string::npos) << secrets;
}

TEST(CliEndToEnd, AnUnreadableSecretsFileIsKeptBesideTheNewOne)
{
    CliSandbox sandbox;
    sandbox.write_default_config();
    const std::string truncated = "{\n  \"vt_api_key\": \"VlRLUAF3c2Vj";
    const auto file = sandbox.write_config("secrets.json", truncated);
    const auto run = sandbox.run({"list-tags", "--item-url", "u"}, {{"URLHAUS_AUTH_KEY", "uh-key-4242"}});
    EXPECT_EQ(run.status, 0) << run.err;
    std::smatch kept;
    const std::regex line("\\[secrets\\] (.*) could not be read; it is kept beside as "
                          "(secrets\\.json\\.unreadable-[0-9]{8}T[0-9]{6}Z)\n");
    ASSERT_TRUE(std::regex_match(run.err, kept, line)) << run.err;
    EXPECT_EQ(kept[1], file.string());
    EXPECT_EQ(read_file(sandbox.config_dir() / kept[2].str()), truncated);
    const std::string fresh = read_file(file);
    EXPECT_NE(fresh.find("\"urlhaus_api_key\": \""), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("uh-key-4242"), std::string::npos) << fresh;
}

TEST(CliEndToEnd, AKeyThatCannotBeStoredIsNamedAndTheRunGoesOn)
{
    // Root may write anywhere, so the file is kept out of reach by what stands in its way: a
    // config "folder" that is a file, or a per-user key folder that is a file.
    struct Case {
        const char* name;
        bool config_is_file;
        bool key_folder_is_file;
        const char* reason_start; ///< after "{file}: "
    };
    const Case cases[] = {
        {"no folder for the file", true, false, "cannot write "},
        {"no key to seal it with", false, true, "CryptProtectData failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliSandbox sandbox;
        sandbox.write_default_config();
        if (c.config_is_file) {
            // The run finds its configuration in the working folder instead.
            for (const auto& name : entries_of(sandbox.config_dir())) {
                std::filesystem::rename(sandbox.config_dir() / name, sandbox.work_dir() / name);
            }
            std::filesystem::remove(sandbox.config_dir());
            std::ofstream(sandbox.config_dir()) << "not a folder\n";
        }
        std::map<std::string, std::string> env = {{"VT_API_KEY", "vt-key-77"}};
        if (c.key_folder_is_file) {
            env["XDG_CONFIG_HOME"] = sandbox.write_work_file("not-a-folder", "x").string();
        }
        const auto run = sandbox.run({"list-tags", "--item-url", "u"}, env);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string file = (sandbox.config_dir() / "secrets.json").string();
        const std::string start = "[!] VT_API_KEY not stored in " + file + ": " + c.reason_start;
        EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.find("vt-key-77"), std::string::npos) << run.err;
        if (c.config_is_file) {
            EXPECT_EQ(run.err, start + file + ": Not a directory\n");
        }
    }
}

TEST(CliEndToEnd, StartUpFailuresGiveTheErrorReport)
{
    struct Case {
        std::string name;
        bool feeds;
        bool attack_map;
        std::string attack_map_text;
        std::string expected_start;
    };
    const Case cases[] = {
        {"missing attack map", true, false, "",
         "Error: failed to read attack map yaml at 'attack_map.yaml'\n\nCaused by:\n    No such file or directory\n"},
        {"malformed attack map", true, true, "technique_id: [",
         "Error: failed to parse attack_map.yaml\n\nCaused by:\n    "},
        {"missing feed list", false, true, "- technique_id: T1\n  technique_name: n\n  phrases: []\n",
         "Error: cannot read feeds.yaml: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliSandbox sandbox;
        sandbox.write_config("sources.yaml", "meta: {}\n");
        if (c.feeds) {
            sandbox.write_config("feeds.yaml", "feeds: []\n");
        }
        if (c.attack_map) {
            sandbox.write_config("attack_map.yaml", c.attack_map_text);
        }
        const auto run = sandbox.run({"list-tags", "--item-url", "u"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        ASSERT_TRUE(run.err.starts_with(c.expected_start)) << run.err;
        EXPECT_TRUE(run.err.ends_with("\n"));
        // One cause line at most, indented by four blanks; nothing after it.
        EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 4);
        // The store is made before the configuration is read.
        EXPECT_TRUE(std::filesystem::exists(sandbox.work_dir() / "ti.db"));
    }
}

TEST(CliEndToEnd, ConfigFolderFeedListWinsOverTheOption)
{
    CliSandbox sandbox;
    sandbox.write_default_config();
    // --feeds names a file that does not exist; the config folder's list is taken instead.
    auto run = sandbox.run({"--feeds", "missing.yaml", "list-tags", "--item-url", "u"});
    EXPECT_EQ(run.status, 0) << run.err;

    std::filesystem::remove(sandbox.config_dir() / "feeds.yaml");
    run = sandbox.run({"--feeds", "missing.yaml", "list-tags", "--item-url", "u"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: cannot read missing.yaml: No such file or directory\n");

    sandbox.write_work_file("mine.yaml", "feeds:\n  - https://a.example/feed\n");
    run = sandbox.run({"--feeds", "mine.yaml", "list-tags", "--item-url", "u"});
    EXPECT_EQ(run.status, 0) << run.err;

    sandbox.write_work_file("broken.yaml", "feeds: {a: 1}\n");
    run = sandbox.run({"--feeds", "broken.yaml", "list-tags", "--item-url", "u"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("Error: failed to parse broken.yaml\n\nCaused by:\n    ")) << run.err;

    // The config folder's list is named by its full path, since the user did not name it.
    sandbox.write_config("feeds.yaml", "feeds: [\n");
    run = sandbox.run({"list-tags", "--item-url", "u"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("Error: failed to parse " + (sandbox.config_dir() / "feeds.yaml").string() +
                                    "\n\nCaused by:\n    "))
        << run.err;
}

/// ASCII text as UTF-16 with its byte-order mark, as Windows editors save "Unicode".
std::string marked_utf16(const std::string& ascii, bool big_endian)
{
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        bytes += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

TEST(CliEndToEnd, FeedListsReadAlikeWhereverTheyAreNamed)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::string reason; ///< empty when the list reads
    };
    const std::string list = "feeds: []\n";
    const Case cases[] = {
        {"UTF-16 little-endian", marked_utf16(list, false), ""},
        {"UTF-16 big-endian", marked_utf16(list, true), ""},
        {"UTF-8 with its mark", std::string(text::UTF8_BYTE_ORDER_MARK) + list, ""},
        {"UTF-16 with a lone surrogate", marked_utf16("feeds: []", false) + std::string("\x00\xDC", 2),
         "stream did not contain valid UTF-16"},
        {"Latin-1", "feeds: [caf\xe9]\n", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliSandbox sandbox;
        sandbox.write_default_config();
        const auto expect = [&](const RunResult& run, const std::string& shown_name) {
            if (c.reason.empty()) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.err.find("Error:"), std::string::npos) << run.err;
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, "Error: cannot read " + shown_name + ": " + c.reason + "\n");
            }
        };
        sandbox.write_work_file("list.yaml", c.bytes);
        {
            SCOPED_TRACE("ingest --feeds");
            expect(sandbox.run({"ingest", "--feeds", "list.yaml"}), "list.yaml");
        }
        const auto in_config = sandbox.write_config("feeds.yaml", c.bytes);
        {
            SCOPED_TRACE("config folder");
            expect(sandbox.run({"list-tags", "--item-url", "u"}), in_config.string());
        }
        std::filesystem::remove(in_config);
        {
            SCOPED_TRACE("leading --feeds");
            expect(sandbox.run({"--feeds", "list.yaml", "list-tags", "--item-url", "u"}), "list.yaml");
        }
    }
}

TEST(CliEndToEnd, ConfigurationFilesWithAByteOrderMarkRead)
{
    CliSandbox sandbox;
    sandbox.write_default_config();
    for (const std::string name : {"feeds.yaml", "sources.yaml", "attack_map.yaml"}) {
        sandbox.write_config(name, std::string(text::UTF8_BYTE_ORDER_MARK) + read_file(sandbox.config_dir() / name));
    }
    sandbox.write_work_file(".env", std::string(text::UTF8_BYTE_ORDER_MARK) + "VT_API_KEY=dotenv-vt-key-123\n");
    auto run = sandbox.run({"list-tags", "--item-url", "u"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(read_file(sandbox.config_dir() / "secrets.json").find("vt_api_key\": \""), std::string::npos);

    // A .env that is not UTF-8 is named, not set byte for byte.
    std::filesystem::remove(sandbox.config_dir() / "secrets.json");
    sandbox.write_work_file(".env", "# caf\xe9\nVT_API_KEY=dotenv-vt-key-123\n");
    run = sandbox.run({"list-tags", "--item-url", "u"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto path = std::filesystem::canonical(sandbox.work_dir()) / ".env";
    EXPECT_EQ(run.err, "[!] Ignored " + path.string() + ": stream did not contain valid UTF-8\n");
    EXPECT_EQ(read_file(sandbox.config_dir() / "secrets.json").find("vt_api_key\": \""), std::string::npos);
}

TEST(CliEndToEnd, FilesThatCannotBeReadNameThemselvesAndPipesAreRefused)
{
    struct Case {
        std::string name;
        std::vector<std::string> words;
        std::string error;
    };
    // Every "fifo" is a named pipe that nobody writes or reads: opened the usual way, each
    // of these runs would wait for ever.
    const Case cases[] = {
        {"start-up feed list",
         {"--feeds", "nope.yaml", "list-tags", "--item-url", "u"},
         "Error: cannot read nope.yaml: No such file or directory\n"},
        {"start-up feed list, a pipe",
         {"--feeds", "fifo", "list-tags", "--item-url", "u"},
         "Error: cannot read fifo: not a regular file\n"},
        {"feed list of ingest",
         {"ingest", "--feeds", "nope.yaml"},
         "Error: cannot read nope.yaml: No such file or directory\n"},
        {"feed list of ingest, a pipe", {"ingest", "--feeds", "fifo"}, "Error: cannot read fifo: not a regular file\n"},
        {"twitter settings",
         {"ingest-twitter", "--twitter", "none.yaml", "--bearer", "x"},
         "Error: cannot read none.yaml: No such file or directory\n"},
        {"indicator list",
         {"ioc-import", "missing.txt", "1"},
         "Error: cannot read missing.txt: No such file or directory\n"},
        {"indicator list, a pipe", {"ioc-import", "fifo", "1"}, "Error: cannot read fifo: not a regular file\n"},
        {"export to a pipe",
         {"export", "--out", "fifo"},
         "Error: cannot write fifo: a named pipe that no process reads\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliSandbox sandbox;
        sandbox.write_default_config();
        if (c.words.front() == "--feeds") {
            std::filesystem::remove(sandbox.config_dir() / "feeds.yaml");
        }
        const auto fifo = sandbox.work_dir() / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto connection = store::open_store_with_schema((sandbox.work_dir() / "ti.db").string());
        ASSERT_TRUE(connection.has_value()) << connection.error().message;
        ASSERT_TRUE(connection->exec("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'u', 'i')"));
        const auto run = sandbox.run(c.words);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.error);
    }
}

TEST(CliEndToEnd, SourcesFilesOfFeedRunsAreReportedAsTheLeadingOneIs)
{
    CliSandbox sandbox;
    sandbox.write_default_config();
    sandbox.write_work_file("empty.yaml", "feeds: []\n");
    sandbox.write_work_file("broken.yaml", "meta: [\n");
    ASSERT_EQ(::mkfifo((sandbox.work_dir() / "fifo").c_str(), 0600), 0);
    const std::string none_read = "[sources] no sources.yaml found or all failed to parse; using empty meta\n";

    // The leading option's search, which reports the file and goes on to the config folder.
    const auto leading = sandbox.run({"--sources", "broken.yaml", "list-tags", "--item-url", "u"});
    EXPECT_EQ(leading.status, 0) << leading.err;
    ASSERT_TRUE(leading.err.starts_with("[sources] parse error in broken.yaml: ")) << leading.err;
    const std::string broken_line = leading.err.substr(0, leading.err.find('\n') + 1);
    const auto piped = sandbox.run({"--sources", "fifo", "list-tags", "--item-url", "u"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "[sources] parse error in fifo: not a regular file\n");

    struct Case {
        std::vector<std::string> words;
        std::string reported;
    };
    const Case cases[] = {
        {{"ingest", "--feeds", "empty.yaml", "--sources", "broken.yaml"}, broken_line + none_read},
        {{"ingest", "--feeds", "empty.yaml", "--sources", "missing.yaml"}, none_read},
        {{"ingest", "--feeds", "empty.yaml", "--sources", "fifo"},
         "[sources] parse error in fifo: not a regular file\n" + none_read},
        {{"auto-export", "--feeds", "empty.yaml", "--sources", "broken.yaml"}, broken_line + none_read},
        {{"auto-export", "--feeds", "empty.yaml", "--sources", "missing.yaml"}, none_read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const auto run = sandbox.run(c.words);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(c.reported), std::string::npos) << run.err;
    }
}

TEST(CliEndToEnd, DotenvNamesItsFirstBadLine)
{
    struct Case {
        std::string text;
        std::string line;
    };
    // The key below the bad line is left unread, as before, but no longer silently.
    const Case cases[] = {
        {"A_B-C=1\nVORNA_TAXII_API_KEY=k\n", "1"},
        {"# keys\n\nVT_API_KEY=v\nquote=\"open\nURLHAUS_AUTH_KEY=u\n", "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CliSandbox sandbox;
        sandbox.write_default_config();
        sandbox.write_work_file(".env", c.text);
        const auto run = sandbox.run({"list-tags", "--item-url", "u"});
        EXPECT_EQ(run.status, 0) << run.err;
        const auto path = std::filesystem::canonical(sandbox.work_dir()) / ".env";
        EXPECT_EQ(run.err,
                  "[!] " + path.string() + ":" + c.line + " does not parse; it and the lines after it are ignored\n");
        EXPECT_EQ(read_file(sandbox.config_dir() / "secrets.json").find("urlhaus_api_key\": \""), std::string::npos);
    }
}

TEST_F(StoreRun, AFailedWriteToStandardOutputEndsTheRunWithOne)
{
    seed_item("2025-01-01T00:00:00+00:00");
    const std::vector<std::string> commands[] = {
        {"list"}, {"stats"}, {"list-tags", "--item-url", ITEM_URL}, {"--help"}, {"--version"}};
    for (const auto& words : commands) {
        SCOPED_TRACE(joined(words));
        const auto run = sandbox.run_with_stdout("/dev/full", words);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Error: cannot write standard output: No space left on device\n");
    }
    // The same report reaches a file that takes it whole.
    const auto report = sandbox.work_dir() / "stats.txt";
    const auto run = sandbox.run_with_stdout(report, {"stats"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::ifstream written(report);
    std::string first_line;
    std::getline(written, first_line);
    EXPECT_EQ(first_line, "[+] TI Stats (last 14 days, by ingestion time)");
}

TEST_F(StoreRun, TagsAreAddedListedAndFound)
{
    const std::string published = format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(now_utc()));
    seed_item(published);

    auto run = sandbox.run({"add-tag", "--item-url", ITEM_URL, "--name", "apt29", "--kind", "actor"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[+] Tagged item with apt29 (actor)\n");
    EXPECT_EQ(run.err, "");

    // A second tag with the default kind; a repeated tag stays linked once.
    run = sandbox.run({"add-tag", "--item-url", ITEM_URL, "--name", "phishing"});
    EXPECT_EQ(run.out, "[+] Tagged item with phishing (custom)\n");
    run = sandbox.run({"add-tag", "--item-url", ITEM_URL, "--name", "apt29", "--kind", "other"});
    EXPECT_EQ(run.out, "[+] Tagged item with apt29 (other)\n");

    run = sandbox.run({"list-tags", "--item-url", ITEM_URL});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Tags for " + ITEM_URL + "\n - apt29 (actor)\n - phishing (custom)\n");

    run = sandbox.run({"find-by-tag", "--name", "apt29"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[+] Items tagged 'apt29':\n - [Example] APT report  (" + published + ")\n   " + ITEM_URL + "\n");

    run = sandbox.run({"add-tag", "--item-url", "https://example.org/nothing", "--name", "x"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: no item with URL https://example.org/nothing\n");
    // A URL's password stays out of the line, as everywhere the program prints a URL.
    run = sandbox.run({"add-tag", "--item-url", "https://reader:Secret9@example.org/nothing", "--name", "x"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: no item with URL https://***@example.org/nothing\n");
}

TEST_F(StoreRun, ArtifactsAreAddedListedAndExported)
{
    seed_item(format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(now_utc())));
    sandbox.write_work_file("rule.yml", "title: Suspicious\n");

    auto run = sandbox.run({"add-artifact", "--item-url", ITEM_URL, "--kind", "sigma", "--file", "rule.yml"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[+] Artifact added: kind=sigma, name=''\n");

    run = sandbox.run({"add-artifact", "--item-url", ITEM_URL, "--kind", "kql", "--name", "q1", "--content=-x"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[+] Artifact added: kind=kql, name='q1'\n");

    run = sandbox.run({"add-artifact", "--item-url", ITEM_URL, "--kind", "kql", "--content", "  "});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: artifact content is empty; provide --file or --content\n");

    run = sandbox.run({"list-artifacts", "--item-url", ITEM_URL});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Artifacts for " + ITEM_URL + "\n - kql: q1 (2 bytes)\n - sigma: sigma (18 bytes)\n");

    run = sandbox.run({"export-artifacts", "--kind", "sigma", "--out", "sigma.ndjson"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[+] Exported sigma artifacts to sigma.ndjson\n");
    const std::string exported = read_file(sandbox.work_dir() / "sigma.ndjson");
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 1);
    EXPECT_NE(exported.find("\"item_url\":\"" + ITEM_URL + "\""), std::string::npos) << exported;

    run = sandbox.run({"export-artifacts", "--kind", "sigma", "--out", "no/such/folder/x.ndjson"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
}

TEST_F(StoreRun, UpdateTechniquesCountsNewLinksOnly)
{
    seed_item(format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(now_utc())));
    auto connection = store::open_store_with_schema(db_path());
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(connection->exec("UPDATE items SET content = 'A Phishing Email reached staff.'").has_value());

    auto run = sandbox.run({"update-techniques", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Inserted 1 techniques\n");
    run = sandbox.run({"update-techniques", "1"});
    EXPECT_EQ(run.out, "Inserted 0 techniques\n");
    run = sandbox.run({"update-techniques", "999"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Inserted 0 techniques\n");
}

TEST_F(StoreRun, EchoedCommandLineTextHasItsControlCharactersWrittenOut)
{
    seed_item(format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(now_utc())));
    // A window title escape: printed raw, it would retitle the terminal.
    const std::string title = "\x01\x1b]0;X\x07";
    const std::string shown = "\\x01\\x1b]0;X\\x07";
    std::filesystem::create_directory(sandbox.work_dir() / ("rules" + title));
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string printed; ///< on standard output, or on standard error for a refusal
    };
    const Case cases[] = {
        {{"add-tag", "--item-url", ITEM_URL, "--name", title, "--kind", "k" + title},
         0,
         "[+] Tagged item with " + shown + " (k" + shown + ")\n"},
        {{"find-by-tag", "--name", title}, 0, "[+] Items tagged '" + shown + "':"},
        {{"add-artifact", "--item-url", ITEM_URL, "--kind", title, "--name", title, "--content", "x"},
         0,
         "[+] Artifact added: kind=" + shown + ", name='" + shown + "'\n"},
        {{"export", "--out", "items" + title + ".csv"}, 0, "[+] Exported to items" + shown + ".csv\n"},
        {{"export-iocs", "--out", "iocs" + title + ".csv"}, 0, "[+] Exported IOCs to iocs" + shown + ".csv\n"},
        {{"export-iocs-csv", "--out", "all" + title + ".csv"}, 0, "[+] Exported IOC CSV: all" + shown + ".csv\n"},
        {{"ingest-yara", "--dir", "rules" + title}, 0, "rules" + shown},
        {{"list-tags", "--item-url", "u" + title}, 0, "Tags for u" + shown + "\n"},
        {{"bogus" + title}, 2, "bogus" + shown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.front());
        const auto run = sandbox.run(c.words);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string& printed = c.status == 0 ? run.out : run.err;
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        for (const auto* stream : {&run.out, &run.err}) {
            EXPECT_EQ(stream->find_first_of("\x01\x07\x1b"), std::string::npos) << *stream;
        }
    }
}

TEST_F(StoreRun, RetainIsSilentAndResetRecreatesTheSchema)
{
    seed_item("2000-01-01T00:00:00+00:00");

    auto run = sandbox.run({"retain"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    seed_item(format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(now_utc())));
    run = sandbox.run({"add-tag", "--item-url", ITEM_URL, "--name", "apt29"});
    ASSERT_EQ(run.status, 0) << run.err;

    run = sandbox.run({"reset-db"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[+] Database reset (all data removed).\n");
    EXPECT_EQ(run.err, "");

    run = sandbox.run({"list-tags", "--item-url", ITEM_URL});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Tags for " + ITEM_URL + "\n");
}

} // namespace
} // namespace vorna::testing
