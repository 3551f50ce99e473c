#include "web/http_client.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixture_server.h"

namespace vorna::http {
namespace {

using testing::FixtureServer;
using testing::ScopedEnv;

// "hello gzip world", gzip-compressed.
constexpr std::string_view GZIP_BODY{
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c\x50\x28\xcf\x2f\xca\x49\x01\x00\x6b\x7d"
    "\xe8\xb7\x10\x00\x00\x00",
    36};

class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest() { m_env.clear_proxies(); }

    static std::shared_ptr<Client> make_client(ClientOptions options = {})
    {
        if (options.user_agent.empty()) {
            options.user_agent = "vorna-test/1";
        }
        auto client = Client::create(std::move(options));
        EXPECT_TRUE(client) << client.error().message;
        return *client;
    }

    ScopedEnv m_env;
    FixtureServer m_server;
};

TEST_F(HttpClientTest, RefusesUrlsThatAreNotHttpOrHttps)
{
    struct Case {
        const char* url;
        const char* reason_part;
    };
    const Case cases[] = {
        {"file:///etc/passwd", "scheme \"file\" is not allowed"},
        {"FILE:///etc/passwd", "scheme \"file\" is not allowed"},
        {"ftp://127.0.0.1/x", "scheme \"ftp\" is not allowed"},
        {"gopher://127.0.0.1/x", "scheme \"gopher\" is not allowed"},
        {"127.0.0.1/no-scheme", "invalid URL"},
        {"not a url", "invalid URL"},
        {"", "invalid URL"},
    };
    const auto client = make_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto response = client->get(c.url);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message.rfind(std::string("error sending request for url (") + c.url + "): ", 0), 0u)
            << response.error().message;
        EXPECT_NE(response.error().message.find(c.reason_part), std::string::npos) << response.error().message;
    }
}

TEST_F(HttpClientTest, RefusesRedirectsToOtherSchemes)
{
    const char* locations[] = {"file:///etc/passwd", "FILE:///etc/hostname", "ftp://127.0.0.1/pub", "dict://127.0.0.1:11211/stat"};
    const auto client = make_client();
    int index = 0;
    for (const char* location : locations) {
        SCOPED_TRACE(location);
        const std::string path = "/hop" + std::to_string(index++);
        m_server.redirect(path, location);
        const auto response = client->get(m_server.url(path));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message.rfind("error following redirect for url (" + m_server.url(path) + "): ", 0), 0u)
            << response.error().message;
        EXPECT_NE(response.error().message.find("is not allowed"), std::string::npos) << response.error().message;
    }
}

TEST_F(HttpClientTest, CapsTheBodyAfterDecoding)
{
    constexpr std::size_t CAP = 1000;
    m_server.serve("/at-cap", std::string(CAP, 'a'), "application/octet-stream");
    m_server.serve("/over-cap", std::string(CAP + 1, 'a'), "application/octet-stream");
    // Compresses to a few bytes on the wire; the cap holds for what it decodes to.
    m_server.serve("/compressed", std::string(64 * CAP, 'a'), "text/plain");
    m_server.get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            const std::string piece(400, 'b');
            for (int i = 0; i < 5; ++i) {
                sink.write(piece.data(), piece.size());
            }
            sink.done();
            return true;
        });
    });
    ClientOptions options;
    options.max_body_bytes = CAP;
    const auto client = make_client(options);

    const auto ok = client->get(m_server.url("/at-cap"));
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->raw_body.size(), CAP);

    for (const char* path : {"/over-cap", "/compressed", "/chunked"}) {
        SCOPED_TRACE(path);
        const auto response = client->get(m_server.url(path));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message,
                  "error reading response body for url (" + m_server.url(path) + "): the body exceeds the limit of 1000 bytes");
    }
}

TEST_F(HttpClientTest, DropsSecretHeadersOnARedirectToAnotherHost)
{
    FixtureServer other;
    other.serve("/landing", "landed");
    m_server.redirect("/cross", other.url_for_host("localhost", "/landing"));
    m_server.redirect("/same", "/landing-here");
    m_server.serve("/landing-here", "here");

    Request request;
    request.headers = {{"Authorization", "Bearer t0ken"}, {"X-Apikey", "k3y"},     {"Auth-Key", "k4y"},
                       {"X-Private", "p"},                {"Cookie", "session=1"}, {"X-Trace", "kept"}};
    request.secret_headers = {"x-private"};
    const auto client = make_client();

    request.url = m_server.url("/cross");
    const auto crossed = client->send(request);
    ASSERT_TRUE(crossed) << crossed.error().message;
    EXPECT_EQ(crossed->body, "landed");
    EXPECT_EQ(crossed->url, other.url_for_host("localhost", "/landing"));
    const auto landed = other.requests_for("/landing");
    ASSERT_EQ(landed.size(), 1u);
    for (const char* name : {"Authorization", "X-Apikey", "Auth-Key", "X-Private", "Cookie"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(landed[0].header(name));
    }
    EXPECT_EQ(landed[0].header("X-Trace"), "kept");
    // The first hop still carried them.
    EXPECT_EQ(m_server.requests_for("/cross").at(0).header("Authorization"), "Bearer t0ken");

    request.url = m_server.url("/same");
    const auto same = client->send(request);
    ASSERT_TRUE(same) << same.error().message;
    const auto here = m_server.requests_for("/landing-here");
    ASSERT_EQ(here.size(), 1u);
    for (const auto& [name, value] : request.headers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(here[0].header(name), value);
    }
}

TEST_F(HttpClientTest, DropsSecretHeadersOnARedirectToAnotherPortOfTheSameHost)
{
    // Same scheme and host, another port: another origin, possibly another user's service.
    FixtureServer other;
    const struct Case {
        const char* method;
        int status;
    } cases[] = {{"GET", 302}, {"GET", 307}, {"POST", 307}, {"POST", 308}};
    const auto client = make_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        const std::string hop = "/hop-" + std::string(c.method) + std::to_string(c.status);
        const std::string landing = "/landing-" + std::string(c.method) + std::to_string(c.status);
        m_server.on(c.method, hop,
                    [target = other.url(landing), status = c.status](const httplib::Request&, httplib::Response& res) {
                        res.status = status;
                        res.set_header("Location", target);
                    });
        other.on(c.method, landing,
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("landed", "text/plain"); });

        Request request;
        request.method = c.method;
        request.url = m_server.url(hop);
        request.headers = {
            {"Authorization", "Bearer t0ken"}, {"Auth-Key", "k4y"}, {"x-apikey", "k3y"}, {"X-Trace", "kept"}};
        if (std::string_view(c.method) == "POST") {
            request.body = "host=203.0.113.7";
        }
        const auto response = client->send(request);
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->body, "landed");
        const auto landed = other.requests_for(landing);
        ASSERT_EQ(landed.size(), 1u);
        EXPECT_EQ(landed[0].method, c.method);
        for (const char* name : {"Authorization", "Auth-Key", "x-apikey"}) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(landed[0].header(name));
        }
        EXPECT_EQ(landed[0].header("X-Trace"), "kept");
    }

    // The same origin written out in full keeps them.
    m_server.redirect("/to-self", m_server.url("/self"), 307);
    m_server.serve("/self", "self");
    Request request;
    request.url = m_server.url("/to-self");
    request.headers = {{"Authorization", "Bearer t0ken"}};
    ASSERT_TRUE(client->send(request));
    EXPECT_EQ(m_server.requests_for("/self").at(0).header("Authorization"), "Bearer t0ken");
}

TEST_F(HttpClientTest, CredentialsInTheUrlDoNotFollowARedirectToAnotherOrigin)
{
    FixtureServer other;
    other.serve("/landing", "landed");
    const std::string other_authority = "127.0.0.1:" + std::to_string(other.port());
    m_server.redirect("/absolute", other.url("/landing"));
    m_server.redirect("/scheme-relative", "//" + other_authority + "/landing");
    m_server.redirect("/relative", "/here");
    m_server.serve("/here", "here");
    const auto client = make_client();
    const auto with_credentials = [&](std::string_view path) {
        return m_server.url(path).insert(7, "feeduser:FEEDpass7@");
    };
    constexpr const char* BASIC = "Basic ZmVlZHVzZXI6RkVFRHBhc3M3";

    for (const char* hop : {"/absolute", "/scheme-relative"}) {
        SCOPED_TRACE(hop);
        const auto response = client->get(with_credentials(hop));
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->body, "landed");
        EXPECT_EQ(m_server.requests_for(hop).at(0).header("Authorization"), BASIC);
        EXPECT_FALSE(other.requests_for("/landing").back().header("Authorization"));
    }
    // A relative location stays on the origin the credentials were given for.
    const auto here = client->get(with_credentials("/relative"));
    ASSERT_TRUE(here) << here.error().message;
    EXPECT_EQ(m_server.requests_for("/here").at(0).header("Authorization"), BASIC);
}

TEST_F(HttpClientTest, DecodesContentCodingsAndCharsets)
{
    m_server.get("/gzip", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(std::string(GZIP_BODY), "application/x-test");
    });
    m_server.serve("/brotli", std::string(300, 'z'), "text/plain");
    m_server.serve("/cp1252", "caf\xE9 \x93quoted\x94 \x80 \x85", "text/html; charset=windows-1252");
    m_server.serve("/latin1", "na\xEFve \x96 dash", "text/plain; charset=\"ISO-8859-1\"");
    m_server.serve("/bad-utf8", "ok \xFF\xFE end", "text/plain");
    const auto client = make_client();

    const auto gzip = client->get(m_server.url("/gzip"));
    ASSERT_TRUE(gzip) << gzip.error().message;
    EXPECT_EQ(gzip->body, "hello gzip world");

    const auto brotli = client->get(m_server.url("/brotli"));
    ASSERT_TRUE(brotli) << brotli.error().message;
    EXPECT_EQ(brotli->header("content-encoding"), "br");
    EXPECT_EQ(brotli->body, std::string(300, 'z'));

    struct Case {
        const char* path;
        const char* text;
    };
    const Case cases[] = {
        {"/cp1252", "caf\u00e9 \u201cquoted\u201d \u20ac \u2026"},
        {"/latin1", "na\u00efve \u2013 dash"},
        {"/bad-utf8", "ok \uFFFD\uFFFD end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto response = client->get(m_server.url(c.path));
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->body, c.text);
    }
    const auto raw = client->get(m_server.url("/cp1252"));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->raw_body, "caf\xE9 \x93quoted\x94 \x80 \x85");
    EXPECT_EQ(raw->content_type, "text/html; charset=windows-1252");
}

TEST_F(HttpClientTest, FollowsAtMostTenRedirects)
{
    m_server.get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int left = std::stoi(req.matches[1]);
        if (left == 0) {
            res.set_content("end of chain", "text/plain");
            return;
        }
        res.status = left % 2 == 0 ? 301 : 307;
        res.set_header("Location", "/chain/" + std::to_string(left - 1));
    });
    const auto client = make_client();

    const auto ten = client->get(m_server.url("/chain/10"));
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(ten->body, "end of chain");
    EXPECT_EQ(ten->url, m_server.url("/chain/0"));

    const auto eleven = client->get(m_server.url("/chain/11"));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().message,
              "error following redirect for url (" + m_server.url("/chain/1") + "): too many redirects (more than 10)");
}

TEST_F(HttpClientTest, GivesErrorStatusesAsResponses)
{
    m_server.serve("/missing", "no such page", "text/plain", 404);
    m_server.get("/busy", [](const httplib::Request&, httplib::Response& res) {
        res.status = 429;
        res.set_header("Retry-After", "7");
        res.set_content("slow down", "text/plain");
    });
    m_server.serve("/broken", "oops", "text/plain", 503);
    const auto client = make_client();

    const auto missing = client->get(m_server.url("/missing"));
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "no such page");
    EXPECT_EQ(status_error(*missing).message, "HTTP status client error (404 Not Found) for url (" + m_server.url("/missing") + ")");

    const auto busy = client->get(m_server.url("/busy"));
    ASSERT_TRUE(busy) << busy.error().message;
    EXPECT_EQ(busy->status, 429);
    EXPECT_EQ(busy->header("retry-after"), "7");
    EXPECT_EQ(busy->header("RETRY-AFTER"), "7");
    EXPECT_FALSE(busy->header("X-Absent"));

    const auto broken = client->get(m_server.url("/broken"));
    ASSERT_TRUE(broken);
    EXPECT_EQ(status_error(*broken).message,
              "HTTP status server error (503 Service Unavailable) for url (" + m_server.url("/broken") + ")");
}

TEST_F(HttpClientTest, PostsTheBodyWithTheHeadersInOrder)
{
    m_server.post("/hook", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    const auto client = make_client();

    Request request;
    request.method = "POST";
    request.url = m_server.url("/hook");
    request.headers = {{"Content-Type", "application/json"}, {"X-Token", "t"}, {"Content-Type", "text/plain"}};
    request.body = R"({"a":1})";
    const auto json = client->send(request);
    ASSERT_TRUE(json) << json.error().message;
    EXPECT_EQ(json->status, 204);

    const auto received = m_server.requests_for("/hook");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].body, R"({"a":1})");
    EXPECT_EQ(received[0].headers.count("Content-Type"), 2u);
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].header("X-Token"), "t");
    EXPECT_EQ(received[0].header("User-Agent"), "vorna-test/1");
}

TEST_F(HttpClientTest, TurnsAPostIntoAGetOnSeeOther)
{
    m_server.post("/submit", [](const httplib::Request&, httplib::Response& res) {
        res.status = 303;
        res.set_header("Location", "/result");
    });
    m_server.serve("/result", "done");
    const auto client = make_client();

    Request request;
    request.method = "POST";
    request.url = m_server.url("/submit");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = "{}";
    const auto response = client->send(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "done");
    const auto result = m_server.requests_for("/result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].method, "GET");
    EXPECT_TRUE(result[0].body.empty());
    EXPECT_FALSE(result[0].header("Content-Type"));
}

TEST_F(HttpClientTest, RejectsInvalidHeadersWithoutSending)
{
    struct Case {
        Header header;
        const char* reason;
    };
    const Case cases[] = {
        {{"", "v"}, "invalid header name \"\""},
        {{"  ", "v"}, "invalid header name \"  \""},
        {{"Bad Name", "v"}, "invalid header name \"Bad Name\""},
        {{"X-Split", "a\r\nInjected: yes"}, "invalid value for header \"X-Split\""},
    };
    const auto client = make_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.first);
        const auto response = client->get(m_server.url("/never"), {c.header});
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message, "error sending request for url (" + m_server.url("/never") + "): " + c.reason);
    }
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(HttpClientTest, VerifiesTlsCertificates)
{
    FixtureServer tls(FixtureServer::Scheme::https);
    tls.serve("/secure", "trusted");

    const auto untrusting = make_client();
    const auto refused = untrusting->get(tls.url("/secure"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.rfind("error sending request for url (" + tls.url("/secure") + "): ", 0), 0u);

    ClientOptions options;
    options.ca_file = FixtureServer::cert_file();
    const auto trusting = make_client(options);
    const auto accepted = trusting->get(tls.url("/secure"));
    ASSERT_TRUE(accepted) << accepted.error().message;
    EXPECT_EQ(accepted->body, "trusted");

    options.ca_file = "/nonexistent/ca.pem";
    EXPECT_FALSE(Client::create(options));
}

TEST_F(HttpClientTest, UsesTheProxyFromTheEnvironment)
{
    m_server.serve("/feed.xml", "<rss/>", "application/rss+xml", 200, "news.example");
    m_env.set("http_proxy", m_server.base_url());
    const auto client = make_client();

    const auto response = client->get("http://news.example/feed.xml");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "<rss/>");
    const auto received = m_server.requests_for("/feed.xml");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].host, "news.example");
    EXPECT_EQ(received[0].target, "http://news.example/feed.xml");
}

TEST_F(HttpClientTest, HidesUserInfoInErrors)
{
    const auto client = make_client();
    // Port 1 on the loopback refuses the connection.
    const auto response = client->get("http://alice:s3cret@127.0.0.1:1/");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message.find("s3cret"), std::string::npos) << response.error().message;
    EXPECT_EQ(response.error().message.find("alice"), std::string::npos) << response.error().message;
}

TEST_F(HttpClientTest, ARequestsOwnTimeoutAndTheClientsBoundItTheShorterHolding)
{
    // The server would answer after 20 s: a request that gets the body was bounded by neither.
    const testing::HeldAnswer held;
    m_server.get("/slow", held.handler("late", "text/plain", std::chrono::seconds(20)));
    struct Case {
        const char* name;
        std::chrono::seconds client_timeout;
        std::chrono::milliseconds request_timeout;
    };
    const Case cases[] = {
        {"own bound, client without one", std::chrono::seconds(0), std::chrono::milliseconds(200)},
        {"own bound shorter than the client's", std::chrono::seconds(30), std::chrono::milliseconds(200)},
        {"the client's bound shorter", std::chrono::seconds(1), std::chrono::milliseconds(60'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientOptions options;
        options.timeout = c.client_timeout;
        const auto client = make_client(options);
        Request request;
        request.url = m_server.url("/slow");
        request.timeout = c.request_timeout;
        const auto response = client->send(request);
        ASSERT_FALSE(response.has_value()) << response->body;
        EXPECT_NE(response.error().message.find("timed out"), std::string::npos) << response.error().message;
    }
    held.release();
}

TEST_F(HttpClientTest, SharesOneClientBetweenThreads)
{
    m_server.get(R"(/page/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("page " + std::string(req.matches[1]), "text/plain");
    });
    const auto client = make_client();
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string n = std::to_string(t * 10 + i);
                const auto response = client->get(m_server.url("/page/" + n));
                if (response && response->body == "page " + n) {
                    ++good;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good.load(), 30);
}

TEST(HttpTextTest, StatusLinesAndFormEncoding)
{
    struct StatusCase {
        long status;
        const char* line;
    };
    const StatusCase statuses[] = {
        {200, "200 OK"}, {404, "404 Not Found"}, {418, "418 I'm a teapot"}, {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"}, {599, "599 <unknown status code>"}, {299, "299 <unknown status code>"},
    };
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(status_line(c.status), c.line);
    }

    struct FormCase {
        FormFields fields;
        const char* encoded;
    };
    const FormCase forms[] = {
        {{}, ""},
        {{{"q", "#apt lang:en"}}, "q=%23apt+lang%3Aen"},
        {{{"a", ""}, {"b", "x"}}, "a=&b=x"},
        {{{"k", "*-._~/?"}}, "k=*-._%7E%2F%3F"},
        {{{"k", "\xC3\xA9"}}, "k=%C3%A9"},
        {{{"a&b", "=c"}}, "a%26b=%3Dc"},
    };
    for (const auto& c : forms) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(form_urlencode(c.fields), c.encoded);
    }
}

TEST(HttpTextTest, ShownUrlsAndBodies)
{
    const struct UrlCase {
        const char* url;
        const char* shown;
    } urls[] = {
        {"http://user:PASS@host.example/hook", "http://***@host.example/hook"},
        {"https://admin:Password0@127.0.0.1:8443/taxii2/?q=1", "https://***@127.0.0.1:8443/taxii2/?q=1"},
        {"http://token@host.example/", "http://***@host.example/"},
        {"http://:secret@host.example/", "http://***@host.example/"},
        {"https://host.example/a@b", "https://host.example/a@b"},
        {"https://host.example/feed.xml", "https://host.example/feed.xml"},
        {"not a url", "not a url"},
    };
    for (const auto& c : urls) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(display_url(c.url), c.shown);
    }

    const std::string cyrillic = "\xD0\x96"; // two bytes
    const struct BodyCase {
        const char* name;
        std::string body;
        std::string shown;
    } bodies[] = {
        {"empty", "", ""},
        {"at the limit", std::string(BODY_EXCERPT_LIMIT, 'a'), std::string(BODY_EXCERPT_LIMIT, 'a')},
        {"one byte over", std::string(BODY_EXCERPT_LIMIT + 1, 'a'),
         std::string(BODY_EXCERPT_LIMIT, 'a') + "... [body cut: 300 of 301 bytes shown]"},
        {"a megabyte", std::string(1 << 20, 'b'),
         std::string(BODY_EXCERPT_LIMIT, 'b') + "... [body cut: 300 of 1048576 bytes shown]"},
        {"a character across the limit", std::string(BODY_EXCERPT_LIMIT - 1, 'c') + cyrillic + "tail",
         std::string(BODY_EXCERPT_LIMIT - 1, 'c') + "... [body cut: 299 of 305 bytes shown]"},
    };
    for (const auto& c : bodies) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body_excerpt(c.body), c.shown);
    }
}

} // namespace
} // namespace vorna::http
