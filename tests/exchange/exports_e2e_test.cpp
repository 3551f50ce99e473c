// End-to-end runs of the built program for the console list, the CSV exports and
// auto-export, against a fixture news site and a fixture webhook on 127.0.0.1.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export_rows.h"
#include "store/connection.h"
#include "support/cli_runner.h"
#include "support/feed_site.h"
#include "support/fixture_server.h"

namespace vorna::testing {
namespace {

/// `head` followed by `tail`.
std::vector<std::string> append(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    // head is taken by value, so the caller's vector is untouched and the joined copy is returned.
    // Tests use this to put --out-dir arguments before the webhook ones.
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// hook_args sends these values as header text. expect_no_secret then checks that neither appears
// in the program's stdout or stderr.
constexpr const char* SECRET_TOKEN = "s3cret-token-value";
constexpr const char* SECRET_SIGNATURE = "sig:value-42";

// Each test gets a fresh CliSandbox with the default config written before any run. The tests seed
// ti.db in the sandbox working folder directly, and the program's list and export output then
// reflect those rows.
class ExportsE2e : public ::testing::Test {
protected:
    void SetUp() override { sandbox.write_default_config(); }

    std::string db_path() const { return (sandbox.work_dir() / "ti.db").string(); }

    /// A store with the schema in the working folder, for rows written before a run.
    store::StoreConnection open_store() const
    {
        // Creates the schema when needed, so rows can be inserted before the program has ever run.
        // A failure is turned into an exception that ends the test.
        auto connection = store::open_store_with_schema(db_path());
        if (!connection) {
            throw std::runtime_error(connection.error().message);
        }
        return std::move(*connection);
    }

    // Opens a separate connection per call and returns the first column of the first row, or -1
    // when the query yields no row.
    std::int64_t scalar(const std::string& sql) const
    {
        SQLite::Database db(db_path());
        SQLite::Statement query(db, sql);
        return query.executeStep() ? query.getColumn(0).getInt64() : -1;
    }

    std::string work_file(const std::string& name) const { return read_file(sandbox.work_dir() / name); }

    CliSandbox sandbox;
};

TEST_F(ExportsE2e, ListAndCsvExports)
{
    {
        // The block scope closes this connection before the program opens the same file.
        auto connection = open_store();
        // The title holds a comma and double quotes, and the source is non-Latin. This checks CSV
        // quoting and table column widths.
        const auto item = insert_export_item(connection, {.url = "https://news.example/a",
                                                          .title = "Кампания, \"APT\"",
                                                          .published_at = "2099-01-02T00:00:00+00:00",
                                                          .source = "中文新闻",
                                                          .confidence = "High"});
        insert_export_ioc(connection, item, "ip", "203.0.113.9");
        insert_export_ioc(connection, item, "domain", "evil.example");
        // An older junk item with no title and the default source. It stays hidden unless junk is
        // included.
        const auto junk = insert_export_item(connection, {.url = "https://news.example/junk",
                                                          .published_at = "2099-01-01T00:00:00+00:00",
                                                          .junk = true});
        insert_export_ioc(connection, junk, "md5", std::string(32, 'a'));
    }

    // The default list leaves out the junk item, so only one numbered row appears.
    const auto listed = sandbox.run({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Column widths follow display width: the four CJK characters fill eight columns. For example,
    // their cell has two trailing spaces where the nine-letter Publisher header has one.
    EXPECT_EQ(listed.out,
              "┌──────┬─────────────────┬───────────┬────────┬───────────────────────────┬────────────┬─────────┬────────────────────────┐\n"
              "│ S.no ┆ Name            ┆ Publisher ┆ Author ┆ Time                      ┆ Confidence ┆ Country ┆ URL                    │\n"
              "╞══════╪═════════════════╪═══════════╪════════╪═══════════════════════════╪════════════╪═════════╪════════════════════════╡\n"
              "│ 1    ┆ Кампания, \"APT\" ┆ 中文新闻  ┆        ┆ 2099-01-02T00:00:00+00:00 ┆ High       ┆         ┆ https://news.example/a │\n"
              "└──────┴─────────────────┴───────────┴────────┴───────────────────────────┴────────────┴─────────┴────────────────────────┘\n");

    // With junk included and a limit of 5, both items are listed, so a second numbered row exists.
    const auto with_junk = sandbox.run({"list", "--include-junk", "--limit", "5"});
    ASSERT_EQ(with_junk.status, 0) << with_junk.err;
    EXPECT_NE(with_junk.out.find("│ 2    ┆ "), std::string::npos);
    EXPECT_NE(with_junk.out.find("https://news.example/junk"), std::string::npos);

    // Without --out the file is output.csv in the working folder, and junk items are left out.
    const auto exported = sandbox.run({"export"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, "[+] Exported to output.csv\n");
    // Only the title cell is quoted, because it holds a comma and quotes, and the quotes are
    // doubled. The empty author, country and summary stay as bare empty fields.
    EXPECT_EQ(work_file("output.csv"),
              "published_at,source,title,author,country,confidence,item_url,summary\n"
              "2099-01-02T00:00:00+00:00,中文新闻,\"Кампания, \"\"APT\"\"\",,,High,https://news.example/a,\n");

    // The md5 row of the junk item appears because junk is included. The domain indicator never
    // appears.
    const auto iocs = sandbox.run({"export-iocs", "--out", "my-iocs.csv", "--include-junk"});
    ASSERT_EQ(iocs.status, 0) << iocs.err;
    EXPECT_EQ(iocs.out, "[+] Exported IOCs to my-iocs.csv\n");
    EXPECT_EQ(work_file("my-iocs.csv"),
              "type,value,source,title,published_at,country,confidence\n"
              "ip,203.0.113.9,中文新闻,\"Кампания, \"\"APT\"\"\",2099-01-02T00:00:00+00:00,,High\n"
              "md5," + std::string(32, 'a') + ",Example News,,2099-01-01T00:00:00+00:00,,\n");

    // When the parent folder is missing, the run gives status 1, nothing on stdout, and an error
    // naming the path with the system message. No folder is created along the way.
    const auto failed = sandbox.run({"export-iocs", "--out", "no/such/folder/iocs.csv"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "Error: cannot write no/such/folder/iocs.csv: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(sandbox.work_dir() / "no"));
}

/// A fixture news site with one feed of a fresh and a five-day-old article, both carrying
/// indicators, and a webhook receiver whose answer a test chooses.
class AutoExportE2e : public ExportsE2e {
protected:
    // The publication dates are computed from now: one hour and five days ago. Retention therefore
    // marks the stale article as junk and keeps the fresh one. Each article page carries
    // indicators in its body text.
    void SetUp() override
    {
        ExportsE2e::SetUp();
        const auto now = now_utc();
        m_site.serve("/feed.xml",
                     "<rss version=\"2.0\"><channel><title>Fixture Hook News</title>"
                     "<item><title>Fresh campaign</title><link>" + m_site.url("/a/fresh.html") + "</link><pubDate>" +
                         rfc2822(now - std::chrono::hours(1)) + "</pubDate></item>"
                     "<item><title>Stale campaign</title><link>" + m_site.url("/a/stale.html") + "</link><pubDate>" +
                         rfc2822(now - std::chrono::hours(5 * 24)) + "</pubDate></item>"
                     "</channel></rss>",
                     "application/rss+xml");
        // The fresh page holds an IPv4 address and a domain. The stale page holds another IPv4
        // address and a 32-character hash.
        m_site.serve("/a/fresh.html", article("The loader called home to 185.220.101.4 and evil-fresh-domain.com"),
                     "text/html");
        m_site.serve("/a/stale.html", article("An older wave used 45.137.21.9 and hash " + std::string(32, 'e')),
                     "text/html");
        // Answers with whatever m_hook_status holds when the request arrives. A status of 300 or
        // more also sends a short body, which the error output is checked to contain.
        m_site.post("/hook", [this](const httplib::Request&, httplib::Response& res) {
            res.status = m_hook_status.load();
            if (res.status >= 300) {
                res.set_content("receiver says no", "text/plain");
            }
        });
        // The feeds file lists only the fixture feed. The out folder is made here because a run
        // with a missing output folder fails, as FailuresEndTheRunWithStatusOne shows.
        sandbox.write_work_file("hook-feeds.yaml", "feeds:\n  - \"" + m_site.url("/feed.xml") + "\"\n");
        std::filesystem::create_directory(sandbox.work_dir() / "out");
    }

    static std::string article(const std::string& sentence)
    {
        std::string words;
        // The sentence is followed by seventy numbered filler words in the same paragraph of an
        // article element.
        for (int i = 0; i < 70; ++i) {
            words += " filler" + std::to_string(i);
        }
        return "<html><head><title>t</title></head><body><article><p>" + sentence + "." + words +
               ".</p></article></body></html>";
    }

    std::vector<std::string> auto_export_args(const std::vector<std::string>& extra) const
    {
        // Every auto-export run uses the fixture feeds, a sources file that the tests never write,
        // and two workers. Extra arguments go last.
        std::vector<std::string> args{"auto-export", "--feeds", "hook-feeds.yaml", "--sources", "absent-sources.yaml",
                                      "--concurrency", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    std::vector<std::string> hook_args() const
    {
        // Three headers are sent. The first is plain. The second has spaces around its name and
        // value, which must be trimmed. The third has no colon and is expected to be dropped
        // without failing the run.
        return {"--webhook-url", m_site.url("/hook"), "--webhook-header",
                std::string("Authorization: Splunk ") + SECRET_TOKEN, "--webhook-header",
                std::string(" X-Hook-Sig :  ") + SECRET_SIGNATURE + " ", "--webhook-header", "no colon entry"};
    }

    static void expect_no_secret(const RunResult& result)
    {
        // Both streams are checked for each secret, and the failure message names the one found.
        for (const char* secret : {SECRET_TOKEN, SECRET_SIGNATURE}) {
            EXPECT_EQ(result.out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(result.err.find(secret), std::string::npos) << secret;
        }
    }

    FixtureServer m_site;
    // Shared between the test body, which sets it between runs, and the hook handler, which reads
    // it per request.
    std::atomic<int> m_hook_status = 200;
};

TEST_F(AutoExportE2e, CollectsAgesExportsAndPushes)
{
    // The output folder is given without a trailing slash and is followed by the webhook
    // arguments.
    const auto result = sandbox.run(auto_export_args(append({"--out-dir", "out"}, hook_args())));
    ASSERT_EQ(result.status, 0) << result.err;
    expect_no_secret(result);

    // The stats block must appear, and the output must end with three lines: both files written,
    // then the webhook push.
    const auto stats_at = result.out.find("[+] TI Stats (last 14 days, by ingestion time)\n");
    const std::string tail = "[+] Wrote out/articles_14d.csv\n"
                             "[+] Wrote out/iocs_14d.csv\n"
                             "[+] Webhook push ok -> " + m_site.url("/hook") + "\n";
    ASSERT_NE(stats_at, std::string::npos) << result.out;
    ASSERT_TRUE(result.out.ends_with(tail)) << result.out;
    // Strict less-than: the stats line must start before the tail, not inside it.
    EXPECT_LT(stats_at, result.out.size() - tail.size());

    // Retention marked the five-day-old article as junk, so only the fresh one is exported.
    EXPECT_EQ(scalar("SELECT is_junk FROM items WHERE item_url = '" + m_site.url("/a/stale.html") + "'"), 1);
    const std::string articles = work_file("out/articles_14d.csv");
    EXPECT_TRUE(articles.starts_with("published_at,first_seen_at,source,title,author,country,confidence,item_url\n"));
    // Confidence reads Medium although the feed gives none, and author and country are empty.
    EXPECT_NE(articles.find(",Fixture Hook News,Fresh campaign,,,Medium," + m_site.url("/a/fresh.html") + "\n"),
              std::string::npos)
        << articles;
    EXPECT_EQ(articles.find("stale"), std::string::npos);
    const std::string iocs = work_file("out/iocs_14d.csv");
    EXPECT_TRUE(iocs.starts_with("type,value,source,title,published_at,country,confidence\nip,185.220.101.4,Fixture Hook News,Fresh campaign,"))
        << iocs;
    // Domains are not exported, and the stale article's address went with its junk mark.
    EXPECT_EQ(iocs.find("evil-fresh-domain"), std::string::npos);
    EXPECT_EQ(iocs.find("45.137.21.9"), std::string::npos);

    // Exactly one POST arrives. The two good headers arrive trimmed, and the colon-less entry is
    // not sent.
    const auto hooks = m_site.requests_for("/hook");
    ASSERT_EQ(hooks.size(), 1U);
    EXPECT_EQ(hooks[0].header("Content-Type"), "application/json");
    EXPECT_EQ(hooks[0].header("Authorization"), std::string("Splunk ") + SECRET_TOKEN);
    EXPECT_EQ(hooks[0].header("X-Hook-Sig"), SECRET_SIGNATURE);
    EXPECT_FALSE(hooks[0].header("no colon entry"));
    // The JSON body holds one indicator, the fresh IP, together with its title and source.
    const auto body = nlohmann::json::parse(hooks[0].body);
    ASSERT_EQ(body["iocs"].size(), 1U) << hooks[0].body;
    EXPECT_EQ(body["iocs"][0]["type"], "ip");
    EXPECT_EQ(body["iocs"][0]["value"], "185.220.101.4");
    EXPECT_EQ(body["iocs"][0]["title"], "Fresh campaign");
    EXPECT_EQ(body["iocs"][0]["source"], "Fixture Hook News");

    // With junk included the whole day window is exported; without a webhook nothing is posted.
    const auto junk_run = sandbox.run(auto_export_args({"--out-dir", "out/", "--days", "7", "--include-junk"}));
    // out/ is joined as written, so the printed paths contain a double slash. The file suffix
    // follows the --days count, here 7d.
    ASSERT_EQ(junk_run.status, 0) << junk_run.err;
    EXPECT_TRUE(junk_run.out.ends_with("[+] Wrote out//articles_7d.csv\n[+] Wrote out//iocs_7d.csv\n")) << junk_run.out;
    // With junk included the stale article and its address are back in the 7-day files.
    EXPECT_NE(work_file("out/articles_7d.csv").find(m_site.url("/a/stale.html")), std::string::npos);
    EXPECT_NE(work_file("out/iocs_7d.csv").find("ip,45.137.21.9,"), std::string::npos);
    // The count stays at one because this run had no webhook URL.
    EXPECT_EQ(m_site.requests_for("/hook").size(), 1U);
}

TEST_F(AutoExportE2e, AHostileTitleAndIndicatorReachNoSpreadsheetAsAFormula)
{
    // Whoever runs a feed chooses its titles; a spreadsheet would run this one as a live link.
    m_site.serve("/hostile.xml",
                 "<rss version=\"2.0\"><channel><title>@Hostile News</title>"
                 "<item><title>=HYPERLINK(\"http://evil.example/\",\"click\")</title><link>" +
                     m_site.url("/a/fresh.html") + "</link><pubDate>" + rfc2822(now_utc() - std::chrono::hours(1)) +
                     "</pubDate></item></channel></rss>",
                 "application/rss+xml");
    // This feed's channel title starts with @ and its item title is a formula. Its item links to
    // the fresh article page, so the same indicators are found.
    sandbox.write_work_file("hostile-feeds.yaml", "feeds:\n  - \"" + m_site.url("/hostile.xml") + "\"\n");
    const auto collected = sandbox.run(
        {"auto-export", "--feeds", "hostile-feeds.yaml", "--sources", "absent-sources.yaml", "--out-dir", "out"});
    ASSERT_EQ(collected.status, 0) << collected.err;

    // Each cell that begins with = or @ gets a leading apostrophe. The title is then quoted for
    // its commas and quotes, with inner quotes doubled.
    const std::string source_and_title = ",'@Hostile News,\"'=HYPERLINK(\"\"http://evil.example/\"\",\"\"click\"\")\",";
    const std::string articles = work_file("out/articles_14d.csv");
    EXPECT_NE(articles.find(source_and_title + ",,Medium," + m_site.url("/a/fresh.html") + "\n"), std::string::npos)
        << articles;
    const std::string window_iocs = work_file("out/iocs_14d.csv");
    // The window indicator file carries the same prefixed source and title after the IP.
    EXPECT_NE(window_iocs.find("\nip,185.220.101.4" + source_and_title), std::string::npos) << window_iocs;

    // Without --out, export and export-iocs write output.csv and iocs.csv, and both apply the same
    // prefix.
    ASSERT_EQ(sandbox.run({"export"}).status, 0);
    EXPECT_NE(work_file("output.csv").find(source_and_title + ",,Medium," + m_site.url("/a/fresh.html") + ","),
              std::string::npos)
        << work_file("output.csv");
    ASSERT_EQ(sandbox.run({"export-iocs"}).status, 0);
    EXPECT_NE(work_file("iocs.csv").find("\nip,185.220.101.4" + source_and_title), std::string::npos)
        << work_file("iocs.csv");

    // An e-mail address may start with "-"; its cell keeps the text, and the empty
    // enrichment fields stay empty.
    sandbox.write_work_file("list.txt", "-cmd@evil.example\n");
    const auto imported = sandbox.run({"ioc-import", "list.txt", "1"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    // export-iocs-csv writes exports/iocs.csv, so the folder must exist first.
    std::filesystem::create_directory(sandbox.work_dir() / "exports");
    ASSERT_EQ(sandbox.run({"export-iocs-csv"}).status, 0);
    const std::string every_ioc = work_file("exports/iocs.csv");
    // The row has type email, the value prefixed because of its leading minus, and five empty
    // fields after it.
    EXPECT_NE(every_ioc.find("\nemail,'-cmd@evil.example,,,,,"), std::string::npos) << every_ioc;
}

TEST_F(AutoExportE2e, FailuresEndTheRunWithStatusOne)
{
    // The stats still print, but no file line does. The error names the first file, and no webhook
    // request is made because the push comes after both writes.
    const auto missing_dir = sandbox.run(auto_export_args(append({"--out-dir", "no-such-dir"}, hook_args())));
    EXPECT_EQ(missing_dir.status, 1);
    EXPECT_NE(missing_dir.out.find("[+] TI Stats"), std::string::npos);
    EXPECT_EQ(missing_dir.out.find("[+] Wrote"), std::string::npos);
    EXPECT_NE(missing_dir.err.find("Error: cannot write no-such-dir/articles_14d.csv: No such file or directory\n"),
              std::string::npos)
        << missing_dir.err;
    EXPECT_TRUE(m_site.requests_for("/hook").empty());
    expect_no_secret(missing_dir);

    // From here the hook answers 500. Both files are still written before the push fails.
    m_hook_status = 500;
    const auto refused = sandbox.run(auto_export_args(append({"--out-dir", "out"}, hook_args())));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Error: webhook POST failed: 500 Internal Server Error receiver says no"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.out.find("[+] Wrote out/iocs_14d.csv\n"), std::string::npos);
    EXPECT_EQ(refused.out.find("Webhook push ok"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(sandbox.work_dir() / "out" / "articles_14d.csv"));
    expect_no_secret(refused);

    // A header whose name is empty after trimming makes the request fail before it reaches the
    // server. The count therefore stays at the one request from the refused run.
    const auto bad_header = sandbox.run(
        auto_export_args({"--out-dir", "out", "--webhook-url", m_site.url("/hook"), "--webhook-header", std::string(" : ") + SECRET_TOKEN}));
    EXPECT_EQ(bad_header.status, 1);
    EXPECT_NE(bad_header.err.find("Error: error sending request for url (" + m_site.url("/hook") + ")"), std::string::npos)
        << bad_header.err;
    expect_no_secret(bad_header);
    EXPECT_EQ(m_site.requests_for("/hook").size(), 1U);

    // A missing feeds file fails before anything is written to stdout.
    const auto no_feeds = sandbox.run({"auto-export", "--feeds", "missing-feeds.yaml"});
    EXPECT_EQ(no_feeds.status, 1);
    EXPECT_TRUE(no_feeds.err.starts_with("Error: ")) << no_feeds.err;
    EXPECT_EQ(no_feeds.out, "");
}

TEST_F(AutoExportE2e, TheWebhookPasswordAndALongRefusalStayOutOfTheOutput)
{
    // The receiver's password in the URL, and a refusal whose page runs to a megabyte.
    const std::string with_password =
        "http://hook-user:" + std::string(SECRET_TOKEN) + "@" + m_site.url("/hook").substr(7);
    // Printed output must show *** in place of the user and password.
    const std::string shown = "http://***@" + m_site.url("/hook").substr(7);
    // Replaces the hook handler so that a refusal carries a body of 1 << 20 bytes.
    m_site.post("/hook", [this](const httplib::Request&, httplib::Response& res) {
        res.status = m_hook_status.load();
        if (res.status >= 300) {
            res.set_content(std::string(1 << 20, 'x'), "text/plain");
        }
    });

    const auto pushed = sandbox.run(auto_export_args({"--out-dir", "out", "--webhook-url", with_password}));
    ASSERT_EQ(pushed.status, 0) << pushed.err;
    EXPECT_TRUE(pushed.out.ends_with("[+] Webhook push ok -> " + shown + "\n")) << pushed.out;
    expect_no_secret(pushed);
    EXPECT_EQ(m_site.requests_for("/hook").size(), 1U);

    m_hook_status = 500;
    const auto refused = sandbox.run(auto_export_args({"--out-dir", "out", "--webhook-url", with_password}));
    EXPECT_EQ(refused.status, 1);
    // The error keeps the first 300 bytes of the body and says how many were shown. stderr as a
    // whole stays under 4 KiB.
    EXPECT_NE(refused.err.find("Error: webhook POST failed: 500 Internal Server Error " + std::string(300, 'x') +
                               "... [body cut: 300 of 1048576 bytes shown]\n"),
              std::string::npos)
        << refused.err.substr(0, 2000);
    EXPECT_LT(refused.err.size(), 4096U);
    expect_no_secret(refused);
}

} // namespace
} // namespace vorna::testing
