// The enrichment providers: error texts, reply parsing, and lookups against loopback
// stand-ins for VirusTotal and URLhaus.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "indicators/enrichment.h"
#include "indicators/urlhaus.h"
#include "indicators/virus_total.h"
#include "store/secrets.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "web/http_client.h"

namespace vorna::testing {
namespace {

using indicators::EnrichmentData;
using indicators::LookupError;
using indicators::LookupOutcome;
using indicators::UrlhausProvider;
using indicators::UrlhausReplyKind;
using indicators::VirusTotalProvider;
using ::testing::HasSubstr;
using ::testing::Not;

// A distinctive key, so error texts and traces can be searched for it to show it never appears in
// them.
constexpr const char* VT_KEY = "vt-key-0123456789";
constexpr const char* URLHAUS_KEY = "uh-key-9876543210";

// Reads a recorded reply body from the enrichment fixtures directory.
std::string fixture(const std::string& name) { return read_file(fixtures_dir() / "enrichment" / name); }

// On an error outcome this records a test failure that quotes the error text. It then returns an
// empty static record, so the caller's comparisons still run instead of dereferencing nothing.
const EnrichmentData& answer_of(const LookupOutcome& outcome)
{
    static const EnrichmentData NONE;
    const auto* data = std::get_if<EnrichmentData>(&outcome);
    EXPECT_NE(data, nullptr) << "expected an answer, got: " << std::get<LookupError>(outcome).text();
    return data != nullptr ? *data : NONE;
}

// Empty when the outcome holds an answer, so a test can assert an error and then inspect its kind
// and detail.
std::optional<LookupError> error_of(const LookupOutcome& outcome)
{
    if (const auto* error = std::get_if<LookupError>(&outcome)) {
        return *error;
    }
    return std::nullopt;
}

/// A lookup with standard error captured.
struct Traced {
    // The answer or error returned by the provider.
    LookupOutcome outcome;
    // Everything the provider wrote to standard error during the lookup, where providers write
    // their trace lines.
    std::string err;
};

// Capture starts before the lookup and is collected right after, so the trace belongs to exactly
// this call.
Traced traced_lookup(const indicators::EnrichmentProvider& provider, const std::string& value, const std::string& type)
{
    ::testing::internal::CaptureStderr();
    auto outcome = provider.lookup(value, type);
    return Traced{std::move(outcome), ::testing::internal::GetCapturedStderr()};
}

// Builds a client with default options for the URLhaus provider. A creation failure throws, so the
// fixture stops loudly instead of passing a null client on.
std::shared_ptr<const http::Client> plain_client()
{
    auto client = http::Client::create({});
    if (!client) {
        throw std::runtime_error(client.error().message);
    }
    return *client;
}

// ---- Shared records ---------------------------------------------------------------------

TEST(LookupErrorText, EachKindShowsItsFixedTextAndCarriedDetail)
{
    // Each kind prints a fixed prefix, then ": " and its detail. Skipped carries no detail, so its
    // text is the prefix alone.
    const struct Case {
        LookupError error;
        const char* text;
    } cases[] = {
        {LookupError::skipped(), "skipped"},
        {LookupError::http("connection refused"), "http error: connection refused"},
        {LookupError::bad_status("401 Unauthorized (check URLHAUS_AUTH_KEY)"),
         "bad http status: 401 Unauthorized (check URLHAUS_AUTH_KEY)"},
        {LookupError::json("expected value"), "json decode error: expected value"},
        {LookupError::other("no client"), "other error: no client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.text(), c.text);
    }
}

// Dates are compared as raw bytes, not parsed. A string that is a prefix of the other is smaller.
// "2024-5-1" loses to "2024-05-01" because '0' sorts before '5', though both name the same day.
// The bytes 0xC3 sort after 'z', so the comparison treats bytes as unsigned. urlhaus_first_seen
// itself is never changed.
TEST(KeepEarliestFirstSeen, TakesTheByteWiseSmallerDate)
{
    const struct Case {
        const char* name;
        std::optional<std::string> first_seen;
        std::optional<std::string> urlhaus_first_seen;
        std::optional<std::string> expected;
    } cases[] = {
        {"both absent", std::nullopt, std::nullopt, std::nullopt},
        {"only first_seen", "2024-01-02", std::nullopt, "2024-01-02"},
        {"only urlhaus", std::nullopt, "2024-03-04 UTC", "2024-03-04 UTC"},
        {"urlhaus earlier", "2024-05-01", "2024-04-30", "2024-04-30"},
        {"urlhaus later", "2024-05-01", "2024-05-02", "2024-05-01"},
        {"prefix is smaller", "2024-05-01 10:00", "2024-05-01", "2024-05-01"},
        {"bytes, not dates", "2024-5-1", "2024-05-01", "2024-05-01"},
        {"high bytes sort last", "\xC3\xA9t\xC3\xA9", "zzz", "zzz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnrichmentData data;
        data.first_seen = c.first_seen;
        data.urlhaus_first_seen = c.urlhaus_first_seen;
        indicators::keep_earliest_first_seen(data);
        EXPECT_EQ(data.first_seen, c.expected);
        EXPECT_EQ(data.urlhaus_first_seen, c.urlhaus_first_seen);
    }
}

// ---- VirusTotal -------------------------------------------------------------------------

TEST(VirusTotalRequest, PathsByExactKindWord)
{
    // Only the exact lower-case words are served. The three hash kinds share the files path. Other
    // kinds, including upper-case spellings and the empty string, give no path and so no request.
    const struct Case {
        const char* type;
        std::optional<std::string_view> path;
    } paths[] = {
        {"ip", "/api/v3/ip_addresses/"}, {"domain", "/api/v3/domains/"}, {"md5", "/api/v3/files/"},
        {"sha1", "/api/v3/files/"},      {"sha256", "/api/v3/files/"},   {"url", std::nullopt},
        {"email", std::nullopt},         {"cve", std::nullopt},          {"IP", std::nullopt},
        {"Domain", std::nullopt},        {"", std::nullopt},
    };
    for (const auto& c : paths) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(indicators::virus_total_path(c.type), c.path);
    }
}

TEST(VirusTotalReply, ScoreAndHitsFromTheLastAnalysisStatistics)
{
    // Wraps the given members in the nesting the parser reads counts from.
    const auto stats = [](const std::string& members) {
        return R"({"data":{"attributes":{"last_analysis_stats":{)" + members + "}}}}";
    };
    // hits is malicious plus suspicious, cut to 32 bits, and score is five times hits capped at
    // 100 from above only. 19 gives 95, 20 gives 100, 25 gives 100, and -3 gives -15. Non-integer
    // counts count as 0, so 2.0 plus 1 gives 1 hit and a score of 5. 4294967297 keeps its low bits
    // and becomes 1. 2576980378 becomes -1717986918 hits, and five times that wraps to 2. A
    // missing or non-object stats value leaves both fields empty.
    const struct Case {
        const char* name;
        std::string body;
        std::optional<std::int32_t> score;
        std::optional<std::int32_t> hits;
    } cases[] = {
        {"recorded reply", fixture("vt_ip_address.json"), 20, 4},
        {"many hits cap the score", stats(R"("malicious":25)"), 100, 25},
        {"exactly twenty hits", stats(R"("malicious":19,"suspicious":1)"), 100, 20},
        {"nineteen hits", stats(R"("malicious":19)"), 95, 19},
        {"no counts is zero", stats(R"("harmless":70)"), 0, 0},
        {"fraction counts as zero", stats(R"("malicious":2.0,"suspicious":1)"), 5, 1},
        {"exponent counts as zero", stats(R"("malicious":1e1)"), 0, 0},
        {"text counts as zero", stats(R"("malicious":"7","suspicious":null)"), 0, 0},
        {"above signed 64 bits counts as zero", stats(R"("malicious":9223372036854775808)"), 0, 0},
        {"negative count gives a negative score", stats(R"("malicious":-3)"), -15, -3},
        {"low 32 bits are kept", stats(R"("malicious":4294967297)"), 5, 1},
        {"sum and score wrap", stats(R"("malicious":2147483647,"suspicious":1)"), -2147483647 - 1, -2147483647 - 1},
        {"score wraps alone", stats(R"("malicious":2576980378)"), 2, -1717986918},
        {"empty object", "{}", std::nullopt, std::nullopt},
        {"stats null", R"({"data":{"attributes":{"last_analysis_stats":null}}})", std::nullopt, std::nullopt},
        {"stats a list", R"({"data":{"attributes":{"last_analysis_stats":[1,2]}}})", std::nullopt, std::nullopt},
        {"data a text", R"({"data":"x"})", std::nullopt, std::nullopt},
        {"top-level list", "[]", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = indicators::parse_virus_total_reply(c.body);
        const auto& data = answer_of(outcome);
        EnrichmentData expected;
        expected.vt_score = c.score;
        expected.vt_hits = c.hits;
        EXPECT_EQ(data, expected);
    }
}

TEST(VirusTotalReply, BodiesThatAreNotJsonFailToDecode)
{
    // 100000 nested brackets must come back as a decode error, not a crash or a hang.
    const std::string deep(100000, '[');
    // HTML, an empty body, a cut-off object and text after a complete object all fail as Json with
    // a detail message.
    for (const std::string& body : {std::string("<html><body>Error</body></html>"), std::string(), std::string("{\"data\":"),
                                   std::string("{} trailing"), deep}) {
        SCOPED_TRACE(body.substr(0, 40));
        const auto error = error_of(indicators::parse_virus_total_reply(body));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), LookupError::Kind::Json);
        EXPECT_FALSE(error->detail().empty());
    }
    // The reader quotes the token it stopped in: of an unclosed megabyte string, a cut part.
    const auto unclosed = error_of(indicators::parse_virus_total_reply("{\"data\": \"" + std::string(1 << 20, 'x')));
    ASSERT_TRUE(unclosed);
    EXPECT_LT(unclosed->detail().size(), 2 * http::BODY_EXCERPT_LIMIT);
    EXPECT_NE(unclosed->detail().find("... [body cut: "), std::string::npos) << unclosed->detail();
}

class VirusTotalLookup : public ::testing::Test {
protected:
    // Proxy variables are cleared, so requests to the loopback server go to it directly.
    void SetUp() override { env.clear_proxies(); }

    // Points the provider at the local server, so every request lands on it.
    VirusTotalProvider provider(const std::string& key = VT_KEY) const
    {
        return VirusTotalProvider(key, server.base_url());
    }

    /// Answers every VirusTotal path with `status` and `body`.
    void answer(int status, std::string body, std::string content_type = "application/json")
    {
        // The pattern catches every v3 path. status, body and content_type are copied into the
        // handler, which outlives this call.
        server.get("/api/v3/.*", [=](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, content_type.c_str());
        });
    }

    ScopedEnv env;
    FixtureServer server;
};

TEST_F(VirusTotalLookup, SendsTheKeyHeaderAndTracesStatusAndCounts)
{
    answer(200, fixture("vt_ip_address.json"));
    // The trace shows the status line first, then the parsed score and hits in Some(...) form.
    const auto run = traced_lookup(provider(), "203.0.113.7", "ip");

    EnrichmentData expected;
    expected.vt_score = 20;
    expected.vt_hits = 4;
    EXPECT_EQ(answer_of(run.outcome), expected);
    EXPECT_EQ(run.err, "[vt] ip 203.0.113.7 -> http_status=200 OK\n"
                       "[vt] ip 203.0.113.7 -> vt_score=Some(20) vt_hits=Some(4)\n");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/v3/ip_addresses/203.0.113.7");
    EXPECT_EQ(requests[0].header("x-apikey"), VT_KEY);
    EXPECT_EQ(requests[0].header("User-Agent"), "VorNA-TI/0.1");
}

TEST_F(VirusTotalLookup, KeyIsSentExactlyAsHeldAndValueStaysOneSegment)
{
    answer(200, "{}");
    // Leading and trailing blanks test that the key is not trimmed. The value holds a slash, a dot
    // segment and a question mark.
    const auto run = traced_lookup(provider("  spaced key  "), "a/../b?c", "domain");
    EXPECT_EQ(run.err, "[vt] domain a/../b?c -> http_status=200 OK\n[vt] domain a/../b?c -> vt_score=None vt_hits=None\n");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The value is percent-encoded, so its slash and question mark cannot add path segments or
    // start a query.
    EXPECT_EQ(requests[0].target, "/api/v3/domains/a%2F..%2Fb%3Fc");
    // The server drops the blanks around a header value, as HTTP has it.
    EXPECT_EQ(requests[0].header("x-apikey"), "spaced key");
}

// 404 and 429 become Skipped. Any other status besides 200, including 204, becomes Http with
// detail "VT <status line> <url>". A 200 body that is not JSON becomes Json. The status trace line
// is written in every case, and the key shows up in neither trace nor detail.
TEST_F(VirusTotalLookup, StatusesMapToSkippedOrErrors)
{
    const struct Case {
        int status;
        std::string body;
        std::optional<LookupError::Kind> kind;  // nothing: an answer
        const char* detail_start;
    } cases[] = {
        {404, R"({"error":{"code":"NotFoundError"}})", LookupError::Kind::Skipped, ""},
        {429, R"({"error":{"code":"QuotaExceededError"}})", LookupError::Kind::Skipped, ""},
        {401, R"({"error":{"code":"WrongCredentialsError"}})", LookupError::Kind::Http, "VT 401 Unauthorized http://"},
        {403, "{}", LookupError::Kind::Http, "VT 403 Forbidden http://"},
        {500, "oops", LookupError::Kind::Http, "VT 500 Internal Server Error http://"},
        {204, "", LookupError::Kind::Http, "VT 204 No Content http://"},
        {200, "<html>busy</html>", LookupError::Kind::Json, "[json.exception.parse_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Each case gets its own server, so handlers from earlier cases cannot answer. Capturing c
        // by reference is fine because the lookup finishes inside this iteration.
        FixtureServer local;
        local.get("/api/v3/.*", [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        const VirusTotalProvider vt(VT_KEY, local.base_url());
        const auto run = traced_lookup(vt, "evil.example", "domain");
        const auto error = error_of(run.outcome);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), *c.kind);
        EXPECT_TRUE(error->detail().starts_with(c.detail_start)) << error->detail();
        EXPECT_EQ(run.err, "[vt] domain evil.example -> http_status=" + http::status_line(c.status) + "\n");
        if (error->kind() == LookupError::Kind::Http) {
            EXPECT_EQ(error->detail(), "VT " + http::status_line(c.status) + " " + local.url("/api/v3/domains/evil.example"));
        }
        EXPECT_THAT(run.err + error->detail(), Not(HasSubstr(VT_KEY)));
    }
}

// Blank keys and kinds without a path both end as Skipped before any request: no trace line, and
// the server records nothing.
TEST_F(VirusTotalLookup, NoRequestForBlankKeysOrUnservedKinds)
{
    answer(200, fixture("vt_ip_address.json"));
    const struct Case {
        const char* key;
        const char* type;
    } cases[] = {
        {"", "ip"}, {" \t\n", "domain"}, {"\xE2\x80\x83", "md5"}, {VT_KEY, "url"},
        {VT_KEY, "email"}, {VT_KEY, "cve"}, {VT_KEY, "IP"}, {VT_KEY, "hostname"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto run = traced_lookup(provider(c.key), "203.0.113.7", c.type);
        EXPECT_EQ(error_of(run.outcome), LookupError::skipped());
        EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(server.requests().empty());
}

// The server is destroyed at the end of this block, so its port refuses connections. The failure
// is an Http error naming the URL. No trace line is written, because the status trace needs a
// response.
TEST_F(VirusTotalLookup, TransportFailureIsAnHttpErrorWithoutTrace)
{
    std::string closed_base;
    {
        FixtureServer gone;
        closed_base = gone.base_url();
    }
    const VirusTotalProvider vt(VT_KEY, closed_base);
    const auto run = traced_lookup(vt, "203.0.113.7", "ip");
    const auto error = error_of(run.outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LookupError::Kind::Http);
    EXPECT_THAT(error->detail(), HasSubstr("error sending request for url (" + closed_base + "/api/v3/ip_addresses/"));
    EXPECT_THAT(error->detail(), Not(HasSubstr(VT_KEY)));
    EXPECT_EQ(run.err, "");
}

TEST_F(VirusTotalLookup, KeyIsNotFollowedToAnotherHost)
{
    // The redirect goes to the same port under a different host name. The lookup follows it and
    // parses the reply found there.
    server.redirect("/api/v3/files/44d88612fea8a8f36de82e1278abb02f",
                    server.url_for_host("localhost", "/elsewhere"));
    server.serve("/elsewhere", fixture("vt_ip_address.json"), "application/json", 200, "localhost");
    const auto run = traced_lookup(provider(), "44d88612fea8a8f36de82e1278abb02f", "md5");
    EXPECT_EQ(answer_of(run.outcome).vt_hits, 4);
    const auto followed = server.requests_for("/elsewhere");
    ASSERT_EQ(followed.size(), 1u);
    // The followed request carries no x-apikey header, because the key is only sent to the
    // original host.
    EXPECT_FALSE(followed[0].header("x-apikey"));
}

TEST_F(VirusTotalLookup, KeyIsNotFollowedToAnotherPortOfTheSameHost)
{
    FixtureServer other;
    // Same host name, different port, with a 307 status: the key is still dropped on the followed
    // request.
    server.redirect("/api/v3/files/44d88612fea8a8f36de82e1278abb02f", other.url("/elsewhere"), 307);
    other.serve("/elsewhere", fixture("vt_ip_address.json"), "application/json");
    const auto run = traced_lookup(provider(), "44d88612fea8a8f36de82e1278abb02f", "md5");
    EXPECT_EQ(answer_of(run.outcome).vt_hits, 4);
    const auto followed = other.requests_for("/elsewhere");
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_FALSE(followed[0].header("x-apikey"));
}

// ---- URLhaus ----------------------------------------------------------------------------

TEST(UrlhausRequest, EndpointAndFieldByExactKindWord)
{
    // Host lookups cover ip, domain, fqdn and hostname. Payload lookups take md5 or sha256, each
    // in its own form field. sha1 and any other word, including upper case, give no query.
    const struct Case {
        const char* type;
        const char* endpoint;  // nullptr: no request
        const char* field;
    } cases[] = {
        {"url", "url/", "url"},
        {"ip", "host/", "host"},
        {"domain", "host/", "host"},
        {"fqdn", "host/", "host"},
        {"hostname", "host/", "host"},
        {"md5", "payload/", "md5_hash"},
        {"sha256", "payload/", "sha256_hash"},
        {"sha1", nullptr, nullptr},
        {"email", nullptr, nullptr},
        {"cve", nullptr, nullptr},
        {"URL", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto query = indicators::urlhaus_query(c.type);
        ASSERT_EQ(query.has_value(), c.endpoint != nullptr);
        if (query) {
            EXPECT_EQ(query->endpoint, c.endpoint);
            EXPECT_EQ(query->form_field, c.field);
        }
    }
}

TEST(UrlhausReply, HitsMapToTheUrlhausFields)
{
    using Tags = std::vector<std::string>;
    // Builds an expected record by applying the fill function to an empty one.
    const auto with = [](auto fill) {
        EnrichmentData data;
        fill(data);
        return data;
    };
    // Payload replies always set urlhaus_status to "payload" and keep neither tags nor reference.
    // url_count comes from text too, with an optional plus sign and up to the full unsigned 64-bit
    // range. Any status other than exactly "ok" is still returned but leaves every field empty.
    // Unknown keys are ignored whatever their shape, even when repeated.
    const struct Case {
        const char* name;
        UrlhausReplyKind kind;
        std::string body;
        const char* status;
        EnrichmentData expected;
    } cases[] = {
        {"recorded host reply", UrlhausReplyKind::Host, fixture("urlhaus_host.json"), "ok",
         with([](EnrichmentData& d) {
             d.url_count = 12;
             d.urlhaus_first_seen = "2024-03-02 10:11:12 UTC";
             d.urlhaus_tags = Tags{"elf", "mirai"};
             d.urlhaus_reference = "https://urlhaus.example/host/203.0.113.7/";
         })},
        {"recorded url reply", UrlhausReplyKind::Url, fixture("urlhaus_url.json"), "ok",
         with([](EnrichmentData& d) {
             d.urlhaus_status = "online";
             d.urlhaus_first_seen = "2024-04-10 08:00:00 UTC";
             d.urlhaus_tags = Tags{"exe", "AgentTesla"};
             d.urlhaus_reference = "https://urlhaus.example/url/2741/";
         })},
        {"recorded payload reply keeps no tags or reference", UrlhausReplyKind::Payload, fixture("urlhaus_payload.json"),
         "ok", with([](EnrichmentData& d) {
             d.url_count = 2;
             d.urlhaus_status = "payload";
             d.urlhaus_first_seen = "2024-01-05 12:00:00";
         })},
        {"url reply without date_added", UrlhausReplyKind::Url,
         R"({"query_status":"ok","url_status":"offline","tags":null,"urlhaus_reference":"r"})", "ok",
         with([](EnrichmentData& d) {
             d.urlhaus_status = "offline";
             d.urlhaus_reference = "r";
         })},
        {"empty tag list stays a list", UrlhausReplyKind::Host, R"({"query_status":"ok","tags":[]})", "ok",
         with([](EnrichmentData& d) { d.urlhaus_tags = Tags{}; })},
        {"count with plus sign", UrlhausReplyKind::Host, R"({"query_status":"ok","url_count":"+7"})", "ok",
         with([](EnrichmentData& d) { d.url_count = 7; })},
        {"largest count", UrlhausReplyKind::Payload, R"({"query_status":"ok","url_count":"18446744073709551615"})", "ok",
         with([](EnrichmentData& d) {
             d.url_count = 18446744073709551615u;
             d.urlhaus_status = "payload";
         })},
        {"count null", UrlhausReplyKind::Host, R"({"query_status":"ok","url_count":null})", "ok", EnrichmentData{}},
        {"no results is an empty answer", UrlhausReplyKind::Host, R"({"query_status":"no_results"})", "no_results",
         EnrichmentData{}},
        {"other status ignores the fields", UrlhausReplyKind::Url,
         R"({"query_status":"invalid_url","url_status":"online","date_added":"2024"})", "invalid_url", EnrichmentData{}},
        {"status compared exactly", UrlhausReplyKind::Host, R"({"query_status":"OK","firstseen":"2024"})", "OK",
         EnrichmentData{}},
        {"unknown keys of any shape", UrlhausReplyKind::Host,
         R"({"query_status":"ok","urls":[{"id":1}],"extra":{"a":[1,2]},"blacklists":null,"extra":1})", "ok",
         EnrichmentData{}},
        {"payload virustotal of any type", UrlhausReplyKind::Payload, R"({"query_status":"ok","virustotal":12.5})", "ok",
         with([](EnrichmentData& d) { d.urlhaus_status = "payload"; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = indicators::decode_urlhaus_reply(c.kind, c.body);
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->query_status, c.status);
        EXPECT_EQ(reply->data, c.expected);
    }
}

TEST(UrlhausReply, MalformedRepliesFailWithTheReadersMessage)
{
    // 5000 characters, so the cases below can check that long inputs are quoted in short form.
    const std::string long_text(5000, 'x');
    // Wrong shapes for known fields fail even when the status is no_results. Repeating a known
    // field fails, unlike repeating an unknown one. url_count text must be unsigned digits with an
    // optional plus sign and must fit in 64 bits. Numeric counts must be non-negative integers.
    const struct Case {
        const char* name;
        UrlhausReplyKind kind;
        std::string body;
        const char* message;  // a part of it
    } cases[] = {
        {"not json", UrlhausReplyKind::Host, "query_status=ok", "parse error"},
        {"trailing text", UrlhausReplyKind::Host, R"({"query_status":"ok"} x)", "parse error"},
        {"a list", UrlhausReplyKind::Url, R"(["ok"])", "invalid type: sequence, expected struct UrlResp"},
        {"a text", UrlhausReplyKind::Host, R"("ok")", "expected struct HostResp"},
        {"a number", UrlhausReplyKind::Payload, "5", "invalid type: integer `5`, expected struct PayloadResp"},
        {"missing status", UrlhausReplyKind::Host, R"({"firstseen":"2024"})", "missing field `query_status`"},
        {"null status", UrlhausReplyKind::Host, R"({"query_status":null})", "invalid type: null, expected a string"},
        {"numeric status", UrlhausReplyKind::Url, R"({"query_status":1})", "invalid type: integer `1`"},
        {"text field a number", UrlhausReplyKind::Url, R"({"query_status":"ok","url_status":3})", "url_status"},
        {"tags a text", UrlhausReplyKind::Host, R"({"query_status":"ok","tags":"elf"})", "expected a sequence"},
        {"tag a number", UrlhausReplyKind::Url, R"({"query_status":"ok","tags":["a",1]})", "expected a string"},
        {"repeated listed field", UrlhausReplyKind::Host, R"({"query_status":"ok","tags":[],"tags":["x"]})",
         "duplicate field `tags`"},
        {"repeated status", UrlhausReplyKind::Url, R"({"query_status":"no_results","query_status":"ok"})",
         "duplicate field `query_status`"},
        {"count with letters", UrlhausReplyKind::Host, R"({"query_status":"ok","url_count":"12a"})",
         "invalid digit found in string"},
        {"count empty text", UrlhausReplyKind::Host, R"({"query_status":"ok","url_count":""})",
         "cannot parse integer from empty string"},
        {"count only a plus", UrlhausReplyKind::Host, R"({"query_status":"ok","url_count":"+"})", "invalid digit"},
        {"count negative text", UrlhausReplyKind::Host, R"({"query_status":"ok","url_count":"-1"})", "invalid digit"},
        {"count above 64 bits", UrlhausReplyKind::Payload, R"({"query_status":"ok","url_count":"18446744073709551616"})",
         "number too large to fit in target type"},
        {"count fraction", UrlhausReplyKind::Host, R"({"query_status":"ok","url_count":3.5})",
         "data did not match any variant of untagged enum NumOrStr"},
        {"count negative", UrlhausReplyKind::Host, R"({"query_status":"ok","url_count":-1})",
         "data did not match any variant of untagged enum NumOrStr"},
        {"count boolean", UrlhausReplyKind::Payload, R"({"query_status":"ok","url_count":true})",
         "data did not match any variant of untagged enum NumOrStr"},
        {"bad field on a miss still fails", UrlhausReplyKind::Host, R"({"query_status":"no_results","firstseen":[]})",
         "firstseen"},
        {"deep nesting", UrlhausReplyKind::Host, R"({"query_status":"ok","x":)" + std::string(50000, '[') + "}",
         "parse error"},
        {"long text is quoted short", UrlhausReplyKind::Url, R"({"query_status":")" + long_text + R"(","host":5})",
         "integer `5`"},
        {"long wrong text", UrlhausReplyKind::Host, R"({"query_status":")" + long_text + R"(","tags":")" + long_text + "\"}",
         "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = indicators::decode_urlhaus_reply(c.kind, c.body);
        ASSERT_FALSE(reply);
        EXPECT_THAT(reply.error().message, HasSubstr(c.message));
        // Every message stays under 400 characters, however long the body or the quoted text.
        EXPECT_LT(reply.error().message.size(), 400u);
    }
}

class UrlhausLookup : public ::testing::Test {
protected:
    void SetUp() override { env.clear_proxies(); }

    UrlhausProvider provider(const std::string& key = URLHAUS_KEY) const
    {
        // Unlike VirusTotal, URLhaus takes its HTTP client from outside, here a default one.
        return UrlhausProvider(key, server.base_url(), plain_client());
    }

    void answer(const std::string& endpoint, int status, std::string body, std::string content_type = "application/json")
    {
        // Registers a POST handler for one endpoint under /v1/. Arguments are copied into the
        // handler.
        server.post("/v1/" + endpoint, [=](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, content_type.c_str());
        });
    }

    ScopedEnv env;
    FixtureServer server;
};

TEST_F(UrlhausLookup, PostsTheFormWithTheKeyAndTracesTheStatus)
{
    answer("host/", 200, fixture("urlhaus_host.json"));
    answer("url/", 200, fixture("urlhaus_url.json"));
    answer("payload/", 200, fixture("urlhaus_payload.json"));
    // The value is sent form-encoded in the field for its kind. In the url case a space becomes
    // '+', and ':', '/', '?', '=' and '&' are percent-encoded.
    const struct Case {
        const char* type;
        const char* value;
        const char* path;
        const char* form;
    } cases[] = {
        {"ip", "203.0.113.7", "/v1/host/", "host=203.0.113.7"},
        {"domain", "bad.example", "/v1/host/", "host=bad.example"},
        {"url", "http://bad.example/a b?x=1&y=2", "/v1/url/", "url=http%3A%2F%2Fbad.example%2Fa+b%3Fx%3D1%26y%3D2"},
        {"md5", "44d88612fea8a8f36de82e1278abb02f", "/v1/payload/", "md5_hash=44d88612fea8a8f36de82e1278abb02f"},
        {"sha256", "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f", "/v1/payload/",
         "sha256_hash=275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f"},
    };
    const auto urlhaus = provider();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The server keeps every request it has seen, so each case checks for exactly one new one.
        const auto before = server.requests().size();
        const auto run = traced_lookup(urlhaus, c.value, c.type);
        EXPECT_TRUE(answer_of(run.outcome).urlhaus_first_seen);
        EXPECT_EQ(run.err, std::string("[urlhaus] ") + c.type + " " + c.value + " -> query_status=ok\n");
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& request = requests.back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.body, c.form);
        EXPECT_EQ(request.header("Auth-Key"), URLHAUS_KEY);
        EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        // URLhaus requests carry no User-Agent, unlike the VirusTotal ones.
        EXPECT_FALSE(request.header("User-Agent"));
    }
}

TEST_F(UrlhausLookup, RepliesThatGiveNoAnswerOrFail)
{
    // 401 is BadStatus with a hint naming the key variable. 403 is Skipped. Other error statuses
    // are BadStatus with the client's status message. Empty, blank or HTML bodies under 200 are
    // Skipped. Other text that is not JSON is Json. A 304 with no location is Skipped. Only a
    // decoded reply is traced, as in the no_results case, which gives an empty answer.
    const struct Case {
        const char* name;
        int status;
        std::string body;
        std::string content_type;
        std::optional<LookupError::Kind> kind;  // nothing: an empty answer
        const char* detail_start;
        bool traced;
    } cases[] = {
        {"401", 401, "{}", "application/json", LookupError::Kind::BadStatus, "401 Unauthorized (check URLHAUS_AUTH_KEY)",
         false},
        {"403", 403, "{}", "application/json", LookupError::Kind::Skipped, "", false},
        {"404", 404, "nope", "text/plain", LookupError::Kind::BadStatus, "HTTP status client error (404 Not Found) for url (",
         false},
        {"500", 500, "", "text/plain", LookupError::Kind::BadStatus,
         "HTTP status server error (500 Internal Server Error) for url (", false},
        {"html error page with 200", 200, "  \n<!DOCTYPE html><p>busy</p>", "text/html", LookupError::Kind::Skipped, "",
         false},
        {"empty body", 200, "", "application/json", LookupError::Kind::Skipped, "", false},
        {"blank body", 200, " \r\n\t", "application/json", LookupError::Kind::Skipped, "", false},
        {"not json", 200, "query_status: ok", "text/plain", LookupError::Kind::Json, "[json.exception.parse_error", false},
        {"bad count", 200, R"({"query_status":"ok","url_count":3.5})", "application/json", LookupError::Kind::Json,
         "data did not match any variant of untagged enum NumOrStr", false},
        {"no results", 200, R"({"query_status":"no_results"})", "application/json", std::nullopt, "", true},
        {"json under 3xx without location", 304, "", "application/json", LookupError::Kind::Skipped, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureServer local;
        local.post("/v1/host/", [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, c.content_type.c_str());
        });
        const UrlhausProvider urlhaus(URLHAUS_KEY, local.base_url(), plain_client());
        const auto run = traced_lookup(urlhaus, "bad.example", "domain");
        if (!c.kind) {
            EXPECT_EQ(answer_of(run.outcome), EnrichmentData{});
        } else {
            const auto error = error_of(run.outcome);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), *c.kind);
            EXPECT_TRUE(error->detail().starts_with(c.detail_start)) << error->detail();
            EXPECT_THAT(error->detail(), Not(HasSubstr(URLHAUS_KEY)));
        }
        // Failures leave no trace line; only the decoded no_results case writes its status.
        EXPECT_EQ(run.err, c.traced ? "[urlhaus] domain bad.example -> query_status=no_results\n" : "");
    }
}

// The kind is checked before the key. An unserved kind answers empty even with a blank key. A
// served kind with a blank key is Skipped. Neither sends a request or writes a trace.
TEST_F(UrlhausLookup, UnservedKindsAnswerEmptyAndBlankKeysSkipWithoutRequest)
{
    answer("host/", 200, fixture("urlhaus_host.json"));
    const struct Case {
        const char* key;
        const char* type;
        bool skipped;
    } cases[] = {
        {URLHAUS_KEY, "sha1", false}, {"", "sha1", false},      {URLHAUS_KEY, "email", false},
        {URLHAUS_KEY, "IP", false},   {"", "url", true},        {"  ", "ip", true},
        {"\t", "md5", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.key);
        const auto run = traced_lookup(provider(c.key), "203.0.113.7", c.type);
        if (c.skipped) {
            EXPECT_EQ(error_of(run.outcome), LookupError::skipped());
        } else {
            EXPECT_EQ(answer_of(run.outcome), EnrichmentData{});
        }
        EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(server.requests().empty());

    // The empty answer of an unserved kind is no answer of the service.
    const auto urlhaus = provider(URLHAUS_KEY);
    // asks_about is what tells an unserved kind's empty answer apart from a real empty reply.
    for (const char* asked : {"ip", "domain", "url", "md5", "sha256"}) {
        EXPECT_TRUE(urlhaus.asks_about(asked)) << asked;
    }
    for (const char* not_asked : {"sha1", "email", "cve", "IP", ""}) {
        EXPECT_FALSE(urlhaus.asks_about(not_asked)) << not_asked;
    }
}

TEST_F(UrlhausLookup, AddressesWithoutSchemeAndHostFailAsHttp)
{
    // With an empty base URL the request cannot be built or sent. The error is Http and its detail
    // names the endpoint path.
    const UrlhausProvider urlhaus(URLHAUS_KEY, "", plain_client());
    const auto run = traced_lookup(urlhaus, "203.0.113.7", "ip");
    const auto error = error_of(run.outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LookupError::Kind::Http);
    EXPECT_THAT(error->detail(), HasSubstr("/v1/host/"));
    EXPECT_EQ(run.err, "");

    // With no client, lookups return Other carrying the message given at construction.
    const UrlhausProvider without_client(URLHAUS_KEY, server.base_url(), nullptr, "no client for you");
    EXPECT_EQ(error_of(without_client.lookup("203.0.113.7", "ip")), LookupError::other("no client for you"));
}

// ---- Building the providers -------------------------------------------------------------

class ProviderKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Config and home directories point into the temporary directory, and the key and base
        // variables are unset, so nothing from the host's settings reaches the providers.
        env.set("XDG_CONFIG_HOME", (dir.path() / "xdg").string());
        env.set("HOME", (dir.path() / "home").string());
        for (const char* name : {"VT_API_KEY", "URLHAUS_AUTH_KEY", "URLHAUS_BASE"}) {
            env.set(name, std::nullopt);
        }
        std::filesystem::create_directories(config());
    }

    std::filesystem::path config() const { return dir.path() / "config"; }

    TempDir dir;
    ScopedEnv env;
};

TEST_F(ProviderKeys, VirusTotalKeyFromTheEnvironmentElseTheSecretsFile)
{
    // With no environment key and no stored secret, the key is empty.
    EXPECT_EQ(indicators::new_virustotal_provider(config())->api_key(), "");

    ASSERT_TRUE(store::store_virus_total_key("stored-vt", config()));
    EXPECT_EQ(indicators::new_virustotal_provider(config())->api_key(), "stored-vt");

    // A key of only blanks in the environment is ignored in favour of the stored one.
    env.set("VT_API_KEY", " \t ");
    EXPECT_EQ(indicators::new_virustotal_provider(config())->api_key(), "stored-vt");

    // A non-blank environment key wins and is kept exactly, blanks included.
    env.set("VT_API_KEY", "  env-vt  ");
    const auto provider = indicators::new_virustotal_provider(config());
    EXPECT_EQ(provider->api_key(), "  env-vt  ");
    EXPECT_EQ(provider->base_url(), indicators::VIRUS_TOTAL_BASE_URL);
    EXPECT_EQ(provider->name(), "unknown");
}

TEST_F(ProviderKeys, UrlhausKeyBaseAndTheNoKeyNotice)
{
    ::testing::internal::CaptureStderr();
    // With no key anywhere, building the provider prints the fixed notice once, and its lookups
    // are Skipped.
    const auto keyless = indicators::new_urlhaus_provider(std::chrono::seconds(20), config());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(indicators::URLHAUS_NO_KEY_NOTICE) + "\n");
    EXPECT_EQ(keyless->auth_key(), "");
    EXPECT_EQ(keyless->base_url(), indicators::URLHAUS_BASE_URL);
    EXPECT_EQ(keyless->name(), "urlhaus");
    EXPECT_EQ(error_of(keyless->lookup("http://bad.example/", "url")), LookupError::skipped());

    ASSERT_TRUE(store::store_urlhaus_key("stored-uh", config()));
    // A blank URLHAUS_AUTH_KEY falls back to the stored key. An empty URLHAUS_BASE is taken as
    // given, leaving the base empty rather than the default, and no notice is printed because a
    // key exists.
    env.set("URLHAUS_AUTH_KEY", "   ");
    env.set("URLHAUS_BASE", "");
    ::testing::internal::CaptureStderr();
    const auto stored = indicators::new_urlhaus_provider(std::chrono::seconds(20), config());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(stored->auth_key(), "stored-uh");
    EXPECT_EQ(stored->base_url(), "");

    env.set("URLHAUS_AUTH_KEY", " env-uh ");
    // Both environment values are used exactly as set.
    env.set("URLHAUS_BASE", "http://127.0.0.1:9/api/");
    const auto from_env = indicators::new_urlhaus_provider(std::chrono::seconds(20), config());
    EXPECT_EQ(from_env->auth_key(), " env-uh ");
    EXPECT_EQ(from_env->base_url(), "http://127.0.0.1:9/api/");
}

TEST_F(ProviderKeys, UrlhausRequestsEndAtTheRunsTimeout)
{
    // The server holds the request until the test lets it go; the bound only guards a hang.
    FixtureServer silent;
    const HeldAnswer held;
    silent.post("/v1/host/",
                held.handler(R"({"query_status":"no_results"})", "application/json", std::chrono::seconds(30)));
    env.set("URLHAUS_AUTH_KEY", "uh-key");
    env.set("URLHAUS_BASE", silent.base_url());
    // The provider is built with a 1-second timeout, so the lookup gives up long before the held
    // answer.
    const auto provider = indicators::new_urlhaus_provider(std::chrono::seconds(1), config());
    const auto outcome = provider->lookup("203.0.113.5", "ip");
    // Released only after the lookup returns, so the server's handler can finish and the server
    // can shut down.
    held.release();
    const auto error = error_of(outcome);
    ASSERT_TRUE(error.has_value()) << "the held request was answered";
    // A timeout surfaces as an Http error, the same kind as other transport failures.
    EXPECT_EQ(error->kind(), LookupError::Kind::Http) << error->text();
}

} // namespace
} // namespace vorna::testing
