// End-to-end runs of every subcommand that writes the store, each beside another process that
// holds the store for about a second without writing and then lets it go: each waits for the
// store and does its work.

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/time.h"
#include "store/connection.h"
#include "support/cli_runner.h"
#include "support/feed_site.h"
#include "support/fixture_server.h"
#include "support/taxii_site.h"

namespace vorna::testing {
namespace {

// How long the holder keeps the write lock, and also how long the test waits on a run; a run that
// ends inside it did not wait for the store.
constexpr std::chrono::milliseconds HOLD_TIME{1000};
// URL of seeded item 1, which add-tag and add-artifact target.
const std::string HELD_ITEM_URL = "https://example.org/posts/apt-report";
// Bearer token the twitter subcommands receive through TWITTER_BEARER.
constexpr const char* HELD_TOKEN = "e2e-bearer-hold";

/// The store of a case: item 1 (recent, with a text that summaries, techniques and tags are
/// found in), item 2 (old enough for retention to delete), an indicator, and a rule artifact
/// that names an address.
void seed_held_store(const std::string& db_path)
{
    // Opening with the schema creates the tables the inserts below need.
    auto connection = store::open_store_with_schema(db_path);
    ASSERT_TRUE(connection) << connection.error().message;
    // Item 1 gets the current time so it counts as recent; item 2's 2001 dates make it old enough
    // for retain to delete.
    const std::string now = format_rfc3339(now_utc());
    std::string text;
    // Twelve sentences, each naming a phishing email and a CVE from CVE-2024-1000 to
    // CVE-2024-1011, give summarize, update-techniques and backfill-tags (checked through
    // item_cves) text to work on.
    for (int i = 0; i < 12; ++i) {
        text += fmt::format("The operators sent a phishing email to target number {} and exploited CVE-2024-{} on "
                            "the mail server of the victim. ",
                            i, 1000 + i);
    }
    ASSERT_TRUE(connection->exec(fmt::format(
        "INSERT INTO items(id, source, source_url, item_url, title, published_at, first_seen_at, content) VALUES "
        "(1, 'Example', 'https://example.org/feed', '{}', 'APT report', '{}', '{}', '{}'), "
        "(2, 'Example', 'https://example.org/feed', 'https://example.org/posts/old', 'Old', "
        "'2001-01-01T00:00:00Z', '2001-01-01T00:00:00Z', 'old'); "
        "INSERT INTO iocs(item_id, type, value) VALUES (1, 'ip', '198.51.100.7'); "
        "INSERT INTO items(id, source, source_url, item_url, title) VALUES (3, 'rules', '', 'local://rules', 'Rules'); "
        "INSERT INTO artifacts(item_id, kind, name, content) VALUES (3, 'sigma', 'r', 'c2: 203.0.113.99')",
        HELD_ITEM_URL, now, now, text)));
}

/// A subcommand that writes, and a query that gives a non-zero count once it has written.
struct WritingRun {
    // Case label, used in SCOPED_TRACE.
    const char* name;
    std::vector<std::string> args;
    // Query read after the run; it must give a non-zero count.
    std::string written;
    // Extra environment variables for the run; empty unless a case needs service roots or keys.
    std::map<std::string, std::string> env{};
};

/// Runs `args` while this process holds the store of `sandbox` (its write lock taken, nothing
/// written) for `HOLD_TIME`, then lets it go; the run's result, and whether the run had ended
/// while the store was held.
std::pair<RunResult, bool> run_beside_holder(const CliSandbox& sandbox, const std::string& db_path, const WritingRun& c)
{
    // A second connection in this process, separate from the subcommand's own.
    auto holder = store::StoreConnection::open(db_path);
    // BEGIN IMMEDIATE takes the write lock at once without writing anything, so the subcommand
    // must wait until COMMIT.
    EXPECT_TRUE(holder && holder->exec("BEGIN IMMEDIATE"));
    // The run goes on another thread so this thread can time it against the hold; the reference
    // captures stay valid because run.get() is called before returning.
    auto run = std::async(std::launch::async, [&] { return sandbox.run(c.args, c.env); });
    // Ready only if the subcommand exited within HOLD_TIME, that is, while the lock was still
    // held.
    const bool ended_while_held = run.wait_for(HOLD_TIME) == std::future_status::ready;
    // COMMIT releases the lock; nothing was written, so the seeded store is unchanged.
    EXPECT_TRUE(holder->exec("COMMIT"));
    // get() blocks until the subcommand has finished its work after the lock was released.
    return {run.get(), ended_while_held};
}

TEST(StoreWaits, EveryWritingSubcommandWaitsForAStoreHeldASecondAndDoesItsWork)
{
    FeedSite site;
    // The whole previous UTC day: subtracting now modulo 24 hours gives today's midnight, so at
    // 13:00 the window runs from midnight one day back to 23:59:59 of that day, the range
    // ingest-yesterday-only reads.
    const auto window = [] {
        const Instant now = now_utc();
        const auto day_start = now - (now.time_since_epoch() % std::chrono::hours(24));
        return std::pair{day_start - std::chrono::hours(24), day_start - std::chrono::seconds(1)};
    }();
    site.serve_window_feed(window.first, window.second);
    const std::string feed = site.url("/window.xml");
    // Serves fixed JSON at the search, user lookup and user timeline paths the twitter subcommands
    // call through VORNA_X_API_ROOT, and answers the host POST enrich-iocs sends through
    // URLHAUS_BASE.
    FixtureServer services;
    services.serve("/2/tweets/search/recent", R"({"data":[{"id":"11","text":"Loader at 198.51.100.23"}]})",
                   "application/json");
    services.serve("/2/users/by/username/alice", R"({"data":{"id":"77","username":"alice"}})", "application/json");
    services.serve("/2/users/77/tweets", R"({"data":[{"id":"21","text":"from alice"}],"meta":{"newest_id":"21"}})",
                   "application/json");
    services.post("/v1/host/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"query_status":"ok","firstseen":"2024-03-02 10:11:12 UTC","tags":["elf"]})",
                        "application/json");
    });
    // A TAXII collection of two indicator objects that taxii-ingest stores into stix_objects.
    FixtureServer taxii;
    serve_taxii_collection(taxii,
                           {R"({"type":"indicator","id":"indicator--1","spec_version":"2.1"})",
                            R"({"type":"indicator","id":"indicator--2","spec_version":"2.1"})"},
                           TaxiiPaging::reference);
    const std::map<std::string, std::string> twitter_env{{"VORNA_X_API_ROOT", services.base_url()},
                                                         {"TWITTER_BEARER", HELD_TOKEN}};

    // retain and reset-db remove rather than add, so their queries are a comparison that yields 1
    // once item 2 or the items table is gone.
    const std::vector<WritingRun> cases = {
        {"ingest",
         {"ingest", "--feeds", "feeds.yaml"},
         "SELECT COUNT(*) FROM items WHERE source_url LIKE 'http://127%'"},
        {"retain", {"retain"}, "SELECT COUNT(*) = 0 FROM items WHERE id = 2"},
        {"ingest-twitter", {"ingest-twitter"}, "SELECT COUNT(*) FROM items WHERE source = 'twitter:#apt'", twitter_env},
        {"ingest-twitter-users",
         {"ingest-twitter-users"},
         "SELECT COUNT(*) FROM twitter_checkpoints WHERE label = 'twitter:@alice'",
         twitter_env},
        {"add-tag", {"add-tag", "--item-url", HELD_ITEM_URL, "--name", "apt"}, "SELECT COUNT(*) FROM item_tags"},
        {"add-artifact",
         {"add-artifact", "--item-url", HELD_ITEM_URL, "--kind", "note", "--content", "written while held"},
         "SELECT COUNT(*) FROM artifacts WHERE kind = 'note'"},
        {"auto-export", {"auto-export"}, "SELECT COUNT(*) FROM items WHERE source_url LIKE 'http://127%'"},
        {"ingest-single-feed",
         {"ingest-single-feed", feed},
         "SELECT COUNT(*) FROM items WHERE source_url LIKE 'http://127%'"},
        {"ingest-single",
         {"ingest-single", site.url("/articles/w-start.html"), "Held"},
         "SELECT COUNT(*) FROM items WHERE source = 'Held'"},
        {"ioc-add", {"ioc-add", "192.0.2.55", "ip", "1"}, "SELECT COUNT(*) FROM iocs WHERE value = '192.0.2.55'"},
        {"ioc-import", {"ioc-import", "iocs.txt", "1"}, "SELECT COUNT(*) FROM iocs WHERE value = '192.0.2.66'"},
        {"ingest-yesterday-only",
         {"ingest-yesterday-only"},
         "SELECT COUNT(*) FROM items WHERE source_url LIKE 'http://127%'"},
        {"ingest-sigma", {"ingest-sigma", "--dir", "rules"}, "SELECT COUNT(*) FROM artifacts WHERE name = 'Held rule'"},
        {"ingest-yara", {"ingest-yara", "--dir", "rules"}, "SELECT COUNT(*) FROM artifacts WHERE name = 'held_rule'"},
        {"ingest-other",
         {"ingest-other", "--dir", "rules", "--kind", "kql"},
         "SELECT COUNT(*) FROM artifacts WHERE kind = 'kql'"},
        {"extract-iocs-from-rules",
         {"extract-iocs-from-rules"},
         "SELECT COUNT(*) FROM iocs WHERE value = '203.0.113.99'"},
        {"enrich-iocs",
         {"enrich-iocs"},
         "SELECT COUNT(*) FROM ioc_enrichment",
         {{"URLHAUS_AUTH_KEY", "held-key"}, {"URLHAUS_BASE", services.base_url()}}},
        {"summarize-batch", {"summarize-batch"}, "SELECT COUNT(*) FROM items WHERE id = 1 AND summary IS NOT NULL"},
        {"summarize-one", {"summarize-one", "1"}, "SELECT COUNT(*) FROM items WHERE id = 1 AND summary IS NOT NULL"},
        {"update-techniques", {"update-techniques", "1"}, "SELECT COUNT(*) FROM item_techniques"},
        {"taxii-ingest",
         {"taxii-ingest", "--server", taxii.url("/taxii2/"), "--api-root", "api/", "--db-path", "ti.db"},
         "SELECT COUNT(*) FROM stix_objects"},
        {"backfill-tags", {"backfill-tags", "30"}, "SELECT COUNT(*) FROM item_cves"},
        {"reset-db", {"reset-db"}, "SELECT COUNT(*) = 0 FROM sqlite_master WHERE name = 'items'"},
    };

    // The cases run side by side, each on a store of its own.
    std::vector<std::future<void>> runs;
    // Reserving keeps the vector from reallocating while futures are added.
    runs.reserve(cases.size());
    for (const auto& c : cases) {
        // Each case runs on its own thread with its own sandbox and store, so the holders never
        // block one another; c refers into cases, which outlives every future.
        runs.push_back(std::async(std::launch::async, [&] {
            CliSandbox sandbox;
            sandbox.write_default_config();
            // The feeds file is written to both the config folder and the working folder, so it is
            // found whichever one a subcommand reads.
            sandbox.write_config("feeds.yaml", "feeds:\n  - " + feed + "\n");
            sandbox.write_work_file("feeds.yaml", "feeds:\n  - " + feed + "\n");
            // Hashtag apt and user alice match the source 'twitter:#apt' and the checkpoint label
            // 'twitter:@alice' the queries look for.
            sandbox.write_work_file("twitter.yaml", "hashtags: [apt]\nusers: [alice]\n");
            sandbox.write_work_file("iocs.txt", "192.0.2.66\n");
            // The rule names here, Held rule and held_rule, are what the ingest-sigma and
            // ingest-yara queries look for.
            sandbox.write_work_file("rules/held.yml", "title: Held rule\n");
            sandbox.write_work_file("rules/held.yar", "rule held_rule { condition: true }\n");
            const std::string db_path = (sandbox.work_dir() / "ti.db").string();
            // Seeding happens before the hold, so the store already has its rows when the lock is
            // taken.
            seed_held_store(db_path);
            const auto [run, ended_while_held] = run_beside_holder(sandbox, db_path, c);
            SCOPED_TRACE(c.name);
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            // With status 0 this shows the run waited out the hold and then succeeded, instead of
            // ending early.
            EXPECT_FALSE(ended_while_held) << run.err;
            // A fresh connection reads the store only after the run and the holder are both done.
            SQLite::Database db(db_path);
            EXPECT_NE(db.execAndGet(c.written).getInt64(), 0) << run.out << run.err;
        }));
    }
    // get() waits for every case and rethrows anything a case threw, and ensures no thread still
    // uses the servers when they are destroyed.
    for (auto& run : runs) {
        run.get();
    }
}

} // namespace
} // namespace vorna::testing
