// Starts the viewer's own start-up and window under a virtual X server, from a folder laid
// out like the build output (the console program and its config folder beside it), clicks
// every job and checks what each job left in the store the window shows. Skips where no
// virtual X server is installed or starts.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <map>

#include "platform/child_process.h"
#include "platform/time.h"
#include "programs.h"
#include "store/connection.h"
#include "support/cli_runner.h"
#include "support/feed_site.h"
#include "support/fixture_server.h"

namespace vorna::ui {
namespace {

// Path of the job runner; SetUp places it beside the sandbox's console program before each test.
const std::filesystem::path UI_JOBS = VORNA_UI_JOBS;
using testing::VIEWER;
// Bounds one whole run of the runner through timeout, so a stuck window can't hang the suite.
constexpr const char* TIME_LIMIT_SECONDS = "240";
// The only indicator in the article; enrichment must later record it with the fake URLhaus reply.
constexpr const char* ARTICLE_IP = "203.0.113.9";

using testing::on_path;

// Builds the page the feed's one entry links to: a lead paragraph, twelve repeated ones, then a
// last one naming ARTICLE_IP.
std::string article_page()
{
    std::string body = "<p>Researchers describe a phishing campaign that delivers a loader to finance teams.</p>";
    for (int i = 0; i < 12; ++i) {
        body += "<p>The operators rotate their infrastructure every week and reuse the same lure text in each wave of "
                "messages sent to the victims.</p>";
    }
    body += std::string("<p>The loader reaches its server at ") + ARTICLE_IP + " over plain HTTP.</p>";
    return "<html><head><title>Loader campaign</title></head><body><article><h1>Loader campaign</h1>" + body +
           "</article></body></html>";
}

/// The seeded item the summary and technique jobs work on: ten sentences, one naming a
/// phishing campaign, no indicators.
constexpr const char* SEEDED_CONTENT =
    "A new phishing campaign targets payroll staff across several regions. The messages carry invoices that look "
    "genuine. Each invoice links to a page that asks for company credentials. The operators reuse the same domains "
    "for weeks. Security teams reported the wave to their national response centres. Several firms lost access to "
    "their mail accounts. The attackers then sent further lures from those accounts. Defenders blocked the sending "
    "addresses within hours. Training reduced the number of clicks in later waves. The campaign continues at a lower "
    "rate.";

// Each test gets a fresh sandbox with the runner beside the console program, a fixture site
// serving one RSS entry and its article, a fake URLhaus host endpoint, and config files pointing
// at them; the test then seeds a store, runs every job once and checks the store.
class WindowJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!on_path("xvfb-run") || !on_path("timeout")) {
            GTEST_SKIP() << "xvfb-run is not installed";
        }
        std::error_code error;
        // Linking can fail, for example across file systems, so the runner is copied whenever
        // linking reports an error.
        std::filesystem::create_hard_link(UI_JOBS, sandbox.program().parent_path() / "ui_jobs", error);
        if (error) {
            std::filesystem::copy_file(UI_JOBS, sandbox.program().parent_path() / "ui_jobs");
        }
        // The ingest job collects the entries published yesterday (UTC).
        const auto today = std::chrono::floor<std::chrono::days>(now_utc());
        // Flooring to whole days gives today's UTC midnight, and twelve hours before it is noon
        // yesterday, the day the ingest job collects.
        const auto published = vorna::testing::rfc2822(today - std::chrono::hours(12));
        site.serve("/feed.xml",
                   "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Loader News</title><link>" +
                       site.url("/") + "</link><item><title>Loader campaign</title><link>" + site.url("/loader.html") +
                       "</link><pubDate>" + published + "</pubDate></item></channel></rss>",
                   "application/rss+xml");
        site.serve("/loader.html", article_page(), "text/html");
        // Answers every host lookup with a hit tagged loader, which check_store later expects as a
        // hit flag of 1 and the tag loader for ARTICLE_IP.
        urlhaus.post("/v1/host/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"query_status":"ok","firstseen":"2024-03-02 10:11:12 UTC","url_count":"1",)"
                            R"("urlhaus_reference":"https://urlhaus.example/host/","tags":["loader"]})",
                            "application/json");
        });
        sandbox.write_config("feeds.yaml", "feeds:\n  - " + site.url("/feed.xml") + "\n");
        sandbox.write_config("sources.yaml", "meta:\n  127.0.0.1:\n    publisher: Loader News\n    confidence: high\n");
        // The phrase occurs in the seeded content's first sentence, which is how the technique job
        // is expected to give T1566 Phishing for item 1.
        sandbox.write_config("attack_map.yaml", "- technique_id: T1566\n  technique_name: Phishing\n"
                                                "  phrases: [phishing campaign]\n");
    }

    // Creates the store with its schema and writes item 1, published and first seen two hours ago,
    // so it lies inside both the weekly and the stats windows.
    static void seed(const std::filesystem::path& store)
    {
        auto connection = store::open_store_with_schema(store.string());
        ASSERT_TRUE(connection.has_value()) << connection.error().message;
        SQLite::Statement insert(connection->db(),
                                 "INSERT INTO items(id, source, source_url, item_url, title, published_at, first_seen_at, "
                                 "content) VALUES (1, 'Desk', 'https://desk.example/feed', 'https://desk.example/1', "
                                 "'Payroll phishing', ?1, ?1, ?2)");
        insert.bind(1, format_rfc3339(now_utc() - std::chrono::hours(2)));
        insert.bind(2, SEEDED_CONTENT);
        insert.exec();
    }

    /// Runs the jobs in `cwd`; gives each job's outcome ("ok\t<text>" or "failed\t<text>").
    std::map<std::string, std::string> run_jobs(const std::filesystem::path& cwd,
                                                const std::optional<std::filesystem::path>& db_env)
    {
        child_process::ChildSpec spec;
        spec.program = "timeout";
        // xvfb-run -a picks a free display number; the runner receives a picture path under the
        // sandbox root and the argument 1.
        spec.args = {TIME_LIMIT_SECONDS, "xvfb-run", "-a", "-s", "-screen 0 1600x900x24",
                     (sandbox.program().parent_path() / "ui_jobs").string(), (sandbox.root() / "jobs.png").string(), "1"};
        spec.working_folder = cwd;
        spec.removed_env = vorna::testing::cleared_variables();
        // HOME and XDG_CONFIG_HOME point into the sandbox, and the URLhaus variables send
        // enrichment to the fixture server instead of a real host.
        spec.extra_env = {{"HOME", sandbox.home_dir().string()},
                          {"XDG_CONFIG_HOME", (sandbox.home_dir() / ".config").string()},
                          {"URLHAUS_API_KEY", "window-test-key"},
                          {"URLHAUS_AUTH_KEY", "window-test-key"},
                          {"URLHAUS_BASE", urlhaus.base_url()}};
        // Set only when a test names the store; otherwise the jobs must find ti.db in the working
        // folder.
        if (db_env) {
            spec.extra_env.emplace_back("VORNA_TI_DB", db_env->string());
        }
        auto outcome = child_process::run(spec);
        if (!outcome) {
            ADD_FAILURE() << outcome.error().message;
            return {};
        }
        // A value-returning helper can't use GTEST_SKIP, so it sets skipped and returns nothing,
        // and the test body skips on the flag.
        if (outcome->err.find("Xvfb failed to start") != std::string::npos) {
            skipped = true;
            return {};
        }
        EXPECT_TRUE(outcome->status.success()) << child_process::status_text(outcome->status) << "\n" << outcome->err;
        std::map<std::string, std::string> jobs;
        std::size_t start = 0;
        // Each line is a job name, a tab and its outcome, so "ingest\tok\t ✔ Ingest completed"
        // maps ingest to "ok\t ✔ Ingest completed"; a last line without a newline is still read,
        // and a repeated name keeps its last outcome.
        while (start < outcome->out.size()) {
            const auto end = outcome->out.find('\n', start);
            const auto line = outcome->out.substr(start, end - start);
            start = end == std::string::npos ? outcome->out.size() : end + 1;
            const auto tab = line.find('\t');
            jobs[line.substr(0, tab)] = line.substr(tab + 1);
        }
        return jobs;
    }

    /// Checks every job's outcome and what it left in `store`.
    static void check_store(const std::map<std::string, std::string>& jobs, const std::filesystem::path& store)
    {
        const auto folder = store.parent_path().string();
        EXPECT_EQ(jobs.at("ingest"), "ok\t \u2714 Ingest completed");
        EXPECT_EQ(jobs.at("enrich"), "ok\tEnrichment completed");
        EXPECT_EQ(jobs.at("export-stix"), "ok\t\u2714 STIX export completed to " + folder + "/exports/iocs_stix.json");
        // Outcomes arrive with line breaks written as a backslash and n, hence the \\n in these
        // checks; two articles means the seeded item plus the one ingested from the feed.
        EXPECT_EQ(jobs.at("stats").rfind("ok\t[+] TI Stats (last 14 days, by ingestion time)\\n - Articles ingested: 2\\n", 0),
                  0U)
            << jobs.at("stats");
        // Yesterday's feed entry and the two-hour-old seeded item both lie inside the seven-day
        // window.
        EXPECT_NE(jobs.at("weekly").find("- Items ingested: 2\\n"), std::string::npos) << jobs.at("weekly");
        EXPECT_EQ(jobs.at("techniques"), "ok\tT1566 Phishing");

        SQLite::Database db(store.string(), SQLite::OPEN_READONLY);
        const auto text = [&](const std::string& sql) {
            SQLite::Statement query(db, sql);
            // A query with no row gives the text (no row), so a missing row fails the comparison
            // with a readable value.
            return query.executeStep() ? query.getColumn(0).getString() : std::string("(no row)");
        };
        EXPECT_EQ(text("SELECT title FROM items WHERE item_url LIKE '%/loader.html'"), "Loader campaign");
        EXPECT_EQ(text("SELECT ioc || ' ' || urlhaus_hit || ' ' || urlhaus_tags FROM ioc_enrichment"),
                  std::string(ARTICLE_IP) + " 1 loader");
        EXPECT_TRUE(std::filesystem::exists(store.parent_path() / "exports" / "iocs_stix.json"));
        const auto summary = text("SELECT summary FROM items WHERE id = 1");
        EXPECT_NE(summary.find("invoices"), std::string::npos) << summary;
        // The summary is read from the store first, and the job's outcome must carry that exact
        // text.
        EXPECT_EQ(jobs.at("summary"), "ok\t" + summary);
        EXPECT_EQ(text("SELECT technique_id FROM item_techniques WHERE item_id = 1"), "T1566");
    }

    vorna::testing::CliSandbox sandbox;
    vorna::testing::FixtureServer site;
    vorna::testing::FixtureServer urlhaus;
    // Set by run_jobs when Xvfb fails to start; each test checks it right after the run.
    bool skipped = false;
};

TEST_F(WindowJobs, TheBuildPutsBothProgramsAndTheirConfigInOneFolder)
{
    const auto folder = VIEWER.parent_path();
    // VORNA_TI_BIN names the console program, and the viewer and the config subfolder must sit in
    // its folder.
    EXPECT_EQ(folder, std::filesystem::path(std::getenv("VORNA_TI_BIN")).parent_path());
    for (const auto* name : {"vorna-ti", "vorna-ti-ui", "config/feeds.yaml", "config/sources.yaml", "config/attack_map.yaml"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::filesystem::exists(folder / name));
    }
}

TEST_F(WindowJobs, WithoutVornaTiDbEveryJobWorksOnTiDbInTheWorkingFolder)
{
    const auto store = sandbox.work_dir() / "ti.db";
    seed(store);

    const auto jobs = run_jobs(sandbox.work_dir(), std::nullopt);
    if (skipped) {
        GTEST_SKIP() << "the virtual X server does not start here";
    }

    // check_store builds the expected export path from the store's folder, and this test expects
    // the job to name that folder in resolved form.
    check_store(jobs, std::filesystem::canonical(store));
}

TEST_F(WindowJobs, VornaTiDbNamesTheStoreOfEveryJob)
{
    const auto store = sandbox.root() / "stores" / "intel.db";
    std::filesystem::create_directories(store.parent_path());
    seed(store);

    const auto jobs = run_jobs(sandbox.work_dir(), store);
    if (skipped) {
        GTEST_SKIP() << "the virtual X server does not start here";
    }

    check_store(jobs, store);
    // With VORNA_TI_DB set, no job may fall back to a ti.db of its own, neither in the working
    // folder nor beside the named store.
    EXPECT_FALSE(std::filesystem::exists(sandbox.work_dir() / "ti.db")) << "a job opened another store";
    EXPECT_FALSE(std::filesystem::exists(store.parent_path() / "ti.db")) << "a job opened another store";
}

} // namespace
} // namespace vorna::ui
