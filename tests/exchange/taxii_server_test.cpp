// The TAXII server: settings, address parsing, key check, query reading and the envelope as
// functions, then the routes over HTTP against an in-process server on 127.0.0.1.

#include "exchange/taxii.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/fixture_server.h"
#include "support/stix_rules.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"

namespace vorna::exchange {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TempStore;

const std::string TAXII_TYPE(TAXII_CONTENT_TYPE);

// ---- Settings and the listening address -------------------------------------------------------

TEST(TaxiiSettings, KeyAndStorePathComeFromArgumentsThenEnvironment)
{
    // Each row passes the given key and path as arguments, sets both environment variables and
    // states the key and path the settings should end with. A nullopt variable is left unset, as
    // the row without any store path shows.
    struct Case {
        const char* name;
        std::optional<std::string> given_key;
        std::optional<std::string> key_variable;
        std::optional<std::string> given_path;
        std::optional<std::string> path_variable;
        // Compared both with what taxii_api_key_from_env returns and with the api_key of the
        // resolved settings, so it must hold for the lookup alone even in rows whose settings are
        // refused.
        std::optional<std::string> expected_key;
        std::optional<std::string> expected_path;  ///< nothing: the settings fail
        const char* refused = nullptr;             ///< the settings fail with this error for the key
    };
    // Worked rows: an empty --api-key is refused, while an empty VORNA_TAXII_API_KEY counts as no
    // key. An empty VORNA_TI_DB is still taken as the path "" and succeeds. A key variable whose
    // bytes are not UTF-8 is returned by the lookup as it is, yet the settings refuse it. A store
    // variable that is not UTF-8 fails like an absent one, with the "not set" message.
    const Case cases[] = {
        {"arguments win", "k1", "k2", "a.db", "b.db", "k1", "a.db"},
        {"an empty given key is refused", "", "k2", "a.db", std::nullopt, "", "a.db", "invalid --api-key"},
        {"environment fills both", std::nullopt, "k2", std::nullopt, "b.db", "k2", "b.db"},
        {"an empty key variable is none", std::nullopt, "", std::nullopt, "", std::nullopt, ""},
        {"no key anywhere", std::nullopt, std::nullopt, "a.db", std::nullopt, std::nullopt, "a.db"},
        // A key the user set is never taken for none, even when no client can send it.
        {"key variable not UTF-8", std::nullopt, "\xFF\xFE", "a.db", std::nullopt, "\xFF\xFE", "a.db",
         "invalid VORNA_TAXII_API_KEY"},
        {"no store path", "k1", std::nullopt, std::nullopt, std::nullopt, "k1", std::nullopt},
        {"store variable not UTF-8", std::nullopt, std::nullopt, std::nullopt, "\xC3", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so each case gets its own ScopedEnv; what one row sets belongs
        // to that iteration's object rather than being shared across rows.
        ScopedEnv env;
        env.set("VORNA_TAXII_API_KEY", c.key_variable);
        env.set("VORNA_TI_DB", c.path_variable);
        // The key lookup is checked on its own, before the settings, because a row whose settings
        // fail still states what the lookup gives.
        EXPECT_EQ(taxii_api_key_from_env(c.given_key), c.expected_key);

        const auto state = resolve_taxii_settings(cli::TaxiiServeArgs{"0.0.0.0:9000", c.given_key, c.given_path});
        // The refusal is tested first because those rows also carry an expected path; without this
        // branch they would be expected to succeed.
        if (c.refused != nullptr) {
            ASSERT_FALSE(state.has_value());
            EXPECT_EQ(state.error().message, c.refused);
            continue;
        }
        // A missing path fails with exactly this message and no causes, unlike the bind and listen
        // errors below, which carry one cause each.
        if (!c.expected_path) {
            ASSERT_FALSE(state.has_value());
            EXPECT_EQ(state.error().message, "VORNA_TI_DB not set and no --db-path given");
            EXPECT_TRUE(state.error().causes.empty());
            continue;
        }
        ASSERT_TRUE(state.has_value()) << state.error().message;
        EXPECT_EQ(*state->db_path, *c.expected_path);
        // api_key is held through a pointer, so it is copied into an optional before being
        // compared with the row; a null pointer stands for no key.
        EXPECT_EQ(state->api_key ? std::optional<std::string>(*state->api_key) : std::nullopt, c.expected_key);
        EXPECT_EQ(*state->base_url, "http://0.0.0.0:9000");
    }
}

TEST(TaxiiSettings, BindTextParsesAsAnAddressWithoutNameLookups)
{
    // A null host marks a text that must be refused; port and canonical are then unused.
    struct Case {
        const char* text;
        const char* host;  ///< nullptr: "invalid --bind"
        int port;
        const char* canonical;
    };
    // Worked rows: leading zeros in the port are read as decimal (065535 gives 65535) and dropped
    // from the canonical form. IPv6 goes between brackets in its compressed lower-case form, so
    // the long loopback becomes [::1]. These are refused: host names (no lookup is made), the
    // short IPv4 form 127.1, ports above 65535, ports with signs or trailing letters, missing
    // ports, leading spaces, IPv6 without brackets, bracketed IPv4, IPv6 with a zone and the empty
    // text.
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080, "127.0.0.1:8080"},
        {"0.0.0.0:9000", "0.0.0.0", 9000, "0.0.0.0:9000"},
        {"127.0.0.1:0", "127.0.0.1", 0, "127.0.0.1:0"},
        {"127.0.0.1:065535", "127.0.0.1", 65535, "127.0.0.1:65535"},
        {"[::1]:9000", "::1", 9000, "[::1]:9000"},
        {"[0:0:0:0:0:0:0:1]:8080", "::1", 8080, "[::1]:8080"},
        {"[2001:DB8:0:0:0:0:0:1]:80", "2001:db8::1", 80, "[2001:db8::1]:80"},
        {"localhost:8080", nullptr, 0, ""},
        {"8080", nullptr, 0, ""},
        {"127.0.0.1", nullptr, 0, ""},
        {"127.0.0.1:", nullptr, 0, ""},
        {"127.0.0.1:65536", nullptr, 0, ""},
        {"127.0.0.1:80x", nullptr, 0, ""},
        {"127.0.0.1:-1", nullptr, 0, ""},
        {"127.0.0.1:+80", nullptr, 0, ""},
        {"256.0.0.1:80", nullptr, 0, ""},
        {"127.1:80", nullptr, 0, ""},
        {" 127.0.0.1:80", nullptr, 0, ""},
        {"::1:8080", nullptr, 0, ""},
        {"[::1]", nullptr, 0, ""},
        {"[::1]8080", nullptr, 0, ""},
        {"[127.0.0.1]:80", nullptr, 0, ""},
        {"[fe80::1%eth0]:80", nullptr, 0, ""},
        {"", nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = parse_bind_address(c.text);
        // Each refusal carries the one message "invalid --bind" and exactly one cause, the detail
        // that is printed when a valid row fails unexpectedly.
        if (c.host == nullptr) {
            ASSERT_FALSE(address.has_value());
            EXPECT_EQ(address.error().message, "invalid --bind");
            EXPECT_EQ(address.error().causes.size(), 1u);
            continue;
        }
        ASSERT_TRUE(address.has_value()) << address.error().causes.front();
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->canonical, c.canonical);
    }
}

TEST(TaxiiSettings, ServeReportsTheStorePathBeforeTheAddressAndPrintsNothing)
{
    ScopedEnv env;
    env.set("VORNA_TI_DB", std::nullopt);
    ::testing::internal::CaptureStdout();
    // Both calls use a host name, which parse_bind_address refuses. The first also lacks any store
    // path and fails on that instead, so serve_taxii resolves the store path before it parses the
    // bind text.
    const auto no_path = serve_taxii(cli::TaxiiServeArgs{"localhost:8080", std::nullopt, std::nullopt});
    const auto bad_bind = serve_taxii(cli::TaxiiServeArgs{"localhost:8080", std::nullopt, "ti.db"});
    // Neither failure prints anything: nothing reaches standard output before the settings and the
    // address are both good.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(no_path.has_value());
    EXPECT_EQ(no_path.error().message, "VORNA_TI_DB not set and no --db-path given");
    ASSERT_FALSE(bad_bind.has_value());
    EXPECT_EQ(bad_bind.error().message, "invalid --bind");
}

TEST(TaxiiListener, ATakenPortFailsNamingTheAddressWithTheSystemsReasonAndNoBanner)
{
    TempDir dir;
    TaxiiServerState state;
    state.db_path = std::make_shared<const std::string>((dir / "ti.db").string());
    state.base_url = std::make_shared<const std::string>("http://127.0.0.1:0");
    // Port 0 asks the system for a free port. port() reports the one actually bound, which the
    // second bind then tries to take while the first server still holds it.
    auto first = TaxiiServer::bind(state, *parse_bind_address("127.0.0.1:0"));
    ASSERT_TRUE(first.has_value()) << first.error().message;
    const std::string taken = "127.0.0.1:" + std::to_string((*first)->port());

    // The expected error names the address as text and carries one cause, the system's own message
    // for EADDRINUSE. The failure text therefore follows the platform's wording rather than a
    // fixed string.
    const Error expected("cannot listen on " + taken, {std::system_category().message(EADDRINUSE)});
    auto second = TaxiiServer::bind(state, *parse_bind_address(taken));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), expected);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // serve_taxii on the same taken address must fail with the same error and write nothing to
    // either stream, so no banner appears before the listener exists.
    const auto served = serve_taxii(cli::TaxiiServeArgs{taken, std::nullopt, (dir / "ti.db").string()});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(served.error(), expected);
}

TEST(TaxiiListener, StopBeforeServeMakesServeReturn)
{
    TempDir dir;
    TaxiiServerState state;
    state.db_path = std::make_shared<const std::string>((dir / "ti.db").string());
    state.base_url = std::make_shared<const std::string>("http://127.0.0.1:0");
    auto server = TaxiiServer::bind(state, *parse_bind_address("127.0.0.1:0"));
    ASSERT_TRUE(server.has_value()) << server.error().message;
    (*server)->stop();
    EXPECT_TRUE((*server)->serve().has_value());
}

TEST(TaxiiListener, ABracketedIpv6AddressIsBoundWithoutItsBrackets)
{
    TempDir dir;
    TaxiiServerState state;
    state.db_path = std::make_shared<const std::string>((dir / "ti.db").string());
    state.base_url = std::make_shared<const std::string>("http://[::1]:0");
    auto server = TaxiiServer::bind(state, *parse_bind_address("[::1]:0"));
    // A machine without an IPv6 loopback cannot bind [::1] at all, so the test is skipped rather
    // than failed.
    if (!server) {
        GTEST_SKIP() << "no IPv6 loopback here: " << server.error().message;
    }
    // serve blocks until stop, so it runs on its own thread. The client connects to ::1 without
    // brackets, which shows the listener was bound to the bare address the parser returned.
    std::thread serving([&server] { EXPECT_TRUE((*server)->serve().has_value()); });
    httplib::Client client("::1", (*server)->port());
    const auto result = client.Get("/taxii2/api/collections");
    (*server)->stop();
    serving.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

// ---- Key check, query and envelope -------------------------------------------------------------

TEST(TaxiiKeyCheck, OnlyTheExactBearerFormOfTheKeyPasses)
{
    // key is nullopt when the server has no key; header is nullopt when the request sends no
    // Authorization header.
    struct Case {
        std::optional<std::string_view> key;
        std::optional<std::string> header;
        bool passes;
    };
    // The scheme passes only as "Bearer" or "bearer" ("BEARER" fails), followed by exactly one
    // space and the whole key, with nothing before or after. With no key the header is not looked
    // at: absent or arbitrary, it passes. A key holding non-ASCII bytes fails even against an
    // identical header, while a tab in the key passes. An empty key needs "Bearer " with its
    // space; "Bearer" alone fails.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {std::nullopt, "anything at all \x01", true},
        {"s3cret", "Bearer s3cret", true},
        {"s3cret", "bearer s3cret", true},
        {"s3cret", std::nullopt, false},
        {"s3cret", "BEARER s3cret", false},
        {"s3cret", "Bearer  s3cret", false},
        {"s3cret", "Bearers3cret", false},
        {"s3cret", "Bearer s3cre", false},
        {"s3cret", "Bearer s3cret1", false},
        {"s3cret", "Bearer s3cret ", false},
        {"s3cret", " Bearer s3cret", false},
        {"s3cret", "Basic s3cret", false},
        {"s3cret", "Bearer", false},
        {"s3cret", "", false},
        {"s3cr\xC3\xA9t", "Bearer s3cr\xC3\xA9t", false},
        {"a\tb", "Bearer a\tb", true},
        {"", "Bearer ", true},
        {"", "bearer ", true},
        {"", "Bearer", false},
        {"", "Bearer x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key=" << c.key.value_or("<none>") << " header=" << c.header.value_or("<none>"));
        EXPECT_EQ(check_bearer_key(c.header, c.key), c.passes);
    }
}

TEST(TaxiiObjectsQuery, LimitAndNextAreReadAsFormDataAndOtherKeysIgnored)
{
    // accepted says whether the query is read at all; limit and next are only compared when it is.
    struct Case {
        const char* query;
        bool accepted;
        std::optional<std::uint32_t> limit;
        std::optional<std::string> next;
    };
    // Read as form data: '+' becomes a space and escapes are decoded before a value is judged. So
    // "limit=+7" becomes " 7" and is refused, "limit=%2B7" becomes "+7" and gives 7, and
    // "limit=1%200" becomes "1 0" and is refused. limit must fit 32 bits (4294967295 passes, one
    // more fails), may have leading zeros and must not be empty. Empty pairs are skipped. A
    // repeated limit or next is refused even with equal values. A bad escape, or a decoded byte
    // that is not UTF-8, refuses the query even under an ignored key.
    const Case cases[] = {
        {"", true, std::nullopt, std::nullopt},
        {"limit=0", true, 0, std::nullopt},
        {"limit=007", true, 7, std::nullopt},
        {"limit=%2B7", true, 7, std::nullopt},
        {"limit=4294967295", true, 4294967295u, std::nullopt},
        {"&&limit=3&", true, 3, std::nullopt},
        {"next=x+y%21&limit=2", true, 2, "x y!"},
        {"next=", true, std::nullopt, ""},
        {"added_after=2024-01-01T00:00:00Z&match%5Btype%5D=indicator&foo=1&foo=2", true, std::nullopt, std::nullopt},
        {"limit=+7", false, std::nullopt, std::nullopt},
        {"limit=4294967296", false, std::nullopt, std::nullopt},
        {"limit=99999999999999999999", false, std::nullopt, std::nullopt},
        {"limit=-1", false, std::nullopt, std::nullopt},
        {"limit=", false, std::nullopt, std::nullopt},
        {"limit", false, std::nullopt, std::nullopt},
        {"limit=abc", false, std::nullopt, std::nullopt},
        {"limit=1%200", false, std::nullopt, std::nullopt},
        {"limit=1&limit=1", false, std::nullopt, std::nullopt},
        {"next=a&next=a", false, std::nullopt, std::nullopt},
        {"limit=%ZZ", false, std::nullopt, std::nullopt},
        {"foo=%4", false, std::nullopt, std::nullopt},
        {"foo=%FF", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto query = visit_objects_query(c.query);
        ASSERT_EQ(query.has_value(), c.accepted);
        if (query) {
            EXPECT_EQ(query->limit, c.limit);
            EXPECT_EQ(query->next, c.next);
        }
    }
}

TEST(TaxiiEnvelope, WritesCompactJsonInFieldOrderAndLeavesOutAnAbsentNext)
{
    // An empty envelope has more false and no next, and empty_envelope_response carries exactly
    // that text with status 200.
    EXPECT_EQ(*serialize_taxii_envelope(TaxiiEnvelope{}), R"({"objects":[],"more":false})");
    EXPECT_EQ(*empty_envelope_response().body, R"({"objects":[],"more":false})");
    EXPECT_EQ(empty_envelope_response().status, 200);

    TaxiiEnvelope full;
    full.objects = {nlohmann::json::parse(R"({"b":1,"a":[true,null]})"), nlohmann::json("text")};
    full.more = true;
    full.next = "page 2";
    // Keys inside an object come out sorted (b before a becomes a before b), while the envelope
    // keeps objects, more, next in that order. next appears only because it is set here.
    EXPECT_EQ(*serialize_taxii_envelope(full), R"({"objects":[{"a":[true,null],"b":1},"text"],"more":true,"next":"page 2"})");

    TaxiiEnvelope broken;
    // A string that is not valid UTF-8 cannot be written as JSON, so serialization gives no value
    // instead of a body.
    broken.objects = {nlohmann::json("\xFF")};
    EXPECT_FALSE(serialize_taxii_envelope(broken).has_value());
}

TEST(TaxiiStoredObject, RawTextIsServedAsItsJsonWithSortedKeysElseAnEmptyObject)
{
    struct Case {
        std::string raw;
        const char* served;
    };
    // Keys are sorted, nested objects included, and any JSON value is kept, not only objects. Text
    // that does not parse, the empty text and truncated JSON all become {}. So do 100000 open
    // brackets and even 300 balanced pairs; the latter is valid JSON, so nesting that deep is
    // refused rather than parsed.
    const Case cases[] = {
        {R"({"type":"indicator","b":{"z":1,"a":2},"a":"x"})", R"({"a":"x","b":{"a":2,"z":1},"type":"indicator"})"},
        {"[1, 2]", "[1,2]"},
        {"\"text\"", "\"text\""},
        {"null", "null"},
        {"not json", "{}"},
        {"", "{}"},
        {"{\"a\":1", "{}"},
        {std::string(100000, '['), "{}"},
        {std::string(300, '[') + std::string(300, ']'), "{}"},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters go into the trace, since two rows are hundreds or a hundred
        // thousand characters long.
        SCOPED_TRACE(c.raw.substr(0, 40));
        EXPECT_EQ(stored_row_to_object(c.raw).dump(), c.served);
    }
}

// ---- Routes over HTTP ---------------------------------------------------------------------------

/// A store with the schema, a TAXII server over it on 127.0.0.1 at a free port, and a client.
class TaxiiServerTest : public ::testing::Test {
protected:
    // Stopping here joins the serving thread before members are destroyed; destroying a
    // std::thread that is still joinable calls std::terminate.
    void TearDown() override { stop(); }

    /// Stops the server started by `start`, if any; `start` may then begin another.
    void stop()
    {
        // stop comes first so serve returns and the thread can finish. join comes before reset
        // because the thread uses m_server until serve returns.
        if (m_server) {
            m_server->stop();
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        // After reset m_server is null, so a later stop does nothing and start can bind a new
        // server; the tests that loop over stores rely on this.
        m_server.reset();
    }

    // db_path defaults to the fixture's store. A key sets api_key; without one it stays null and
    // no key is asked for. base_url is the text the server advertises when a request names no
    // usable Host. readers may be null.
    void start(std::optional<std::string> key = std::nullopt, std::optional<std::string> db_path = std::nullopt,
               const std::string& base_url = "http://127.0.0.1:8080", std::shared_ptr<StoreReaders> readers = nullptr)
    {
        TaxiiServerState state;
        state.db_path = std::make_shared<const std::string>(db_path.value_or(m_store.path()));
        if (key) {
            state.api_key = std::make_shared<const std::string>(*key);
        }
        state.base_url = std::make_shared<const std::string>(base_url);
        state.readers = std::move(readers);
        auto bound = TaxiiServer::bind(state, *parse_bind_address("127.0.0.1:0"));
        ASSERT_TRUE(bound.has_value()) << bound.error().message;
        m_server = std::move(*bound);
        // The thread captures this and calls serve, which blocks until stop; its result is checked
        // only after stop makes it return.
        m_thread = std::thread([this] { EXPECT_TRUE(m_server->serve().has_value()); });
    }

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", m_server->port());
        // Paths are sent as written, so escapes such as %2D, %ZZ or a raw [ reach the server
        // untouched instead of being encoded again by httplib.
        c.set_url_encode(false);
        return c;
    }

    httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) const
    {
        return client().Get(path, headers);
    }

    /// The envelope of a GET that must answer 200 with one.
    nlohmann::json envelope_of(const std::string& path, const httplib::Headers& headers = {}) const
    {
        const auto result = get(path, headers);
        EXPECT_TRUE(result) << path;
        // With no response an empty envelope is returned, so the caller can go on after the
        // recorded failure instead of parsing nothing.
        if (!result) {
            return nlohmann::json{{"objects", nlohmann::json::array()}, {"more", false}};
        }
        EXPECT_EQ(result->status, 200) << path;
        EXPECT_EQ(result->get_header_value("Content-Type"), TAXII_TYPE);
        // parse throws if the body is not JSON, which ends the test with an exception.
        return nlohmann::json::parse(result->body);
    }

    /// The objects of a GET that must answer 200 with a last (or only) page.
    nlohmann::json objects_of(const std::string& path, const httplib::Headers& headers = {}) const
    {
        const auto body = envelope_of(path, headers);
        // A last page has more false and no next key at all, not a null one.
        EXPECT_EQ(body["more"], false) << path;
        EXPECT_FALSE(body.contains("next")) << path;
        return body["objects"];
    }

    /// Every object of a collection, page by page through "next"; the number of pages in `pages`.
    nlohmann::json all_pages(const std::string& path, std::size_t& pages) const
    {
        nlohmann::json objects = nlohmann::json::array();
        std::string next_query;
        // pages counts requests, and the cap of 1000 ends the loop if more never turns false. For
        // 20 objects at limit=5, the fourth page has more false, the loop breaks and pages is 4.
        for (pages = 1; pages < 1000; ++pages) {
            const auto body = envelope_of(path + next_query);
            for (const auto& object : body["objects"]) {
                objects.push_back(object);
            }
            if (body["more"] == false) {
                EXPECT_FALSE(body.contains("next"));
                break;
            }
            // The next token is appended as it came, after ? or & depending on whether path
            // already has a query; the client sends it without encoding.
            next_query = (path.find('?') == std::string::npos ? "?next=" : "&next=") + body["next"].get<std::string>();
        }
        return objects;
    }

    std::int64_t add_item(const std::string& url)
    {
        // Only item_url varies; the returned rowid is the item_id that add_ioc links IOCs to.
        SQLite::Statement insert(m_store.connection().db(),
                                 "INSERT INTO items(source, source_url, item_url) VALUES ('s', 'https://feed.example/', ?1)");
        insert.bind(1, url);
        insert.exec();
        return m_store.connection().last_insert_rowid();
    }

    void add_ioc(std::int64_t item, const std::string& type, const std::string& value,
                 const std::optional<std::string>& first_seen_at = std::nullopt,
                 const std::optional<std::string>& ingested_at = std::nullopt)
    {
        SQLite::Statement insert(m_store.connection().db(),
                                 "INSERT INTO iocs(item_id, type, value, first_seen_at, ingested_at) VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.bind(1, item);
        insert.bind(2, type);
        insert.bind(3, value);
        // The ternaries are used for their side effect: a missing timestamp is bound as SQL NULL
        // by bind with no value, not as an empty string.
        first_seen_at ? insert.bind(4, *first_seen_at) : insert.bind(4);
        ingested_at ? insert.bind(5, *ingested_at) : insert.bind(5);
        insert.exec();
    }

    void add_enrichment(const std::string& value, const std::string& type, std::optional<int> vt_hits,
                        const std::optional<std::string>& first_seen = std::nullopt,
                        const std::optional<std::string>& enriched_at = std::nullopt)
    {
        // COALESCE fills enriched_at with CURRENT_TIMESTAMP when none is given, so each row
        // inserted here has one.
        SQLite::Statement insert(m_store.connection().db(),
                                 "INSERT INTO ioc_enrichment(ioc, ioc_type, vt_hits, first_seen, enriched_at) "
                                 "VALUES (?1, ?2, ?3, ?4, COALESCE(?5, CURRENT_TIMESTAMP))");
        insert.bind(1, value);
        insert.bind(2, type);
        vt_hits ? insert.bind(3, *vt_hits) : insert.bind(3);
        first_seen ? insert.bind(4, *first_seen) : insert.bind(4);
        enriched_at ? insert.bind(5, *enriched_at) : insert.bind(5);
        insert.exec();
    }

    void add_stix_rows(const std::vector<std::pair<std::string, std::optional<std::string>>>& rows)
    {
        // The table is created here if absent, so the stored collection can be filled whatever the
        // store's own schema holds.
        m_store.connection().exec("CREATE TABLE IF NOT EXISTS stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT)");
        // The inserts run in one transaction committed at the end, so the rows become visible
        // together.
        SQLite::Transaction transaction(m_store.connection().db());
        SQLite::Statement insert(m_store.connection().db(), "INSERT INTO stix_objects(id, type, raw) VALUES (?1, ?2, ?3)");
        std::size_t n = 0;
        for (const auto& [type, raw] : rows) {
            // Ids are object--0, object--1 and so on, counted from zero on each call, so they are
            // unique within one call only; each test calls this at most once.
            insert.bind(1, "object--" + std::to_string(n++));
            insert.bind(2, type);
            raw ? insert.bind(3, *raw) : insert.bind(3);
            insert.exec();
            // reset lets the same prepared statement be bound and run again for the next row.
            insert.reset();
        }
        transaction.commit();
    }

    /// Whether the server comes to hold the connection of `sock` waiting for bytes of a
    /// request, within a minute.
    [[nodiscard]] bool reaches_wait(int sock) const
    {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // getsockname gives the client side's local port, which is how awaits_bytes_from names the
        // connection on the server's side.
        if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            return false;
        }
        // 60000 tries one millisecond apart, so about a minute before giving up.
        for (int wait = 0; wait < 60'000; ++wait) {
            if (m_server->awaits_bytes_from(ntohs(local.sin_port))) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    /// A connection that has sent half a request and sends no more; -1 when it cannot be made.
    int slow_connection() const
    {
        const int sock = connect_socket();
        // A request line and a header name with no end of line: the request is never whole, so the
        // server is left waiting for more bytes.
        const std::string part = "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        // The socket is returned even when sending failed or it is -1; the failure is recorded and
        // callers go on.
        if (sock < 0 || ::send(sock, part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size())) {
            ADD_FAILURE() << "cannot open a slow connection";
        }
        return sock;
    }

    /// A socket connected to the server, or -1.
    int connect_socket() const
    {
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(m_server->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A socket that cannot connect is closed and -1 returned; a socket() failure also leaves
        // sock at -1.
        if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(sock);
            return -1;
        }
        return sock;
    }

    /// A connection that has had one whole answer and is kept open, idle; -1 when it fails.
    int kept_alive_connection() const { return kept_alive_connections(1).front(); }

    /// `count` connections that have each had one whole answer and are kept open, idle: their
    /// requests are all sent before any answer is read, so that their waits begin together.
    std::vector<int> kept_alive_connections(std::size_t count) const
    {
        const std::string request = "GET /taxii2/api/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::vector<int> socks;
        for (std::size_t i = 0; i < count; ++i) {
            const int sock = connect_socket();
            // A five-second receive timeout makes a missing answer end recv with an error instead
            // of blocking.
            const timeval wait{5, 0};
            ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            if (sock < 0 ||
                ::send(sock, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
                ADD_FAILURE() << "cannot open a kept-alive connection";
            }
            socks.push_back(sock);
        }
        // All requests have been sent before any answer is read. Each answer is then read until
        // its head and the Content-Length bytes after it are in.
        for (const int sock : socks) {
            std::string answer;
            std::size_t length = std::string::npos;
            std::array<char, 4096> buffer{};
            while (length == std::string::npos || answer.size() < length) {
                const auto got = ::recv(sock, buffer.data(), buffer.size(), 0);
                if (got <= 0) {
                    ADD_FAILURE() << "no whole answer on a kept-alive connection: " << answer;
                    break;
                }
                answer.append(buffer.data(), static_cast<std::size_t>(got));
                const auto head_end = answer.find("\r\n\r\n");
                const auto length_at = answer.find("Content-Length: ");
                if (head_end != std::string::npos && length_at != std::string::npos) {
                    // 16 is the length of "Content-Length: " and 4 that of the blank line; stoul
                    // stops at the CR after the digits. A head whose blank line starts at 120 with
                    // a length of 200 needs 324 bytes read.
                    length = head_end + 4 + std::stoul(answer.substr(length_at + 16));
                }
            }
            // rfind at position 0 tests whether the answer starts with the status line of a 200.
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
        }
        return socks;
    }

    // The store each test fills before start; its path is the server's default store.
    TempStore m_store;
    // Null between stop and the next start.
    std::unique_ptr<TaxiiServer> m_server;
    // Runs serve; joined by stop.
    std::thread m_thread;
};

TEST_F(TaxiiServerTest, MetadataDocumentsAreExactTextsWithTheTaxiiMediaType)
{
    start(std::nullopt, std::nullopt, "http://0.0.0.0:9000");
    // The client names the server's own address as its Host, and discovery advertises that.
    const std::string api_root = "http://127.0.0.1:" + std::to_string(m_server->port()) + "/taxii2/api/";
    const std::string discovery =
        R"({"title":"VorNA TAXII Discovery","description":"VorNA TI internal TAXII 2.1 service",)"
        R"("default":")" +
        api_root + R"(","api_roots":[")" + api_root + R"("]})";
    const std::string curated =
        R"({"id":"vorna-public-iocs","title":"VorNA Curated IOCs","description":"Indicators curated by VorNA CTI ingestion",)"
        R"("can_read":true,"can_write":false,"media_types":["application/stix+json; version=2.1"]})";
    const std::string stored =
        R"({"id":"osint-taxii-iocs","title":"OSINT TAXII IOCs","description":"Indicators pulled from external TAXII feeds",)"
        R"("can_read":true,"can_write":false,"media_types":["application/stix+json; version=2.1"]})";
    const std::string not_found = R"({"title":"Not Found","description":"collection id not found","http_status":"404"})";
    struct Case {
        const char* path;
        int status;
        std::string body;
    };
    // Worked rows: a final slash is optional on the collection routes. The id is percent-decoded
    // before lookup, so %2D matches, but it is compared exactly and case-sensitively: upper case
    // or a trailing encoded space gives 404. An encoded slash stays inside the id and does not
    // reach the objects route. The query is ignored on the collection route, even with a bad
    // limit. A next that names no page gives 400 with a JSON error.
    const Case cases[] = {
        {"/taxii2/", 200, discovery},
        {"/taxii2/api/", 200,
         R"({"description":"STIX indicators from local VorNA TI DB","max_content_length":10000000,)"
         R"("title":"VorNA TAXII API Root","versions":["application/taxii+json;version=2.1"]})"},
        {"/taxii2/api/collections", 200, "{\"collections\":[" + curated + "," + stored + "]}"},
        {"/taxii2/api/collections/", 200, "{\"collections\":[" + curated + "," + stored + "]}"},
        {"/taxii2/api/collections/vorna-public-iocs", 200, curated},
        {"/taxii2/api/collections/vorna-public-iocs/", 200, curated},
        {"/taxii2/api/collections/osint-taxii-iocs?limit=x", 200, stored},
        {"/taxii2/api/collections/vorna%2Dpublic-iocs", 200, curated},
        {"/taxii2/api/collections/VORNA-PUBLIC-IOCS", 404, not_found},
        {"/taxii2/api/collections/vorna-public-iocs%20", 404, not_found},
        {"/taxii2/api/collections/x%2Fobjects", 404, not_found},
        {"/taxii2/api/collections/unknown/objects", 404, not_found},
        {"/taxii2/api/collections/VORNA-PUBLIC-IOCS/objects/", 404, not_found},
        {"/taxii2/api/collections/osint-taxii-iocs/objects?next=x", 400,
         R"({"title":"Bad Request","description":"\"next\" does not name a page of this collection","http_status":"400"})"},
        {"/taxii2/api/collections/vorna-public-iocs/objects?next=12", 400,
         R"({"title":"Bad Request","description":"\"next\" does not name a page of this collection","http_status":"400"})"},
        {"/taxii2/?anything=1", 200, discovery},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto result = get(c.path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body, c.body);
        // Error answers from these handlers carry the TAXII media type too, unlike the router's
        // bare answers tested below.
        EXPECT_EQ(result->get_header_value("Content-Type"), TAXII_TYPE);
    }
}

TEST_F(TaxiiServerTest, DiscoveryDropsEveryFinalSlashOfTheBaseAddress)
{
    TaxiiServerState state;
    state.db_path = std::make_shared<const std::string>("unused.db");
    // Three final slashes are all dropped, not just one.
    state.base_url = std::make_shared<const std::string>("http://[::1]:8080///");
    // An empty RequestOrigin carries no Host, so discovery falls back to base_url.
    const auto answer = handle_discovery(state, std::nullopt, RequestOrigin{});
    ASSERT_TRUE(answer.body);
    EXPECT_EQ(nlohmann::json::parse(*answer.body)["default"], "http://[::1]:8080/taxii2/api/");
}

TEST(TaxiiAdvertisedBase, HostAndForwardedSchemeNameTheBaseAndABadHostFallsBackToTheBindText)
{
    TaxiiServerState state;
    state.base_url = std::make_shared<const std::string>("http://0.0.0.0:8091");
    struct Case {
        std::optional<std::string> host;
        std::optional<std::string> proto;
        const char* base;
    };
    // The Host is kept as sent, case and trailing dot included, and underscore and tilde are
    // allowed in it. The forwarded scheme counts only when its first comma-separated entry is http
    // or https in any case, and it is lowered. ftp or an empty value falls back to http; the
    // scheme applies even without a Host. Refused hosts use the bind text: control characters,
    // path, query, fragment, user part, backslash, spaces, quotes, non-ASCII bytes, an empty or
    // out-of-range port, two ports, no host, broken brackets, bare IPv6 and a 300-character name.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "http://0.0.0.0:8091"},
        {"taxii.example", std::nullopt, "http://taxii.example"},
        {"taxii.example:8443", "https", "https://taxii.example:8443"},
        {"Taxii.Example.", "HTTPS", "https://Taxii.Example."},
        {"10.0.0.5:8091", "http", "http://10.0.0.5:8091"},
        {"[2001:db8::1]:8091", "https, http", "https://[2001:db8::1]:8091"},
        {"[::1]", std::nullopt, "http://[::1]"},
        {"in_ternal~host:65535", std::nullopt, "http://in_ternal~host:65535"},
        {"taxii.example", "ftp", "http://taxii.example"},
        {"taxii.example", "", "http://taxii.example"},
        {std::nullopt, "https", "https://0.0.0.0:8091"},
        // Hostile or broken hosts: the bind text instead.
        {"", std::nullopt, "http://0.0.0.0:8091"},
        {"evil.example\r\nX-Injected: 1", std::nullopt, "http://0.0.0.0:8091"},
        {"evil.example/path", std::nullopt, "http://0.0.0.0:8091"},
        {"evil.example?q", std::nullopt, "http://0.0.0.0:8091"},
        {"evil.example#x", std::nullopt, "http://0.0.0.0:8091"},
        {"user@evil.example", std::nullopt, "http://0.0.0.0:8091"},
        {"evil.example\\x", std::nullopt, "http://0.0.0.0:8091"},
        {"evil example", std::nullopt, "http://0.0.0.0:8091"},
        {"\"quoted\"", std::nullopt, "http://0.0.0.0:8091"},
        {"h\xC3\xA9.example", std::nullopt, "http://0.0.0.0:8091"},
        {"taxii.example:", std::nullopt, "http://0.0.0.0:8091"},
        {"taxii.example:65536", std::nullopt, "http://0.0.0.0:8091"},
        {"taxii.example:123456", std::nullopt, "http://0.0.0.0:8091"},
        {"taxii.example:80:80", std::nullopt, "http://0.0.0.0:8091"},
        {":8091", std::nullopt, "http://0.0.0.0:8091"},
        {"[::1", std::nullopt, "http://0.0.0.0:8091"},
        {"[not-v6]:80", std::nullopt, "http://0.0.0.0:8091"},
        {"[::1]x", std::nullopt, "http://0.0.0.0:8091"},
        {"2001:db8::1", std::nullopt, "http://0.0.0.0:8091"},
        {std::string(300, 'a'), std::nullopt, "http://0.0.0.0:8091"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.host.value_or("<none>") << " / " << c.proto.value_or("<none>"));
        // The same origin is checked through advertised_base_url and through the discovery
        // document, whose default and only api root must both be that base plus /taxii2/api/.
        EXPECT_EQ(advertised_base_url(state, RequestOrigin{c.host, c.proto}), c.base);
        const auto answer = handle_discovery(state, std::nullopt, RequestOrigin{c.host, c.proto});
        ASSERT_TRUE(answer.body);
        const auto document = nlohmann::json::parse(*answer.body);
        EXPECT_EQ(document["default"], std::string(c.base) + "/taxii2/api/");
        EXPECT_EQ(document["api_roots"], nlohmann::json::array({std::string(c.base) + "/taxii2/api/"}));
    }
}

TEST_F(TaxiiServerTest, PathsOutsideTheTableMethodsAndUndecodableParametersGetTheRoutersAnswers)
{
    start();
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    // Router answers have no body and no Content-Type. /taxii2 and /taxii2/api need their final
    // slash, and empty ids give 404. Ids that cannot be decoded, or that decode to a byte that is
    // not UTF-8, give 400. A bad limit gives 400 even on the unknown collection x, so the query is
    // read before the collection is looked up. Other methods give 405 on a known route and 404 on
    // an unknown path.
    const Case cases[] = {
        {"GET", "/taxii2", 404},
        {"GET", "/taxii2/api", 404},
        {"GET", "/", 404},
        {"GET", "/taxii2/api/collectionsx", 404},
        {"GET", "/taxii2/api/collections//", 404},
        {"GET", "/taxii2/api/collections//objects", 404},
        {"GET", "/taxii2/api/collections/x/objects/extra", 404},
        {"GET", "/taxii2/api/collections/x/manifest", 404},
        {"GET", "/taxii2/api/collections/%ZZ", 400},
        {"GET", "/taxii2/api/collections/%FF", 400},
        {"GET", "/taxii2/api/collections/%FF/objects", 400},
        {"GET", "/taxii2/api/collections/x/objects?limit=-1", 400},
        {"GET", "/taxii2/api/collections/x/objects?limit=+7", 400},
        {"GET", "/taxii2/api/collections/x/objects?limit=1&limit=2", 400},
        {"POST", "/taxii2/", 405},
        {"POST", "/taxii2/api/collections/vorna-public-iocs/objects", 405},
        {"DELETE", "/taxii2/api/collections/x", 405},
        {"PUT", "/taxii2/api/", 405},
        {"POST", "/elsewhere", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.method << " " << c.path);
        // A bare Request lets any method be sent through client().send with its path untouched.
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        const auto result = client().send(request);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body, "");
        EXPECT_FALSE(result->has_header("Content-Type"));
    }
}

TEST_F(TaxiiServerTest, HeadAnswersLikeGetWithoutABody)
{
    start();
    // The list includes an unknown collection and an unknown path, so HEAD must match GET's status
    // and Content-Type on error answers as well.
    for (const char* path : {"/taxii2/", "/taxii2/api/", "/taxii2/api/collections", "/taxii2/api/collections/unknown",
                             "/taxii2/api/collections/vorna-public-iocs/objects", "/taxii2/nowhere"}) {
        SCOPED_TRACE(path);
        const auto got = get(path);
        const auto head = client().Head(path);
        ASSERT_TRUE(got && head);
        EXPECT_EQ(head->status, got->status);
        EXPECT_EQ(head->get_header_value("Content-Type"), got->get_header_value("Content-Type"));
        EXPECT_EQ(head->body, "");
    }
}

TEST_F(TaxiiServerTest, WithAKeyEveryRouteRefusesRequestsWithoutIt)
{
    start("s3cret");
    // Unknown collections are in the list, so their 404 must not show before the key is checked.
    const std::vector<std::string> paths = {"/taxii2/", "/taxii2/api/", "/taxii2/api/collections/",
                                            "/taxii2/api/collections/vorna-public-iocs",
                                            "/taxii2/api/collections/unknown",
                                            "/taxii2/api/collections/unknown/objects",
                                            "/taxii2/api/collections/osint-taxii-iocs/objects?limit=3"};
    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
    };
    // Only the first Authorization header counts, whatever the case of its name. A refusal is 401
    // with no body, no Content-Type and no WWW-Authenticate header.
    const Case cases[] = {
        {"no header", {}, 401},
        {"wrong key", {{"Authorization", "Bearer s3cre7"}}, 401},
        {"capital scheme", {{"Authorization", "BEARER s3cret"}}, 401},
        {"first header decides (wrong first)", {{"Authorization", "Bearer nope"}, {"authorization", "Bearer s3cret"}}, 401},
        {"bearer form", {{"Authorization", "Bearer s3cret"}}, 200},
        {"lower-case scheme and header name", {{"authorization", "bearer s3cret"}}, 200},
    };
    for (const auto& path : paths) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << path << ": " << c.name);
            const auto result = get(path, c.headers);
            ASSERT_TRUE(result);
            // With the right key an unknown collection still answers 404; the other paths answer
            // the row's status.
            const int expected = c.status == 200 && path.find("unknown") != std::string::npos ? 404 : c.status;
            EXPECT_EQ(result->status, expected);
            if (expected == 401) {
                EXPECT_EQ(result->body, "");
                EXPECT_FALSE(result->has_header("Content-Type"));
                EXPECT_FALSE(result->has_header("WWW-Authenticate"));
            }
        }
    }
    // The router refuses an undecodable query before the key is looked at.
    const auto bad_query = get("/taxii2/api/collections/x/objects?limit=z");
    ASSERT_TRUE(bad_query);
    EXPECT_EQ(bad_query->status, 400);
}

TEST_F(TaxiiServerTest, WithoutAKeyAnAuthorizationHeaderIsIgnored)
{
    start();
    // A Basic header sent to a server without a key is not looked at.
    const auto result = get("/taxii2/api/collections", {{"Authorization", "Basic dXNlcjpwYXNz"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

TEST_F(TaxiiServerTest, CuratedCollectionServesValidStableIndicatorsAboveTwoDetections)
{
    const std::string sha256(64, 'a');
    const std::string md5(32, 'B');
    const auto a = add_item("https://a.example/1");
    const auto b = add_item("https://a.example/2");
    const auto c = add_item("https://a.example/3");
    // Only IOCs whose enrichment has the same value, exactly the same type and more than two hits
    // are served. three.example (3) is served. two.example (2), the null count and the unenriched
    // value are not. The IPv4 value is not joined because its enrichment type differs in case.
    add_ioc(a, "domain", "three.example", "2024-03-01T00:00:00+00:00", "2024-03-02T00:00:00+00:00");
    add_enrichment("three.example", "domain", 3);
    add_ioc(a, "domain", "two.example");
    add_enrichment("two.example", "domain", 2);
    add_ioc(a, "domain", "null-hits.example");
    add_enrichment("null-hits.example", "domain", std::nullopt);
    add_ioc(a, "domain", "unenriched.example");
    add_ioc(a, "ip", "198.51.100.1", std::nullopt, "2024-04-01T00:00:00+00:00");
    add_enrichment("198.51.100.1", "IP", 40);  // type case differs: no join
    add_ioc(a, "ip", "2001:db8::1", "yesterday", "2024-06-01 00:00:00");
    add_enrichment("2001:db8::1", "ip", 4);
    add_ioc(a, "url", "http://x.example/a'b\\c", std::nullopt, "2024-04-01T00:00:00+00:00");
    add_enrichment("http://x.example/a'b\\c", "url", 9, "2023-01-01T00:00:00Z");
    add_ioc(a, "sha256", sha256, std::nullopt, std::nullopt);
    add_enrichment(sha256, "sha256", 5, "2023-01-01T00:00:00Z");
    add_ioc(a, "md5", md5, std::nullopt, std::nullopt);
    add_enrichment(md5, "md5", 5, std::nullopt, "2024-05-06 07:08:09");
    for (const auto item : {a, b, c}) {
        add_ioc(item, "email", "x@evil.example", "2024-02-02T00:00:00+00:00");
    }
    add_enrichment("x@evil.example", "email", 12);
    start();

    const auto objects = objects_of("/taxii2/api/collections/vorna-public-iocs/objects");
    std::multimap<std::string, std::string> served;  // pattern -> valid_from
    std::set<std::string> ids;
    for (const auto& object : objects) {
        SCOPED_TRACE(object.dump());
        // stix_indicator_problems lists the ways an object breaks the support code's STIX
        // indicator rules; an empty list means it passes them.
        EXPECT_EQ(testing::stix_indicator_problems(object), std::vector<std::string>{});
        EXPECT_EQ(object["created"], object["valid_from"]);
        served.emplace(object["pattern"], object["valid_from"]);
        ids.insert(object["id"].get<std::string>());
    }
    // valid_from is taken from the first usable of first_seen_at, ingested_at, the enrichment's
    // first_seen and enriched_at, in UTC with milliseconds. three.example takes 03-01 over 03-02,
    // and the IPv6 value skips the unparseable "yesterday" for its ingested_at. The URL's
    // ingested_at beats its 2023 first_seen, the SHA-256 without IOC times takes first_seen, and
    // the MD5 takes enriched_at. Quotes and backslashes are escaped in patterns, the MD5 is
    // lowered and an IP with colons becomes ipv6-addr.
    const std::multimap<std::string, std::string> expected = {
        {"[domain-name:value = 'three.example']", "2024-03-01T00:00:00.000Z"},
        {"[ipv6-addr:value = '2001:db8::1']", "2024-06-01T00:00:00.000Z"},
        {"[url:value = 'http://x.example/a\\'b\\\\c']", "2024-04-01T00:00:00.000Z"},
        {"[file:hashes.'SHA-256' = '" + sha256 + "']", "2023-01-01T00:00:00.000Z"},
        {"[file:hashes.'MD5' = '" + std::string(32, 'b') + "']", "2024-05-06T07:08:09.000Z"},
        {"[email-addr:value = 'x@evil.example']", "2024-02-02T00:00:00.000Z"},
        {"[email-addr:value = 'x@evil.example']", "2024-02-02T00:00:00.000Z"},
        {"[email-addr:value = 'x@evil.example']", "2024-02-02T00:00:00.000Z"},
    };
    EXPECT_EQ(served, expected);
    // One value in three items: three objects, three ids.
    EXPECT_EQ(ids.size(), objects.size());

    // A second poll sees the very same objects, so a client never stores one twice.
    EXPECT_EQ(objects_of("/taxii2/api/collections/vorna-public-iocs/objects/"), objects);
}

TEST_F(TaxiiServerTest, PagesFollowNextInAStableOrderUntilMoreIsFalse)
{
    const auto item = add_item("https://a.example/1");
    const auto other = add_item("https://a.example/2");
    for (int i = 0; i < 23; ++i) {
        const std::string value = "host" + std::to_string(i) + ".example";
        add_ioc(item, "domain", value, "2024-01-01T00:00:00Z");
        // Values 0, 5, 10, 15 and 20 also go under the second item; only 5, 10 and 15 are flagged,
        // which adds three objects.
        if (i % 5 == 0) {
            add_ioc(other, "domain", value, "2024-01-02T00:00:00Z");  // the same value under a second item
        }
        // Hits of 1 for i = 0, 4, 8, 12, 16 and 20 keep those six values out, leaving 17 flagged.
        add_enrichment(value, "domain", i % 4 == 0 ? 1 : 3);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> stored;
    for (int i = 0; i < 11; ++i) {
        // Rows 0, 3, 6 and 9 are attack patterns, leaving 7 indicators.
        stored.push_back({i % 3 == 0 ? "attack-pattern" : "indicator",
                          R"({"id":"indicator--)" + std::to_string(i) + R"(","type":"indicator"})"});
    }
    add_stix_rows(stored);
    start();

    struct Case {
        std::string collection;
        std::string limit;
        std::size_t objects;
        std::size_t pages;
    };
    // 17 flagged values, 3 of them under two items: 20 objects; 7 stored indicators.
    const Case cases[] = {
        {"vorna-public-iocs", "5", 20, 4}, {"vorna-public-iocs", "1", 20, 20}, {"vorna-public-iocs", "20", 20, 1},
        {"vorna-public-iocs", "19", 20, 2}, {"osint-taxii-iocs", "3", 7, 3},   {"osint-taxii-iocs", "7", 7, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collection + " limit " + c.limit);
        const std::string path = "/taxii2/api/collections/" + c.collection + "/objects/?limit=" + c.limit;
        std::size_t pages = 0;
        const auto objects = all_pages(path, pages);
        EXPECT_EQ(objects.size(), c.objects);
        EXPECT_EQ(pages, c.pages);
        std::set<std::string> ids;
        for (const auto& object : objects) {
            ids.insert(object["id"].get<std::string>());
        }
        // Ids are unique across pages, so no object is repeated at a page boundary.
        EXPECT_EQ(ids.size(), objects.size());
        // Paging changes nothing of the objects or their order.
        EXPECT_EQ(objects, objects_of("/taxii2/api/collections/" + c.collection + "/objects"));
    }
}

TEST_F(TaxiiServerTest, RowsThatAreNotUtf8TextAreLeftOut)
{
    const auto item = add_item("https://a.example/1");
    add_ioc(item, "domain", "good.example");
    add_enrichment("good.example", "domain", 5);
    // A value holding a byte that is not UTF-8, enriched like the good one, must still be left
    // out.
    add_ioc(item, "domain", "bad\xFF.example");
    add_enrichment("bad\xFF.example", "domain", 5);
    // Only the first row is served: a raw text that is not UTF-8 and a NULL raw are both left out.
    add_stix_rows({{"indicator", R"({"id":"indicator--1"})"}, {"indicator", "\"\xFF\""}, {"indicator", std::nullopt}});
    {
        SQLite::Statement blob(m_store.connection().db(), "INSERT INTO stix_objects(id, type, raw) VALUES ('b', 'indicator', ?1)");
        // Bound through a pointer and a size, the raw value is stored as a BLOB rather than text
        // and is left out too, even though its bytes are {}.
        blob.bind(1, static_cast<const void*>("{}"), 2);
        blob.exec();
    }
    start();
    const auto curated = objects_of("/taxii2/api/collections/vorna-public-iocs/objects");
    ASSERT_EQ(curated.size(), 1u);
    EXPECT_EQ(curated[0]["pattern"], "[domain-name:value = 'good.example']");
    // Compared as dumped text, so the object must be exactly the parsed first row with nothing
    // added.
    EXPECT_EQ(objects_of("/taxii2/api/collections/osint-taxii-iocs/objects").dump(), R"([{"id":"indicator--1"}])");
}

TEST_F(TaxiiServerTest, StoredCollectionServesIndicatorRowsAsParsedJson)
{
    add_stix_rows({
        {"indicator", R"({"type":"indicator","pattern":"[x]","id":"indicator--a"})"},
        {"attack-pattern", R"({"type":"attack-pattern","id":"attack-pattern--b"})"},
        {"indicator", "not json"},
        {"indicator", "[1,2]"},
        {"Indicator", R"({"id":"c"})"},
    });
    start();
    // match[type] is sent raw and ignored: it changes neither the status nor which rows are
    // served.
    const auto result = get("/taxii2/api/collections/osint-taxii-iocs/objects?match[type]=x");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), TAXII_TYPE);
    // Only rows typed exactly indicator are served, so Indicator and attack-pattern are left out.
    // Text that is not JSON becomes {}, the array stays an array and keys are sorted.
    EXPECT_EQ(result->body, R"({"objects":[{"id":"indicator--a","pattern":"[x]","type":"indicator"},{},[1,2]],"more":false})");
}

TEST_F(TaxiiServerTest, LimitDefaultsTo1000AndIsHeldBetween1And5000)
{
    // 5001 rows exceed the largest page, so each case must report more and a next.
    std::vector<std::pair<std::string, std::optional<std::string>>> rows(5001, {"indicator", std::string("{}")});
    add_stix_rows(rows);
    start();
    const std::string path = "/taxii2/api/collections/osint-taxii-iocs/objects";
    struct Case {
        const char* query;
        std::size_t served;
    };
    // No limit gives 1000 and 0 is raised to 1. Larger values are cut to 5000, the 32-bit maximum
    // included. %2B7 decodes to +7 and gives 7, as in the query test.
    const Case cases[] = {
        {"", 1000}, {"?limit=0", 1}, {"?limit=007", 7}, {"?limit=%2B7", 7}, {"?limit=5000", 5000},
        {"?limit=5001", 5000}, {"?limit=4294967295", 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto body = envelope_of(path + c.query);
        EXPECT_EQ(body["objects"].size(), c.served);
        EXPECT_EQ(body["more"], true);
        EXPECT_TRUE(body.contains("next"));
    }
}

TEST_F(TaxiiServerTest, AStoreThatIsMissingOrCorruptAnswers500AndIsNeverCreated)
{
    TempDir dir;
    const auto missing = dir / "missing.db";
    const auto corrupt = dir / "corrupt.db";
    {
        // 4096 bytes of one letter do not start like an SQLite file, so opening reads it as not a
        // database.
        std::ofstream out(corrupt, std::ios::binary);
        out << std::string(4096, 'x');
    }
    const auto empty = dir / "empty.db";
    // An empty file opens as a store without tables.
    std::ofstream(empty).close();
    const std::string failure = R"({"title":"Internal Server Error","description":"the store cannot be read","http_status":"500"})";
    struct Case {
        std::filesystem::path store;
        const char* collection;
        int status;
        std::string err_start;  ///< empty: nothing on standard error
    };
    // The missing file and the folder that does not exist fail on opening. corrupt fails as not a
    // database. The empty file fails for the curated collection, whose query names a table that is
    // not there.
    const Case cases[] = {
        {missing, "vorna-public-iocs", 500, "[!] TAXII store " + missing.string() + " cannot be read: "},
        {missing, "osint-taxii-iocs", 500, "[!] TAXII store " + missing.string() + " cannot be read: "},
        {dir / "no-such-folder" / "ti.db", "osint-taxii-iocs", 500, "[!] TAXII store "},
        {corrupt, "vorna-public-iocs", 500, "[!] TAXII store " + corrupt.string() + " cannot be read: file is not a database"},
        {corrupt, "osint-taxii-iocs", 500, "[!] TAXII store " + corrupt.string() + " cannot be read: file is not a database"},
        {empty, "vorna-public-iocs", 500, "[!] TAXII store " + empty.string() + " cannot be read: no such table: "},
        // A store that never pulled has no stored objects yet: an empty collection, not a fault.
        {empty, "osint-taxii-iocs", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store.string() + " " + c.collection);
        // Each case starts its own server on the case's store and stops it at the end of the loop,
        // since start needs the previous server gone.
        start(std::nullopt, c.store.string());
        ::testing::internal::CaptureStderr();
        const auto result = get(std::string("/taxii2/api/collections/") + c.collection + "/objects");
        // Standard error is captured only around the request, so the line checked is the server's
        // report of this failure.
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->get_header_value("Content-Type"), TAXII_TYPE);
        if (c.status == 500) {
            EXPECT_EQ(result->body, failure);
            EXPECT_EQ(err.substr(0, c.err_start.size()), c.err_start);
            // Exactly one line on standard error for one failed request.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        } else {
            EXPECT_EQ(result->body, R"({"objects":[],"more":false})");
            EXPECT_EQ(err, "");
        }
        stop();
    }
    // Reading must neither create the missing store nor write anything into the empty one.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST_F(TaxiiServerTest, ClientsThatTrickleHalfARequestDoNotHoldUpTheOthers)
{
    start();
    // 100 connections each stop part-way through a request and are left open for the whole test.
    constexpr int SLOW_CLIENTS = 100;
    std::vector<int> slow;
    for (int i = 0; i < SLOW_CLIENTS; ++i) {
        slow.push_back(slow_connection());
    }
    auto quick = client();
    // Three-second timeouts make a blocked server fail the test rather than hang it.
    quick.set_connection_timeout(std::chrono::seconds(3));
    quick.set_read_timeout(std::chrono::seconds(3));
    for (const char* path : {"/taxii2/", "/taxii2/api/collections/vorna-public-iocs/objects"}) {
        SCOPED_TRACE(path);
        const auto answer = quick.Get(path);
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
    }
    for (const int sock : slow) {
        ::close(sock);
    }
}

TEST_F(TaxiiServerTest, AConnectionBeyondTheCapIsRefusedAtOnce)
{
    start();
    std::vector<int> held;
    // Exactly TAXII_MAX_CONNECTIONS connections, each holding part of a request.
    for (std::size_t i = 0; i < TAXII_MAX_CONNECTIONS; ++i) {
        held.push_back(slow_connection());
    }
    // Each held request is still arriving, so none of them has stalled, and the extra
    // connection sends only part of a request too.
    for (const int sock : held) {
        ::send(sock, "a", 1, MSG_NOSIGNAL);
    }
    const int extra = slow_connection();
    // A three-second receive timeout bounds the wait if no answer comes.
    const timeval wait{3, 0};
    ::setsockopt(extra, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer(256, '\0');
    // MSG_WAITALL waits for all 256 bytes, so recv returns early only when the server closes the
    // connection or the timeout ends it. resize keeps just the bytes received, none on an error.
    const auto got = ::recv(extra, answer.data(), answer.size(), MSG_WAITALL);
    answer.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    // The refusal is a bare 503 with an empty body and Connection: close, sent without waiting for
    // the extra client's request to finish.
    EXPECT_EQ(answer, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(extra);
    for (const int sock : held) {
        ::close(sock);
    }
}

TEST_F(TaxiiServerTest, ConnectionsIdleBetweenRequestsOrStalledInOneMakeRoomForANewClientOldestFirst)
{
    struct Case {
        const char* name;
        bool kept_alive;                 ///< idle after a whole answer, else half a request
        std::chrono::milliseconds quiet; ///< how long the held connections send nothing
    };
    // Kept-alive connections are idle at once, so no quiet time is needed. Half-request
    // connections stay silent for 1.5 seconds to count as stalled.
    const Case cases[] = {
        {"idle between requests", true, std::chrono::milliseconds(0)},
        {"silent for over a second in a request", false, std::chrono::milliseconds(1500)},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        start();
        // Once a request is answered, every worker has started and takes its connection at once.
        ASSERT_TRUE(get("/taxii2/"));
        // The first has begun its wait before any other is opened, however late a busy
        // machine runs its worker, and is clearly the oldest beyond the resolution of the
        // server's clock.
        std::vector<int> held{one.kept_alive ? kept_alive_connection() : slow_connection()};
        ASSERT_TRUE(reaches_wait(held.front())) << "the first connection never reached its wait";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (one.kept_alive) {
            // The rest at once: once every worker is taken, a connection idle for a second
            // leaves by itself, and were the waits spread over more than that by a busy
            // machine, one that is not the oldest could leave first and make room instead.
            const auto rest = kept_alive_connections(TAXII_MAX_CONNECTIONS - 1);
            held.insert(held.end(), rest.begin(), rest.end());
        } else {
            for (std::size_t i = 1; i < TAXII_MAX_CONNECTIONS; ++i) {
                held.push_back(slow_connection());
                // Each half-request connection is confirmed waiting before the next opens, so
                // their ages follow the order of opening.
                ASSERT_TRUE(reaches_wait(held.back())) << "connection " << i << " never reached its wait";
            }
        }
        // In the stalled case this sleep lets each held connection pass the time after which a
        // silent request counts as stalled.
        std::this_thread::sleep_for(one.quiet);
        auto fresh = client();
        fresh.set_read_timeout(std::chrono::seconds(3));
        // With each worker held, this request can only be answered if the server ends one held
        // connection.
        const auto answer = fresh.Get("/taxii2/");
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
        // The connection waiting longest was shut to make room: it reads the end of the stream.
        const timeval wait{3, 0};
        ::setsockopt(held.front(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte = 0;
        // recv returning 0 means the server shut the connection in an orderly way; a timeout would
        // return -1 instead.
        EXPECT_EQ(::recv(held.front(), &byte, 1, 0), 0);
        for (const int sock : held) {
            ::close(sock);
        }
        // Each case needs a fresh server, so the next start finds none left running.
        stop();
    }
}

TEST_F(TaxiiServerTest, FreshClientsAreAnsweredBesideMoreSlowClientsThanWorkersThatReconnect)
{
    start();
    // Each slow client sends its request a byte a second and connects again whenever the
    // server ends its connection, as an attacker holding the server would.
    constexpr std::size_t SLOW_CLIENTS = TAXII_MAX_CONNECTIONS + 44;
    // The padded header makes the request about 250 bytes, so at one byte a second none is ever
    // whole during the test.
    const std::string request =
        "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a') + "\r\n\r\n";
    std::atomic<bool> done{false};
    std::thread slow_crowd([&] {
        std::vector<std::pair<int, std::size_t>> slow(SLOW_CLIENTS, {-1, 0});
        while (!done) {
            const auto round = std::chrono::steady_clock::now();
            for (auto& [sock, sent] : slow) {
                if (sock >= 0) {
                    pollfd entry{sock, POLLIN, 0};
                    // A readable socket means the server sent an answer or closed it; either way
                    // it is closed and a new connection is made in the same pass.
                    if (::poll(&entry, 1, 0) > 0) {
                        ::close(sock);
                        sock = -1;
                    }
                }
                if (sock < 0) {
                    sock = connect_socket();
                    sent = 0;
                }
                // One byte per connection per round; each connection resumes from its own sent
                // count, and a fresh connection starts again from the first byte.
                if (sock >= 0 && sent < request.size() && ::send(sock, request.data() + sent, 1, MSG_NOSIGNAL) == 1) {
                    ++sent;
                }
            }
            // Rounds start a second apart; sleeping in 20 ms steps lets done end the thread
            // quickly.
            while (!done && std::chrono::steady_clock::now() - round < std::chrono::seconds(1)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        for (const auto& one : slow) {
            if (one.first >= 0) {
                ::close(one.first);
            }
        }
    });
    // Past the few seconds after which a request still incomplete counts as stalled.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    std::vector<int> statuses;
    // Ten fresh clients a quarter second apart must each get 200 within three seconds. A failed
    // request is recorded as -1, so the final comparison shows which probe failed.
    for (int probe = 0; probe < 10; ++probe) {
        auto fresh = client();
        fresh.set_connection_timeout(std::chrono::seconds(3));
        fresh.set_read_timeout(std::chrono::seconds(3));
        const auto answer = fresh.Get("/taxii2/");
        statuses.push_back(answer ? answer->status : -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    done = true;
    slow_crowd.join();
    EXPECT_EQ(statuses, std::vector<int>(10, 200));
}

TEST_F(TaxiiServerTest, ObjectRequestsShareABoundedSetOfStoreReaders)
{
    const auto item = add_item("https://a.example/1");
    for (int i = 0; i < 50; ++i) {
        const std::string value = "host" + std::to_string(i) + ".example";
        add_ioc(item, "domain", value);
        add_enrichment(value, "domain", 7);
    }
    // Two readers are shared by 24 concurrent requests, so at most two requests read the store at
    // once.
    constexpr std::size_t BOUND = 2;
    const auto readers = make_store_readers(m_store.path(), BOUND);
    start(std::nullopt, std::nullopt, "http://127.0.0.1:8080", readers);
    constexpr int REQUESTS = 24;
    std::vector<std::thread> threads;
    threads.reserve(REQUESTS);
    std::vector<std::size_t> counts(REQUESTS, 0);
    for (int i = 0; i < REQUESTS; ++i) {
        threads.emplace_back([this, i, &counts] {
            const auto result = get("/taxii2/api/collections/vorna-public-iocs/objects");
            if (result && result->status == 200) {
                // counts is sized in advance and each thread writes only its own index, so no two
                // threads write the same element.
                counts[i] = nlohmann::json::parse(result->body)["objects"].size();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Each request sees all 50 flagged values, and the peak number of readers in use stays between
    // 1 and the bound.
    EXPECT_EQ(counts, std::vector<std::size_t>(REQUESTS, 50));
    EXPECT_GE(peak_store_readers_in_use(*readers), 1u);
    EXPECT_LE(peak_store_readers_in_use(*readers), BOUND);
    // The bound used when none is given is at least 2.
    EXPECT_GE(default_store_reader_bound(), 2u);
}

TEST_F(TaxiiServerTest, ConcurrentObjectRequestsEachUseTheirOwnConnection)
{
    const auto item = add_item("https://a.example/1");
    add_ioc(item, "domain", "one.example");
    add_enrichment("one.example", "domain", 7);
    start();
    // Eight requests at once against a server started without a readers set; each must answer 200
    // with the one flagged value.
    constexpr int REQUESTS = 8;
    std::vector<std::thread> threads;
    std::vector<int> statuses(REQUESTS, 0);
    std::vector<std::size_t> counts(REQUESTS, 0);
    for (int i = 0; i < REQUESTS; ++i) {
        threads.emplace_back([this, i, &statuses, &counts] {
            const auto result = get("/taxii2/api/collections/vorna-public-iocs/objects");
            if (result) {
                statuses[i] = result->status;
                counts[i] = nlohmann::json::parse(result->body)["objects"].size();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < REQUESTS; ++i) {
        EXPECT_EQ(statuses[i], 200);
        EXPECT_EQ(counts[i], 1u);
    }
}

} // namespace
} // namespace vorna::exchange
