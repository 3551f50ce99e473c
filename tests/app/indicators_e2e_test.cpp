// End-to-end runs of the indicator, rule and tagging subcommands through the built program.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/time.h"
#include "store/connection.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace vorna::testing {
namespace {

// Put in front of list and rule files to check that readers drop it before parsing and before
// storing content.
const std::string BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Each test gets a fresh sandbox with the default config. It reaches the program only through
// sandbox.run, plus direct queries on the store file that the program leaves in the working
// folder.
class IndicatorRun : public ::testing::Test {
protected:
    void SetUp() override { sandbox.write_default_config(); }

    // The store file the program writes; tests open it themselves to seed rows and check results.
    std::string db_path() const { return (sandbox.work_dir() / "ti.db").string(); }

    // Opens the store with its schema. A failed open becomes an exception, so the test aborts
    // instead of querying a database that is not there.
    store::StoreConnection connect()
    {
        auto connection = store::open_store_with_schema(db_path());
        if (!connection) {
            throw std::runtime_error(connection.error().message);
        }
        return std::move(*connection);
    }

    /// Stores one article published now and gives its id.
    std::int64_t seed_item(const std::string& content)
    {
        // The time is cut to whole seconds, so published_at and first_seen_at get the same RFC
        // 3339 text.
        const std::string now = format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(now_utc()));
        auto connection = connect();
        SQLite::Statement insert(connection.db(),
                                 "INSERT INTO items(source, source_url, item_url, title, published_at, first_seen_at, "
                                 "content) VALUES ('Example', 'https://example.org/feed', ?1, 'Report', ?2, ?2, ?3)");
        // The counter makes each item_url distinct: the first seed gets posts/1 and the second
        // posts/2, so several seeds in one test never share a URL.
        insert.bind(1, "https://example.org/posts/" + std::to_string(++m_items));
        insert.bind(2, now);
        insert.bind(3, content);
        insert.exec();
        // Read on the same connection that ran the insert, since the last inserted row id belongs
        // to that connection.
        return connection.last_insert_rowid();
    }

    // Returns the first column of the first row as an integer. The query must yield at least one
    // row, as a COUNT(*) query does.
    std::int64_t count(const std::string& sql)
    {
        auto connection = connect();
        SQLite::Statement query(connection.db(), sql);
        query.executeStep();
        return query.getColumn(0).getInt64();
    }

    CliSandbox sandbox;

private:
    // Number of items this fixture has seeded so far; it only feeds the URL suffix.
    int m_items = 0;
};

TEST_F(IndicatorRun, UpdateTechniquesReadsTheWorkingFolderMapFirst)
{
    const auto id = seed_item("A Phishing Email reached staff.");
    sandbox.write_work_file("attack_map.yaml",
                            "- technique_id: T9999\n  technique_name: Local Rule\n  phrases: [reached-staff]\n");
    const auto run = sandbox.run({"update-techniques", std::to_string(id)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Inserted 1 techniques\n");
    // T9999 can only come from the working-folder file; the zero count for T1566 checks that no
    // other mapping added that technique to the same text.
    EXPECT_EQ(count("SELECT COUNT(*) FROM item_techniques WHERE technique_id='T9999'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item_techniques WHERE technique_id='T1566'"), 0);

    // A mapping that repeats a key fails the YAML parse, and the run ends with status 1 and names
    // the file.
    sandbox.write_work_file("attack_map.yaml", "- technique_id: T1\n  technique_id: T2\n");
    const auto broken = sandbox.run({"update-techniques", std::to_string(id)});
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.err.starts_with("Error: failed to parse attack_map.yaml\n")) << broken.err;
}

TEST_F(IndicatorRun, IocAddAndImport)
{
    const auto id = seed_item("body");
    // With only a value given, the argument check fails before the store is touched: status 2, and
    // the zero count shows nothing was written.
    auto run = sandbox.run({"ioc-add", "1.2.3.4"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ITEM_ID is required for ioc-add\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 0);

    // An item id written in the place of TYPE leaves ITEM_ID missing.
    run = sandbox.run({"ioc-add", "203.0.113.6", std::to_string(id)});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ITEM_ID is required for ioc-add\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 0);

    // A defanged URL is accepted; the insert report goes to standard error and standard output
    // stays empty.
    run = sandbox.run({"ioc-add", "hxxp://evil[.]example[/]gate", "url", std::to_string(id)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Inserted 1 IOC(s) for item_id=" + std::to_string(id) + "\n");
    // Adding the same value and type again reports 0 inserted, so a duplicate is ignored rather
    // than failing the run.
    run = sandbox.run({"ioc-add", "hxxp://evil[.]example[/]gate", "url", std::to_string(id)});
    EXPECT_EQ(run.err, "Inserted 0 IOC(s) for item_id=" + std::to_string(id) + "\n");

    // An unknown type is a usage error with status 2, and the message lists the accepted types.
    run = sandbox.run({"ioc-add", "deadbeef", "no-type", std::to_string(id)});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "Unknown IOC type 'no-type' (known types: domain, ip, url, md5, sha1, sha256, email, cve)\n");
    // The value stands as given under its type; it is never joined to the type as a line.
    run = sandbox.run({"ioc-add", "http://c.example/x,y", "url", std::to_string(id)});
    EXPECT_EQ(run.err, "Inserted 1 IOC(s) for item_id=" + std::to_string(id) + "\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE type = 'url' AND value = 'http://c.example/x,y'"), 1);
    // A bare host is not a url, so nothing is stored: the value is named on its own line, then the
    // run ends with status 1.
    run = sandbox.run({"ioc-add", "c.example", "url", std::to_string(id)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "'c.example' is not a valid url\nError: No valid IOC found in input.\n");

    // The list has CRLF line ends, a # comment line, an untyped defanged domain and a typed line;
    // the comment is skipped and the two indicator lines are stored.
    sandbox.write_work_file("list.txt", "# seen today\r\nbad[.]example\r\n10.1.2.3,ip\r\n");
    run = sandbox.run({"ioc-import", "list.txt"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ITEM_ID is required for ioc-import\n");
    run = sandbox.run({"ioc-import", "list.txt", std::to_string(id)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Inserted 2 IOC(s) from list.txt for item_id=" + std::to_string(id) + "\n");

    // An unknown item id fails the import with status 1.
    run = sandbox.run({"ioc-import", "list.txt", "424242"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: no item with id 424242\n");
    // A missing list file also fails with status 1. The total of four is the two ioc-add values
    // plus the two imported lines, so neither failed import added rows.
    run = sandbox.run({"ioc-import", "missing.txt", std::to_string(id)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 4);
}

TEST_F(IndicatorRun, IocRunsThatStoreNothingSayWhyAndEndWithOne)
{
    const auto id = std::to_string(seed_item("body"));
    // Both typed lines in bad.txt fail their type check, so that file yields nothing. In mixed.txt
    // the md5 line fails, while the two ip lines pass, one of them typed in upper case.
    sandbox.write_work_file("bad.txt", "# typed lines are checked like ioc-add values\n8.8.8.8,md5\nhello,sha256\n");
    sandbox.write_work_file("mixed.txt", "8.8.8.8,md5\n2001:db8::2,ip\n203.0.113.9,IP\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Runs that store nothing end with status 1 and say why. The ip cases accept an IPv6 address
    // and an IPv4-mapped one, and reject an address with a second "::".
    const Case cases[] = {
        {{"ioc-add", "nonsense", "ip", id}, 1, "'nonsense' is not a valid ip\nError: No valid IOC found in input.\n"},
        {{"ioc-add", "8.8.8.8", "md5", id}, 1, "'8.8.8.8' is not a valid md5\nError: No valid IOC found in input.\n"},
        {{"ioc-add", "1.2.3.4", "ip", "999"}, 1, "Error: no item with id 999\n"},
        {{"ioc-import", "bad.txt", id}, 1, "Error: No valid IOCs found in file bad.txt\n"},
        {{"ioc-add", "2001:db8::1", "ip", id}, 0, "Inserted 1 IOC(s) for item_id=" + id + "\n"},
        {{"ioc-add", "::ffff:192.0.2.1", "ip", id}, 0, "Inserted 1 IOC(s) for item_id=" + id + "\n"},
        {{"ioc-add", "2001:db8::1::2", "ip", id},
         1,
         "'2001:db8::1::2' is not a valid ip\nError: No valid IOC found in input.\n"},
        {{"ioc-import", "mixed.txt", id}, 0, "Inserted 2 IOC(s) from mixed.txt for item_id=" + id + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto run = sandbox.run(c.args);
        EXPECT_EQ(run.status, c.status);
        // Every case, passing or failing, leaves standard output empty.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // No value rejected as md5 or sha256 was stored, and all four accepted ip values are present.
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE type <> 'ip'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE value IN ('2001:db8::1', '::ffff:192.0.2.1', '2001:db8::2', "
                    "'203.0.113.9')"),
              4);
}

TEST_F(IndicatorRun, IndicatorListsWithAByteOrderMarkKeepTheirFirstLine)
{
    // As Windows editors and spreadsheets' "CSV UTF-8" save a list.
    const auto id = std::to_string(seed_item("body"));
    // The mark sits right before the first address; both addresses arriving below shows it was
    // dropped rather than glued to the first line.
    sandbox.write_work_file("marked.txt", BYTE_ORDER_MARK + "198.51.100.204\r\n198.51.100.205\r\n");
    // With the mark in front, the typed line still parses its type, and the defanged domain is
    // stored in its plain form.
    sandbox.write_work_file("typed.txt", BYTE_ORDER_MARK + "evil[.]example,domain\n");
    auto run = sandbox.run({"ioc-import", "marked.txt", id});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Inserted 2 IOC(s) from marked.txt for item_id=" + id + "\n");
    run = sandbox.run({"ioc-import", "typed.txt", id});
    EXPECT_EQ(run.err, "Inserted 1 IOC(s) from typed.txt for item_id=" + id + "\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE value IN ('198.51.100.204', '198.51.100.205', 'evil.example')"),
              3);
    // Three rows in all, so the mark produced no extra row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 3);
}

TEST_F(IndicatorRun, RuleFilesWithAByteOrderMarkAreStoredWithoutIt)
{
    struct Case {
        std::string subcommand;
        std::string file_name;
        std::string text;
        std::string name;
    };
    // The stored name is the rule title for Sigma, the rule name for YARA and the file name for
    // other kinds.
    const Case cases[] = {
        {"ingest-sigma", "rule.yml", "title: Beacon\ndetection: {dst: 198.51.100.7}\n", "Beacon"},
        {"ingest-yara", "rule.yar", "rule Beacon {\n  strings: $a = \"198.51.100.8\"\n  condition: $a\n}\n", "Beacon"},
        {"ingest-other", "rule.rules", "198.51.100.9 alert tcp any any -> any any\n", "rule.rules"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subcommand);
        // The same rule saved with and without the mark is one rule.
        sandbox.write_work_file(c.subcommand + "/marked/" + c.file_name, BYTE_ORDER_MARK + c.text);
        sandbox.write_work_file(c.subcommand + "/plain/" + c.file_name, c.text);
        std::vector<std::string> args = {c.subcommand, "--dir", c.subcommand};
        if (c.subcommand == "ingest-other") {
            // Only ingest-other is told the rule kind with --kind; the sigma and yara subcommands
            // run without it.
            args.insert(args.end(), {"--kind", "snort"});
        }
        const auto run = sandbox.run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with("[+] Ingested 1 ")) << run.out;
        auto connection = connect();
        // The newest artifact is the one just stored, and its content must equal the text without
        // the mark.
        SQLite::Statement query(connection.db(), "SELECT name, content FROM artifacts ORDER BY id DESC LIMIT 1");
        ASSERT_TRUE(query.executeStep());
        EXPECT_EQ(query.getColumn(0).getString(), c.name);
        EXPECT_EQ(query.getColumn(1).getString(), c.text);
    }

    // Each of the three rules holds one address, giving three ip indicators.
    const auto run = sandbox.run({"extract-iocs-from-rules"});
    EXPECT_EQ(run.out, "[+] Extracted 3 IOCs from rules\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE type = 'ip'"), 3);

    // A marked file handed to add-artifact is stored as the folder import stores it.
    const auto item_id = seed_item("Report");
    // add-artifact finds its item by URL, so the seeded item's URL is read back from the store.
    std::string item_url;
    {
        auto connection = connect();
        SQLite::Statement url(connection.db(), "SELECT item_url FROM items WHERE id = ?1");
        url.bind(1, item_id);
        ASSERT_TRUE(url.executeStep());
        item_url = url.getColumn(0).getString();
    }
    const auto added = sandbox.run(
        {"add-artifact", "--item-url", item_url, "--kind", "sigma", "--file", "ingest-sigma/marked/rule.yml"});
    EXPECT_EQ(added.status, 0) << added.err;
    // One distinct sigma content shows the marked file was stored without its mark, as the folder
    // import stores it; the next count shows it was attached to the new item.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT content) FROM artifacts WHERE kind = 'sigma'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artifacts WHERE kind = 'sigma' AND item_id = " + std::to_string(item_id)), 1);
}

TEST_F(IndicatorRun, RuleImportAndMining)
{
    sandbox.write_work_file("rules/a.yml", "title: Beacon to bad host\ndetection: {dst: c2.bad.example}\n");
    // A 32-character hex string, mined later as an md5.
    sandbox.write_work_file("rules/deep/b.yaml", "title: Second\nhash: " + std::string(32, 'e') + "\n");
    // A lone 0xE9 byte is not valid UTF-8. This file is reported on standard error with a line
    // starting "[!] " and skipped, so two rules are ingested, the nested folder included.
    sandbox.write_work_file("rules/deep/latin1.yml", "title: caf\xe9\n");
    auto run = sandbox.run({"ingest-sigma", "--dir", "rules"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[+] Ingested 2 SIGMA rules from rules\n");
    EXPECT_TRUE(run.err.starts_with("[!] ")) << run.err;

    // A missing folder fails the run with status 1 and prints nothing on standard output.
    run = sandbox.run({"ingest-sigma", "--dir", "missing"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: failed to read rule folder 'missing'\n")) << run.err;

    run = sandbox.run({"extract-iocs-from-rules"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The two indicators are the host in a.yml and the hash in b.yaml.
    EXPECT_EQ(run.out, "[+] Extracted 2 IOCs from rules\n");
    // A second mining run extracts 0, so indicators already taken from these rules are not counted
    // again.
    run = sandbox.run({"extract-iocs-from-rules"});
    EXPECT_EQ(run.out, "[+] Extracted 0 IOCs from rules\n");
}

TEST_F(IndicatorRun, RuleMiningFindsIndicatorsWrittenAgainstHanText)
{
    // Indicators sit directly against Han characters with no spaces between them; the last line
    // instead glues one address between Latin letters.
    sandbox.write_work_file("rules/glued.yml", "title: 下载器回连\n"
                                               "description: 样本从203.0.113.9下载载荷，"
                                               "访问evil.example.com下载模块，"
                                               "链接http://evil.example/a下载。\n"
                                               "detection:\n"
                                               "  hash: 其MD5为44d88612fea8a8f36de82e1278abb02a。\n"
                                               "  mail: 邮件bad@evil.example。\n"
                                               "  cve: 漏洞CVE-2024-3400已被利用\n"
                                               "  latin: abc203.0.113.15def\n");
    auto run = sandbox.run({"ingest-sigma", "--dir", "rules"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = sandbox.run({"extract-iocs-from-rules"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Seven, not eight: the address with Latin letters on both sides is not extracted, while those
    // bounded by Han text are.
    EXPECT_EQ(run.out, "[+] Extracted 7 IOCs from rules\n");

    auto connection = connect();
    // Sorting by type and then value gives a fixed order to compare against.
    SQLite::Statement query(connection.db(), "SELECT type, value FROM iocs ORDER BY type, value");
    std::vector<std::string> rows;
    while (query.executeStep()) {
        rows.push_back(query.getColumn(0).getString() + " " + query.getColumn(1).getString());
    }
    const std::vector<std::string> expected = {"cve CVE-2024-3400",        "domain evil.example",
                                               "domain evil.example.com",  "email bad@evil.example",
                                               "ip 203.0.113.9",           "md5 44d88612fea8a8f36de82e1278abb02a",
                                               "url http://evil.example/a"};
    EXPECT_EQ(rows, expected);
}

TEST_F(IndicatorRun, IndicatorExports)
{
    // The first CSV export fails with status 1 and leaves no exports folder behind.
    auto run = sandbox.run({"export-iocs-csv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(std::filesystem::exists(sandbox.work_dir() / "exports"));

    // On an empty store the STIX export succeeds, writes a bundle with no objects key, and says
    // why it has zero indicators.
    run = sandbox.run({"export-stix"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[+] Exported STIX 2.1 bundle: exports/iocs_stix.json (0 indicators: none has more than 2 "
                       "VirusTotal hits)\n");
    const auto bundle = nlohmann::json::parse(read_file(sandbox.work_dir() / "exports" / "iocs_stix.json"));
    EXPECT_EQ(bundle["type"], "bundle");
    EXPECT_FALSE(bundle.contains("objects"));

    // With the exports folder now present, the CSV export succeeds and the file holds only the
    // header.
    run = sandbox.run({"export-iocs-csv"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[+] Exported IOC CSV: exports/iocs.csv\n");
    EXPECT_EQ(read_file(sandbox.work_dir() / "exports" / "iocs.csv"),
              "type,value,vt_score,vt_hits,anyrun_tags,hybrid_tags,first_seen,last_seen\n");
}

TEST_F(IndicatorRun, BackfillTagsHonoursDays)
{
    seed_item("Patch CVE-2025-1234 against Emotet.");
    // A negative count is refused with its line and status 2.
    auto run = sandbox.run({"backfill-tags", "--", "-1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: DAYS must be 0 or more, not -1\n");
    // Without DAYS the run reports 2 rows for the seeded text; with 30 the same text then reports
    // 0.
    run = sandbox.run({"backfill-tags"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Backfill complete. Inserted/ignored 2 rows.\n");
    run = sandbox.run({"backfill-tags", "30"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Backfill complete. Inserted/ignored 0 rows.\n");
}

} // namespace
} // namespace vorna::testing
