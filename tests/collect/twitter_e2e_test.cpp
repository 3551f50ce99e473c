// End-to-end runs of the built program for the X/Twitter subcommands, against a fixture X
// API on 127.0.0.1 named through VORNA_X_API_ROOT.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/connection.h"
#include "support/cli_runner.h"
#include "support/fixture_server.h"

namespace vorna::testing {
namespace {

constexpr std::string_view TOKEN = "e2e-bearer-5f2c9a";

// Both subcommands share one sandbox and one fixture server, so the database read at the end holds
// the rows of both runs, and the recorded requests of both runs are checked together.
TEST(TwitterE2e, BothSubcommandsStorePostsAndNeedAToken)
{
    CliSandbox sandbox;
    sandbox.write_default_config();
    // The fixture answers each served path with its fixed body and records every request it gets;
    // the checks below read those records through requests() and requests_for().
    FixtureServer api;
    // The first post's text has two lines and holds an address; its first line must become the
    // title and the address must turn up as an indicator row. The second post has only id and
    // text, so missing fields must not stop it being stored.
    api.serve("/2/tweets/search/recent",
              R"({"data":[{"id":"11","text":"Loader at 198.51.100.23\nmore","author_id":"5","created_at":"2025-05-01T10:00:00.000Z"},)"
              R"({"id":"12","text":"second"}],"meta":{"result_count":2}})",
              "application/json");
    // The lookup maps alice to id 77, and the timeline is then expected under the path built from
    // that id.
    api.serve("/2/users/by/username/alice", R"({"data":{"id":"77","username":"alice"}})", "application/json");
    api.serve("/2/users/77/tweets", R"({"data":[{"id":"21","text":"from alice"}],"meta":{"newest_id":"21"}})",
              "application/json");
    // ingest-twitter runs one task per hashtag, labelled twitter:#apt, and ingest-twitter-users
    // runs one task per user, labelled @alice.
    sandbox.write_work_file("twitter.yaml", "hashtags: [apt]\nusers: [alice]\n");
    // The shared environment holds only the API root; the token is added per run, so the second
    // run shows that a .env file in the working folder is also read.
    const std::map<std::string, std::string> env{{"VORNA_X_API_ROOT", api.base_url()}};

    auto search_env = env;
    search_env["TWITTER_BEARER"] = std::string(TOKEN);
    const auto search = sandbox.run({"ingest-twitter"}, search_env);
    ASSERT_EQ(search.status, 0) << search.err;
    EXPECT_EQ(search.out, "[+] Twitter twitter:#apt: 2 tweets stored\n");
    EXPECT_EQ(search.err, "");

    // The token may come from .env in the working folder too.
    sandbox.write_work_file(".env", "TWITTER_BEARER=" + std::string(TOKEN) + "\n");
    // 200 is asked for, but the check on the timeline request expects max_results 100, so the
    // value sent is held at 100.
    const auto users = sandbox.run({"ingest-twitter-users", "--max-results", "200"}, env);
    ASSERT_EQ(users.status, 0) << users.err;
    EXPECT_EQ(users.out, "[+] Twitter @alice: 1 tweets stored\n");

    // Every recorded request of both runs (search, user lookup and timeline) must carry the same
    // bearer header.
    for (const auto& request : api.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(TOKEN)) << request.target;
    }
    // params maps the query parameters of a recorded request; at(0) is the first timeline request.
    EXPECT_EQ(api.requests_for("/2/users/77/tweets").at(0).params.find("max_results")->second, "100");

    // ti.db in the work folder is the store both runs wrote to.
    SQLite::Database db((sandbox.work_dir() / "ti.db").string());
    SQLite::Statement items(db, "SELECT item_url, source, title FROM items ORDER BY item_url");
    // Each row is keyed by a link built from the post id, carries the task label as source and
    // takes the first line of the text as title, so "\nmore" is dropped.
    const std::tuple<std::string, std::string, std::string> expected[] = {
        {"https://x.com/i/web/status/11", "twitter:#apt", "Loader at 198.51.100.23"},
        {"https://x.com/i/web/status/12", "twitter:#apt", "second"},
        {"https://x.com/i/web/status/21", "twitter:@alice", "from alice"},
    };
    for (const auto& [url, source, title] : expected) {
        ASSERT_TRUE(items.executeStep());
        EXPECT_EQ(items.getColumn(0).getString(), url);
        EXPECT_EQ(items.getColumn(1).getString(), source);
        EXPECT_EQ(items.getColumn(2).getString(), title);
    }
    // Exactly three rows: the two runs store no duplicate and no extra item.
    EXPECT_FALSE(items.executeStep());
    // The per-label checkpoint keeps the timeline's meta newest_id, 21, as the since_id for the
    // next run.
    SQLite::Statement checkpoint(db, "SELECT since_id FROM twitter_checkpoints WHERE label = 'twitter:@alice'");
    ASSERT_TRUE(checkpoint.executeStep());
    EXPECT_EQ(checkpoint.getColumn(0).getString(), "21");
    // The address in the first post is stored once as an indicator.
    SQLite::Statement iocs(db, "SELECT COUNT(*) FROM iocs WHERE value = '198.51.100.23'");
    ASSERT_TRUE(iocs.executeStep());
    EXPECT_EQ(iocs.getColumn(0).getInt(), 1);

    // With .env removed and TWITTER_BEARER left out of env, no token source remains.
    std::filesystem::remove(sandbox.work_dir() / ".env");
    // The count is taken here so that the last check of this block shows that neither failing run
    // sent a request.
    const auto requests_before = api.requests().size();
    const auto no_token = sandbox.run({"ingest-twitter"}, env);
    EXPECT_EQ(no_token.status, 1);
    EXPECT_EQ(no_token.out, "");
    EXPECT_EQ(no_token.err, "Error: Twitter Bearer token not provided\n");
    // --bearer satisfies the token check, so this run fails on the missing settings file, which
    // the message names with the system error text.
    const auto no_file = sandbox.run({"ingest-twitter-users", "--twitter", "absent.yaml", "--bearer", "x"}, env);
    EXPECT_EQ(no_file.status, 1);
    EXPECT_EQ(no_file.err, "Error: cannot read absent.yaml: No such file or directory\n");
    EXPECT_EQ(api.requests().size(), requests_before);

    // No run, failing or not, may print the token on either stream.
    for (const auto* result : {&search, &users, &no_token, &no_file}) {
        EXPECT_EQ(result->out.find(TOKEN), std::string::npos);
        EXPECT_EQ(result->err.find(TOKEN), std::string::npos);
    }
}

// Three hashtags return the same post, so the printed count must be of rows inserted, not of posts
// in the answer.
TEST(TwitterE2e, TheStoredCountIsOfRowsWritten)
{
    CliSandbox sandbox;
    sandbox.write_default_config();
    FixtureServer api;
    api.serve("/2/tweets/search/recent", R"({"data":[{"id":"31","text":"the same post"}]})", "application/json");
    sandbox.write_work_file("twitter.yaml", "hashtags: [a, b, c]\n");
    const std::map<std::string, std::string> env{{"VORNA_X_API_ROOT", api.base_url()},
                                                 {"TWITTER_BEARER", std::string(TOKEN)}};
    // One task at a time: the first search stores the post, the other two find it stored.
    auto run = sandbox.run({"ingest-twitter", "--concurrency", "1"}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    // With one task at a time they run in file order: #a inserts the link, #b and #c find it
    // already stored and print 0.
    EXPECT_EQ(run.out, "[+] Twitter twitter:#a: 1 tweets stored\n"
                       "[+] Twitter twitter:#b: 0 tweets stored\n"
                       "[+] Twitter twitter:#c: 0 tweets stored\n");
    // Answers that store nothing new are still answers.
    run = sandbox.run({"ingest-twitter"}, env);
    // The second run inserts nothing at all and still ends with 0, because a successful answer
    // that adds no row is no failure.
    EXPECT_EQ(run.status, 0) << run.err;
    // Three searches per run over two runs gives 6; stored posts do not cause a search to be
    // skipped.
    EXPECT_EQ(api.requests_for("/2/tweets/search/recent").size(), 6u);
}

// A store lock, then a trigger refusing one row, make runs end with 1; the check at the end shows
// that a page whose posts were not all stored is asked for again without since_id.
TEST(TwitterE2e, BothSubcommandsEndWithOneForPostsNotStoredAndTheNextRunsStoreThem)
{
    CliSandbox sandbox;
    sandbox.write_default_config();
    FixtureServer api;
    api.serve("/2/tweets/search/recent",
              R"({"data":[{"id":"11","text":"Loader at 198.51.100.23"},{"id":"12","text":"x"}]})", "application/json");
    api.serve("/2/users/by/username/alice", R"({"data":{"id":"77"}})", "application/json");
    // The page lists the newest post first: 22, then 21, with newest_id 22.
    api.serve("/2/users/77/tweets",
              R"({"data":[{"id":"22","text":"newest"},{"id":"21","text":"older"}],"meta":{"newest_id":"22"}})",
              "application/json");
    sandbox.write_work_file("twitter.yaml", "hashtags: [apt]\nusers: [alice]\n");
    const std::map<std::string, std::string> env{{"VORNA_X_API_ROOT", api.base_url()},
                                                 {"TWITTER_BEARER", std::string(TOKEN)}};
    const std::string db_path = (sandbox.work_dir() / "ti.db").string();
    const auto scalar = [&db_path](const std::string& sql) {
        SQLite::Database db(db_path);
        SQLite::Statement query(db, sql);
        return query.executeStep() ? query.getColumn(0).getString() : std::string("<none>");
    };

    // Held without a write for both runs: each waits its busy time once, then gives up.
    auto holder = store::open_store_with_schema(db_path);
    // holder is a connection in this test process, opened on the same file with the schema in
    // place.
    ASSERT_TRUE(holder);
    // BEGIN IMMEDIATE takes the write lock without writing anything, so both child runs find the
    // store locked until the ROLLBACK.
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    const auto search = sandbox.run({"ingest-twitter"}, env);
    const auto users = sandbox.run({"ingest-twitter-users"}, env);
    ASSERT_TRUE(holder->exec("ROLLBACK"));

    // The lock message names the holding process, which is this test process, so getpid() builds
    // the expected text.
    const std::string locked = fmt::format("database is locked (held by process {})", ::getpid());
    EXPECT_EQ(search.status, 1);
    // The run still prints its 0-stored line on stdout; the warning and the closing Error line
    // carry the count of posts not stored and the lock message.
    EXPECT_EQ(search.out, "[+] Twitter twitter:#apt: 0 tweets stored\n");
    EXPECT_EQ(
        search.err,
        fmt::format("[!] Twitter twitter:#apt: 2 tweets not stored: {0}\nError: 2 tweets not stored: {0}\n", locked));
    EXPECT_EQ(users.status, 1);
    EXPECT_EQ(users.out, "[+] Twitter @alice: 0 tweets stored\n");
    // The users subcommand prefixes its warning with "[twitter] alice:" where search uses "[!]
    // Twitter twitter:#apt:".
    EXPECT_EQ(users.err,
              fmt::format("[twitter] alice: 2 tweets not stored: {0}\nError: 2 tweets not stored: {0}\n", locked));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), "0");

    // The store takes the newer post and refuses the older one: the checkpoint stays before both.
    ASSERT_TRUE(holder->exec("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.item_url LIKE '%/21' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The trigger, created through holder, refuses only the link ending in /21, so 22 is inserted
    // and 21 is not.
    const auto refused = sandbox.run({"ingest-twitter-users"}, env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "[+] Twitter @alice: 1 tweets stored\n");
    // A count of 1 takes the singular "tweet" in both error lines.
    EXPECT_EQ(refused.err, "[twitter] alice: 1 tweet not stored: refused\nError: 1 tweet not stored: refused\n");
    // No checkpoint is written while any post of the page failed, so the next run starts from the
    // same place.
    EXPECT_EQ(scalar("SELECT since_id FROM twitter_checkpoints"), "<none>");
    // With the trigger gone the next runs can store every post.
    ASSERT_TRUE(holder->exec("DROP TRIGGER refuse"));

    const auto search_again = sandbox.run({"ingest-twitter"}, env);
    EXPECT_EQ(search_again.status, 0) << search_again.err;
    EXPECT_EQ(search_again.out, "[+] Twitter twitter:#apt: 2 tweets stored\n");
    const auto users_again = sandbox.run({"ingest-twitter-users"}, env);
    EXPECT_EQ(users_again.status, 0) << users_again.err;
    // 22 is already stored, so only 21 is inserted and the count is 1.
    EXPECT_EQ(users_again.out, "[+] Twitter @alice: 1 tweets stored\n");
    // Two search posts plus 22 and 21 from the timeline give 4 rows.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), "4");
    EXPECT_EQ(scalar("SELECT since_id FROM twitter_checkpoints WHERE label = 'twitter:@alice'"), "22");
    // Every page was asked for from the same place, until every post of it was stored.
    const auto pages = api.requests_for("/2/users/77/tweets");
    // Three timeline requests were made: the locked run, the refused run and the last run; none
    // carried since_id, since no checkpoint existed before any of them.
    ASSERT_EQ(pages.size(), 3u);
    for (const auto& page : pages) {
        EXPECT_EQ(page.params.count("since_id"), 0u) << page.target;
    }
}

TEST(TwitterE2e, RunsWhoseEveryRequestFailsEndWithOne)
{
    CliSandbox sandbox;
    sandbox.write_default_config();
    // accounts: [bob] adds a second search task beside #apt, and users lists two names, so each
    // subcommand runs 2 tasks.
    sandbox.write_work_file("twitter.yaml", "hashtags: [apt]\naccounts: [bob]\nusers: [alice, carol]\n");
    // Port 1 on the loopback address is expected to refuse the connection, so every request fails.
    const std::map<std::string, std::string> dead{{"VORNA_X_API_ROOT", "http://127.0.0.1:1"},
                                                  {"TWITTER_BEARER", std::string(TOKEN)}};
    struct Case {
        const char* subcommand;
        std::size_t tasks;
    };
    for (const auto& c : {Case{"ingest-twitter", 2}, Case{"ingest-twitter-users", 2}}) {
        SCOPED_TRACE(c.subcommand);
        const auto run = sandbox.run({c.subcommand}, dead);
        EXPECT_EQ(run.status, 1);
        // No task succeeded, so nothing goes to stdout.
        EXPECT_EQ(run.out, "");
        // For 2 tasks the closing line reads "(2 of 2 failed)".
        const std::string closing = "Error: no Twitter request succeeded (" + std::to_string(c.tasks) + " of " +
                                    std::to_string(c.tasks) + " failed)\n";
        // This size check keeps the unsigned subtraction in the substr call below from wrapping.
        ASSERT_GE(run.err.size(), closing.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - closing.size()), closing) << run.err;
        // Each failed task still wrote its own line before the closing one.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), static_cast<std::ptrdiff_t>(c.tasks + 1));
    }
}

} // namespace
} // namespace vorna::testing
