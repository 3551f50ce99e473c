// End-to-end runs of the built program: `taxii-ingest` against a fixture TAXII server, and
// the start-up failures of `taxii-serve`.

#include <sys/socket.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/cli_runner.h"
#include "support/fixture_server.h"

namespace vorna::testing {
namespace {

const std::string TAXII_TYPE = "application/taxii+json;version=2.1";
const std::string KEY = "k3y-that-must-stay-secret";

class TaxiiEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { sandbox.write_default_config(); }

    std::string pulled_db() const { return (sandbox.work_dir() / "pulled.db").string(); }

    CliSandbox sandbox;
    FixtureServer server;
};

TEST_F(TaxiiEndToEnd, IngestPullsTheTitledCollectionWithTheKeyOnEveryRequest)
{
    server.serve("/taxii/", R"({"title":"Fixture TAXII","api_roots":["/api/"]})", TAXII_TYPE);
    server.serve("/taxii//api/collections",
                 R"({"collections":[{"id":"mobile-1","title":"Mobile ATT&CK"},{"id":"ent-2","title":"Enterprise ATT&CK"}]})",
                 TAXII_TYPE);
    server.serve("/taxii//api/collections/ent-2/objects",
                 R"({"more":true,"next":"p2","objects":[)"
                 R"({"type":"indicator","id":"indicator--1","pattern":"[domain-name:value = 'a.example']"},)"
                 R"({"type":"attack-pattern","name":"Phishing","id":"attack-pattern--2"},)"
                 R"({"type":"indicator","id":"indicator--1","pattern":"[domain-name:value = 'b.example']"}]})",
                 TAXII_TYPE);
    const std::string base = server.url("/taxii/");

    const auto run = sandbox.run({"taxii-ingest", "--server", base, "--db-path", pulled_db(), "--api-key", KEY});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[taxii] connected to " + base + "\n[taxii] using collection: ent-2\n[taxii] pulled 3 objects\n"
                       "[taxii] stored into " + pulled_db() + "\n");
    EXPECT_EQ(run.out.find(KEY), std::string::npos);
    EXPECT_EQ(run.err.find(KEY), std::string::npos);

    const std::vector<std::string> paths = {"/taxii/", "/taxii//api/collections", "/taxii//api/collections/ent-2/objects"};
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(requests[i].path, paths[i]);
        EXPECT_EQ(requests[i].target, paths[i]);
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + KEY);
        EXPECT_EQ(requests[i].header("User-Agent"), "VorNA-TI/0.9 (+support@vorna-ti.example.org)");
    }

    SQLite::Database db(pulled_db());
    SQLite::Statement rows(db, "SELECT id, type, raw FROM stix_objects ORDER BY id");
    std::vector<std::string> stored;
    while (rows.executeStep()) {
        stored.push_back(rows.getColumn(0).getString() + " " + rows.getColumn(1).getString() + " " +
                         rows.getColumn(2).getString());
    }
    const std::vector<std::string> expected = {
        R"(attack-pattern--2 attack-pattern {"id":"attack-pattern--2","name":"Phishing","type":"attack-pattern"})",
        R"(indicator--1 indicator {"id":"indicator--1","pattern":"[domain-name:value = 'b.example']","type":"indicator"})",
    };
    EXPECT_EQ(stored, expected);
}

TEST_F(TaxiiEndToEnd, IngestWithoutAKeySendsNoAuthorizationAndAnErrorEndsTheRunWithStatus1)
{
    server.serve("/taxii/", R"({"title":"Unauthorized"})", TAXII_TYPE, 401);
    const std::string base = server.url("/taxii/");

    const auto run = sandbox.run({"taxii-ingest", "--server", base}, {{"VORNA_TI_DB", pulled_db()}});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: HTTP 401 Unauthorized for " + base + ": {\"title\":\"Unauthorized\"}\n");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(server.requests()[0].header("Authorization").has_value());
    EXPECT_FALSE(std::filesystem::exists(pulled_db()));
}

TEST_F(TaxiiEndToEnd, ServeStartUpFailuresEndWithStatus1)
{
    // A port that is taken while the program tries to bind it.
    httplib::Server holder;
    holder.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const int taken = holder.bind_to_any_port("127.0.0.1");
    ASSERT_GT(taken, 0);
    const std::string taken_bind = "127.0.0.1:" + std::to_string(taken);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string out;
        std::string err_start;
    };
    const Case cases[] = {
        {"no store path", {"taxii-serve", "--bind", "localhost:8080"}, {}, "",
         "Error: VORNA_TI_DB not set and no --db-path given\n"},
        {"host name", {"taxii-serve", "--bind", "localhost:8080", "--db-path", "x.db"}, {}, "",
         "Error: invalid --bind\n\nCaused by:\n    "},
        {"bare port", {"taxii-serve", "--bind", "8080"}, {{"VORNA_TI_DB", "x.db"}}, "",
         "Error: invalid --bind\n\nCaused by:\n    "},
        {"port taken", {"taxii-serve", "--bind", taken_bind, "--api-key", KEY}, {{"VORNA_TI_DB", "x.db"}},
         "Vorna TAXII listening on http://" + taken_bind + "\n", "Error: Address already in use\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = sandbox.run(c.args, c.env);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err.substr(0, c.err_start.size()), c.err_start);
        EXPECT_EQ(run.err.find(KEY), std::string::npos);
    }
}

} // namespace
} // namespace vorna::testing
