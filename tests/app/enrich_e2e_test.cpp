// End-to-end runs of enrich-iocs through the built program, with URLhaus stood in for by a
// loopback server. The run pauses 16 seconds between two indicators, so each case keeps to
// one indicator where it can.

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "store/connection.h"
#include "support/cli_runner.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"

namespace vorna::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Distinct key values let the tests check that each header carries exactly this value, and that no
// error output ever contains it.
constexpr const char* URLHAUS_KEY = "e2e-urlhaus-key-31337";
constexpr const char* VT_KEY = "e2e-vt-key-27182";

// Each test gets its own sandbox and its own loopback URLhaus server, and registers handlers on it
// before running the program; SetUp writes the default config first so every run starts from it.
class EnrichCommand : public ::testing::Test {
protected:
    void SetUp() override { sandbox.write_default_config(); }

    // Opens ti.db in the sandbox work directory with the schema applied, and throws with the
    // store's message on failure so a broken database stops the test at once. Every helper opens
    // its own connection, which is closed when the helper returns and is never held during a
    // program run.
    store::StoreConnection connect() const
    {
        auto connection = store::open_store_with_schema((sandbox.work_dir() / "ti.db").string());
        if (!connection) {
            throw std::runtime_error(connection.error().message);
        }
        return std::move(*connection);
    }

    /// One row of `iocs` for the value, under the item of article `article`.
    void seed_indicator(const std::string& type, const std::string& value, int article = 1) const
    {
        auto connection = connect();
        SQLite::Statement item(
            connection.db(),
            "INSERT OR IGNORE INTO items(id, source, source_url, item_url, title) "
            "VALUES (?1, 'Example', 'https://example.org/feed', 'https://example.org/p/' || ?1, 'Report')");
        item.bind(1, article);
        item.exec();
        // A plain insert adds an iocs row on every call, which is how the six-article test gets
        // six rows for one value.
        SQLite::Statement insert(connection.db(), "INSERT INTO iocs(item_id, type, value) VALUES (?1, ?2, ?3)");
        insert.bind(1, article);
        insert.bind(2, type);
        insert.bind(3, value);
        insert.exec();
    }

    std::string enrichment_row() const
    {
        auto connection = connect();
        SQLite::Statement query(connection.db(),
                                "SELECT ioc || '|' || ioc_type || '|' || IFNULL(vt_score,'-') || '|' || IFNULL(vt_hits,'-') "
                                "|| '|' || IFNULL(first_seen,'-') || '|' || IFNULL(urlhaus_hit,'-') || '|' || "
                                "IFNULL(urlhaus_tags,'-') FROM ioc_enrichment");
        // "absent" means the table has no row at all, which tests tell apart from a row whose
        // fields are all NULL.
        return query.executeStep() ? query.getColumn(0).getString() : std::string("absent");
    }

    /// Runs enrich-iocs with a key for each service, URLhaus at `urlhaus` and VirusTotal at
    /// `virus_total`.
    RunResult run_with_both_services(const FixtureServer& virus_total) const
    {
        // URLhaus always points at the fixture's own server; only the VirusTotal server differs
        // from test to test.
        return sandbox.run({"enrich-iocs"}, {{"URLHAUS_AUTH_KEY", URLHAUS_KEY},
                                             {"URLHAUS_BASE", urlhaus.base_url()},
                                             {"VT_API_KEY", VT_KEY},
                                             {"VORNA_VT_API_ROOT", virus_total.base_url()}});
    }

    CliSandbox sandbox;
    FixtureServer urlhaus;
};

// A VirusTotal key of blanks only, with no URLhaus key, counts as no key. The program prints the
// skip notice on stdout, exits 0, sends nothing and writes no row.
TEST_F(EnrichCommand, WithoutAKeyAnywhereTheGateStaysClosed)
{
    seed_indicator("ip", "203.0.113.7");
    const auto run = sandbox.run({"enrich-iocs"}, {{"VT_API_KEY", "   "}, {"URLHAUS_BASE", urlhaus.base_url()}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "No VT or URLHaus API keys configured; skipping IOC enrichment.\n");
    EXPECT_TRUE(urlhaus.requests().empty());
    EXPECT_EQ(enrichment_row(), "absent");
}

// With only the URLhaus key set, the VirusTotal columns stay NULL in the row.
TEST_F(EnrichCommand, OneIndicatorIsEnrichedFromUrlhaus)
{
    seed_indicator("ip", "203.0.113.7");
    urlhaus.post("/v1/host/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"query_status":"ok","firstseen":"2024-03-02 10:11:12 UTC","url_count":"2",)"
                        R"("urlhaus_reference":"https://urlhaus.example/host/203.0.113.7/","tags":["elf","mirai"]})",
                        "application/json");
    });
    // The provider's own key opens the gate.
    const auto run = sandbox.run({"enrich-iocs"}, {{"URLHAUS_AUTH_KEY", URLHAUS_KEY}, {"URLHAUS_BASE", urlhaus.base_url()}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // Progress and provider lines go to stderr, so stdout stays empty on success.
    EXPECT_EQ(run.err, "[1/1] ip 203.0.113.7\n[urlhaus] ip 203.0.113.7 -> query_status=ok\n");
    // An "ok" status is stored as urlhaus_hit 1, and the tag array is joined with commas:
    // ["elf","mirai"] becomes "elf,mirai".
    EXPECT_EQ(enrichment_row(), "203.0.113.7|ip|-|-|2024-03-02 10:11:12 UTC|1|elf,mirai");

    const auto requests = urlhaus.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The host lookup is sent form-encoded, and the key travels in the Auth-Key header.
    EXPECT_EQ(requests[0].body, "host=203.0.113.7");
    EXPECT_EQ(requests[0].header("Auth-Key"), URLHAUS_KEY);
}

// Six iocs rows for one value collapse to a single indicator, so the counter reads [1/1], there is
// no second step or pause, and each service gets exactly one request.
TEST_F(EnrichCommand, AValueThatSixArticlesNameIsAskedOnce)
{
    for (int article = 1; article <= 6; ++article) {
        seed_indicator("ip", "203.0.113.7", article);
    }
    FixtureServer virus_total;
    virus_total.serve("/api/v3/ip_addresses/203.0.113.7",
                      read_file(fixtures_dir() / "enrichment" / "vt_ip_address.json"), "application/json");
    urlhaus.post("/v1/host/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"query_status":"ok","firstseen":"2024-03-02 10:11:12 UTC","url_count":"2","tags":["elf"]})",
                        "application/json");
    });
    const auto run = run_with_both_services(virus_total);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("[1/1] ip 203.0.113.7\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("[2/")));
    EXPECT_EQ(virus_total.requests().size(), 1u);
    EXPECT_EQ(urlhaus.requests().size(), 1u);
    // The score 20 and the 4 hits come from the VirusTotal fixture file; the URLhaus fields come
    // from the handler above.
    EXPECT_EQ(enrichment_row(), "203.0.113.7|ip|20|4|2024-03-02 10:11:12 UTC|1|elf");
}

TEST_F(EnrichCommand, ASilentServerEndsAtTheTimeoutAndARunWithoutAnswersFails)
{
    seed_indicator("ip", "203.0.113.7");
    // A bound, not a timing assertion: the program must give up long before.
    const HeldAnswer held;
    urlhaus.post("/v1/host/",
                 held.handler(R"({"query_status":"no_results"})", "application/json", std::chrono::seconds(60)));
    const auto run = sandbox.run({"--timeout", "1", "enrich-iocs"},
                                 {{"URLHAUS_AUTH_KEY", URLHAUS_KEY}, {"URLHAUS_BASE", urlhaus.base_url()}});
    // Lets the held handler return once the program has exited, so the fixture server can shut
    // down.
    held.release();
    // With every lookup failed and none answered, the run exits 1 instead of 0.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("Enrich failed for (ip 203.0.113.7), src#1: http error: "));
    EXPECT_THAT(run.err, HasSubstr("\nError: every enrichment lookup failed (1 failed, none answered)\n"));
    // The http error text is printed, but the key must not appear in it.
    EXPECT_THAT(run.err, Not(HasSubstr(URLHAUS_KEY)));
    EXPECT_EQ(enrichment_row(), "absent");
}

TEST_F(EnrichCommand, AnIndicatorNoServiceIsAskedAboutIsNoAnswer)
{
    // URLhaus has no query for a CVE: no request is made for it, so nothing answered this run.
    // Two indicators, one pause.
    seed_indicator("ip", "203.0.113.7");
    // The CVE is seeded under article 1 as well, so it shares the item row with the ip.
    seed_indicator("cve", "CVE-2024-0001");
    // Loopback port 9 is used as the URLhaus base, and the ip lookup against it ends in an http
    // error.
    const auto run =
        sandbox.run({"enrich-iocs"}, {{"URLHAUS_AUTH_KEY", URLHAUS_KEY}, {"URLHAUS_BASE", "http://127.0.0.1:9"}});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("Enrich failed for (ip 203.0.113.7), src#1: http error: "));
    // The CVE is skipped without a request, so it is counted neither as failed nor as answered.
    EXPECT_THAT(run.err, Not(HasSubstr("Enrich failed for (cve")));
    // The summary must be the last thing written, and it counts only the ip: 1 failed.
    EXPECT_TRUE(run.err.ends_with("\nError: every enrichment lookup failed (1 failed, none answered)\n")) << run.err;
    EXPECT_EQ(enrichment_row(), "absent");
}

// Each service answers with a 307 to a second server on another port. The program follows both
// redirects, but sends neither key to the new origin.
TEST_F(EnrichCommand, KeysDoNotFollowARedirectToAnotherPort)
{
    seed_indicator("ip", "203.0.113.7");
    // Both services answer 307 to the same host on another port: another origin.
    FixtureServer virus_total;
    FixtureServer elsewhere;
    // The target URL is captured by value because the handler runs on the server's thread after
    // this scope.
    urlhaus.post("/v1/host/", [target = elsewhere.url("/v1/host/")](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", target);
    });
    virus_total.redirect("/api/v3/ip_addresses/203.0.113.7", elsewhere.url("/vt/203.0.113.7"), 307);
    elsewhere.post("/v1/host/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"query_status":"ok","firstseen":"2024-03-02 10:11:12 UTC","url_count":"2"})",
                        "application/json");
    });
    elsewhere.serve("/vt/203.0.113.7", read_file(fixtures_dir() / "enrichment" / "vt_ip_address.json"),
                    "application/json");

    const auto run = run_with_both_services(virus_total);
    EXPECT_EQ(run.status, 0) << run.err;
    // Both answers came from the second port.
    EXPECT_EQ(enrichment_row(), "203.0.113.7|ip|20|4|2024-03-02 10:11:12 UTC|1|-");

    // The first hop to each service still carries its own key.
    ASSERT_EQ(urlhaus.requests().size(), 1u);
    EXPECT_EQ(urlhaus.requests()[0].header("Auth-Key"), URLHAUS_KEY);
    ASSERT_EQ(virus_total.requests().size(), 1u);
    EXPECT_EQ(virus_total.requests()[0].header("x-apikey"), VT_KEY);
    const auto followed = elsewhere.requests();
    // One followed request per service: the URLhaus POST and the VirusTotal GET.
    ASSERT_EQ(followed.size(), 2u);
    for (const auto& request : followed) {
        SCOPED_TRACE(request.path);
        // An absent header tests false, so these checks fail if either key reached the second
        // port.
        EXPECT_FALSE(request.header("Auth-Key"));
        EXPECT_FALSE(request.header("x-apikey"));
    }
}

// Five encodings of the same blob are written into secrets.json in turn. Each run must treat the
// blob as no key, print the skip notice, contact neither service and leave the file unchanged.
TEST_F(EnrichCommand, AKeyProtectedByAnotherSystemIsNotSentAndTheFileStaysAsItIs)
{
    seed_indicator("ip", "203.0.113.7");
    FixtureServer virus_total;
    // A Windows data-protection blob, in each of the ways a secrets file written there (or
    // filled from that system's own tools) holds it.
    const std::string hex = "01000000d08c9ddf0115d1118c7a00c04fc297eb010000006d616465206f6e20616e6f74686572"
                            "2073797374656d";
    // The wrapped case writes \\r\\n so the JSON file holds the escape \r\n, and the parsed value
    // contains a real line break.
    const struct Case {
        const char* name;
        std::string blob;
    } cases[] = {
        {"Base64", "AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAAbWFkZSBvbiBhbm90aGVyIHN5c3RlbQ=="},
        {"Base64 split into groups by blanks",
         "AQAA ANCM nd8B FdER jHoA wE/C l+sB AAAA bWFk ZSBv biBh bm90 aGVy IHN5 c3Rl bQ=="},
        {"Base64 wrapped", "AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA\\r\\nbWFkZSBvbiBhbm90aGVyIHN5c3RlbQ=="},
        {"hex", hex},
        {"upper-case hex", "01000000D08C9DDF0115D1118C7A00C04FC297EB010000006D616465206F6E20616E6F74686572"
                           "2073797374656D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys get the same blob; "ver": 1 is written alongside them.
        const std::string secrets =
            "{\n  \"vt_api_key\": \"" + c.blob + "\",\n  \"urlhaus_api_key\": \"" + c.blob + "\",\n  \"ver\": 1\n}";
        // Each case overwrites the previous secrets file and keeps its path for the read-back
        // below.
        const auto file = sandbox.write_config("secrets.json", secrets);

        // No key variables are set here, so any key could only come from secrets.json.
        const auto run = sandbox.run(
            {"enrich-iocs"}, {{"URLHAUS_BASE", urlhaus.base_url()}, {"VORNA_VT_API_ROOT", virus_total.base_url()}});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "No VT or URLHaus API keys configured; skipping IOC enrichment.\n");
        EXPECT_TRUE(urlhaus.requests().empty());
        EXPECT_TRUE(virus_total.requests().empty());
        // The file must read back byte for byte as written, so the run may not rewrite it.
        EXPECT_EQ(read_file(file), secrets);
    }
}

} // namespace
} // namespace vorna::testing
