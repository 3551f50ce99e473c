/*
 * Tests the webhook half of the window exports: parsing "Name: value" header entries, building the
 * JSON body from the recent window's indicators, POSTing it, and the run that writes two CSV files
 * and then pushes. A fixture HTTP server records every request, so tests can check the method,
 * body and headers it received. Standard output is captured around each call to compare the
 * progress lines. WebhookTest owns the temporary store, the client and the server, and
 * WindowExportsTest adds a builder for the command's arguments. The run is expected to write the
 * articles file, then the indicators file, then push, and any failure stops the steps after it.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/auto_export.h"
#include "export_rows.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"

namespace vorna::exchange {
namespace {

using testing::ExportItem;
using testing::FixtureServer;
using testing::hours_ago;
using testing::read_file;

/// The compact text the webhook body is sent as.
std::string compact(const nlohmann::json& body) { return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// The cases pin the rules: split at the first colon only, so "10:20:30" stays whole as a value.
// Blanks around name and value, including non-breaking spaces, tabs and newlines, are trimmed. An
// empty name or value is allowed, and an entry with no colon, or an empty one, yields no header.
TEST(WebhookHeader, SplitsAtTheFirstColonAndTrims)
{
    struct Case {
        const char* entry;
        std::optional<http::Header> header;
    };
    const Case cases[] = {
        {"Authorization: Splunk abc", http::Header{"Authorization", "Splunk abc"}},
        {"  X-Sig  :  v1  ", http::Header{"X-Sig", "v1"}},
        {"X-Time: 10:20:30", http::Header{"X-Time", "10:20:30"}},
        {"X-Empty:", http::Header{"X-Empty", ""}},
        {": value", http::Header{"", "value"}},
        {"\xC2\xA0X-Nbsp\xC2\xA0:\tv\n", http::Header{"X-Nbsp", "v"}},
        {"no colon here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace names the entry, so a failing case shows which input broke.
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(parse_webhook_header(c.entry), c.header);
    }
}

class WebhookTest : public ::testing::Test {
protected:
    // Proxy variables are cleared before the client is built, so requests go straight to the
    // fixture server's address.
    WebhookTest()
    {
        m_env.clear_proxies();
        http::ClientOptions options;
        options.user_agent = "vorna-test/1";
        options.timeout = std::chrono::seconds(20);
        m_client = *http::Client::create(options);
    }

    // Returns the new item's row id, which add_ioc needs to attach indicators to that item.
    std::int64_t add(const ExportItem& item) { return testing::insert_export_item(m_store.connection(), item); }
    void add_ioc(std::int64_t item, const std::string& type, const std::string& value)
    {
        testing::insert_export_ioc(m_store.connection(), item, type, value);
    }

    /// Runs `push_iocs_webhook` with standard output captured.
    Status push(const std::string& url, const std::vector<std::string>& headers, const nlohmann::json& body,
                std::string& out)
    {
        ::testing::internal::CaptureStdout();
        auto pushed = push_iocs_webhook(*m_client, url, headers, body);
        out = ::testing::internal::GetCapturedStdout();
        return pushed;
    }

    /// Runs `write_window_exports` with standard output captured.
    Status run_exports(const cli::AutoExport& args, std::string& out)
    {
        ::testing::internal::CaptureStdout();
        auto written = write_window_exports(m_store.connection(), *m_client, args);
        out = ::testing::internal::GetCapturedStdout();
        return written;
    }

    testing::ScopedEnv m_env;
    FixtureServer m_server;
    std::shared_ptr<http::Client> m_client;
    testing::TempStore m_store;
    testing::TempDir m_files;
};

// Two of the three items are non-junk, so the body should hold only their two indicators while
// junk is excluded.
TEST_F(WebhookTest, BodyHoldsTheWindowIndicatorsWithEmptyTextsForNulls)
{
    // The quote and tab in the title must come out escaped, while Cyrillic and CJK text stays as
    // raw UTF-8 in the compact dump.
    const auto named = add({.url = "https://news.example/a", .title = "Кампания \"X\"\t中",
                            .published_at = "2099-01-02T00:00:00+00:00", .source = "Источник"});
    add_ioc(named, "ip", "203.0.113.9");
    add_ioc(named, "domain", "evil.example");
    // This item has no title, source or published_at. The expected body shows empty strings for
    // the missing fields and "Example News" as its source.
    const auto untitled = add({.url = "https://news.example/b", .first_seen_at = hours_ago(1)});
    add_ioc(untitled, "md5", std::string(32, 'a'));
    const auto junk = add({.url = "https://news.example/junk", .published_at = hours_ago(2), .junk = true});
    add_ioc(junk, "sha1", std::string(40, 'b'));

    // The arguments are: junk excluded, a 14-day window, and the standard row cap.
    auto body = build_window_iocs_json(m_store.connection(), false, 14, WINDOW_ROW_CAP);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(compact(*body), "{\"iocs\":["
                              "{\"published_at\":\"2099-01-02T00:00:00+00:00\",\"source\":\"Источник\","
                              "\"title\":\"Кампания \\\"X\\\"\\t中\",\"type\":\"ip\",\"value\":\"203.0.113.9\"},"
                              "{\"published_at\":\"\",\"source\":\"Example News\",\"title\":\"\",\"type\":\"md5\","
                              "\"value\":\"" + std::string(32, 'a') + "\"}]}");

    // With junk included there are three indicators, but a cap of 1 leaves a single entry.
    auto with_junk = build_window_iocs_json(m_store.connection(), true, 14, 1);
    ASSERT_TRUE(with_junk);
    EXPECT_EQ((*with_junk)["iocs"].size(), 1U);

    // A cap of 0 still succeeds, giving an empty "iocs" array rather than an error.
    auto empty = build_window_iocs_json(m_store.connection(), true, 14, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(compact(*empty), "{\"iocs\":[]}");
}

TEST_F(WebhookTest, PushSendsJsonAndTheHeaderEntriesInOrder)
{
    m_server.post("/hook", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    const nlohmann::json body = {{"iocs", nlohmann::json::array({{{"type", "ip"}, {"value", "203.0.113.9"}}})}};
    std::string out;
    // The entries cover four cases: trimming around a value that itself holds a colon, an entry
    // without a colon that is dropped, a repeated name, and a Content-Type that is added on top of
    // the client's own JSON type.
    auto pushed = push(m_server.url("/hook"),
                       {" X-Sig : first:part ", "dropped without colon", "X-Sig: second", "Content-Type: text/plain"},
                       body, out);
    ASSERT_TRUE(pushed) << pushed.error().message;
    EXPECT_EQ(out, "[+] Webhook push ok -> " + m_server.url("/hook") + "\n");

    const auto received = m_server.requests_for("/hook");
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].method, "POST");
    // The body is sent as compact JSON with no spaces.
    EXPECT_EQ(received[0].body, R"({"iocs":[{"type":"ip","value":"203.0.113.9"}]})");
    // The headers are looked up with equal_range because repeated names are all kept, each in the
    // order it was sent.
    const auto values = [&](const std::string& name) {
        std::vector<std::string> found;
        const auto [first, last] = received[0].headers.equal_range(name);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
        }
        return found;
    };
    EXPECT_EQ(values("X-Sig"), (std::vector<std::string>{"first:part", "second"}));
    EXPECT_EQ(values("Content-Type"), (std::vector<std::string>{"application/json", "text/plain"}));
    EXPECT_TRUE(values("dropped without colon").empty());
}

TEST_F(WebhookTest, PushFailures)
{
    m_server.post("/fail", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("boom", "text/plain");
    });
    m_server.post("/teapot", [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
    m_server.post("/moved", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
    // The server is destroyed at the end of the block, so its URL points at a port nobody listens
    // on.
    std::string closed_url;
    {
        FixtureServer gone;
        closed_url = gone.url("/hook");
    }

    struct Case {
        const char* label;
        std::string url;
        std::vector<std::string> headers;
        std::string message_start;
    };
    // HTTP failures read "webhook POST failed: " with the status code, its reason phrase (or
    // "<unknown status code>") and the response body. Transport errors start with "error sending
    // request for url (". A 304 counts as a failure, just like a 500.
    const Case cases[] = {
        {"server error", m_server.url("/fail"), {}, "webhook POST failed: 500 Internal Server Error boom"},
        {"status without reason", m_server.url("/teapot"), {}, "webhook POST failed: 599 <unknown status code> "},
        {"not modified is no success", m_server.url("/moved"), {}, "webhook POST failed: 304 Not Modified "},
        {"not a url", "not a url", {}, "error sending request for url (not a url): "},
        {"empty header name", m_server.url("/fail"), {" : s3cret-value"}, "error sending request for url ("},
        {"line break in a value", m_server.url("/fail"), {"X-Sig: s3cret-value\r\nX-Other: 1"},
         "error sending request for url ("},
        {"nobody listening", closed_url, {}, "error sending request for url (" + closed_url + "): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string out;
        auto pushed = push(c.url, c.headers, nlohmann::json{{"iocs", nlohmann::json::array()}}, out);
        // A failed push prints nothing; the success line appears only after a successful POST.
        EXPECT_EQ(out, "");
        ASSERT_FALSE(pushed);
        // rfind with position 0 tests that the message starts with the expected prefix.
        EXPECT_EQ(pushed.error().message.rfind(c.message_start, 0), 0U) << pushed.error().message;
        // Header values may hold secrets, so no error message may echo them, not even for a
        // malformed entry.
        EXPECT_EQ(pushed.error().message.find("s3cret-value"), std::string::npos);
    }
    // Requests with a bad header never left the client.
    EXPECT_EQ(m_server.requests_for("/fail").size(), 1U);
}

// The hook answers 307 to a URL on "localhost", a different host name than the fixture URL. The
// body is sent again on the redirect, but the user's header entries are withheld from that host.
TEST_F(WebhookTest, HeaderEntriesDoNotFollowARedirectToAnotherHost)
{
    const std::string landing = m_server.url_for_host("localhost", "/landing");
    m_server.post("/hook", [landing](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", landing);
    });
    m_server.post("/landing", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    std::string out;
    ASSERT_TRUE(push(m_server.url("/hook"), {"X-Hook-Sig: s3cret-value"}, nlohmann::json{{"iocs", nlohmann::json::array()}}, out));
    const auto first = m_server.requests_for("/hook");
    const auto landed = m_server.requests_for("/landing");
    ASSERT_EQ(first.size(), 1U);
    ASSERT_EQ(landed.size(), 1U);
    EXPECT_EQ(first[0].header("X-Hook-Sig"), "s3cret-value");
    EXPECT_FALSE(landed[0].header("X-Hook-Sig"));
    EXPECT_EQ(landed[0].body, R"({"iocs":[]})");
}

class WindowExportsTest : public WebhookTest {
protected:
    // These are the defaults for every test below: a 14-day window, and a push only when a webhook
    // URL is given.
    cli::AutoExport args(const std::string& out_dir, std::optional<std::string> webhook = std::nullopt)
    {
        cli::AutoExport values;
        values.out_dir = out_dir;
        values.days = 14;
        values.webhook_url = std::move(webhook);
        return values;
    }
};

TEST_F(WindowExportsTest, WritesBothFilesThenPushes)
{
    const auto item = add({.url = "https://news.example/a", .title = "A", .published_at = hours_ago(1)});
    add_ioc(item, "sha256", std::string(64, 'c'));
    m_server.post("/hook", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    const std::string dir = m_files.path().string();

    std::string out;
    // Without a webhook URL the run writes both files and sends no request at all.
    ASSERT_TRUE(run_exports(args(dir), out));
    EXPECT_EQ(out, "[+] Wrote " + dir + "/articles_14d.csv\n[+] Wrote " + dir + "/iocs_14d.csv\n");
    EXPECT_TRUE(m_server.requests().empty());

    // A trailing slash on the folder shows up in the printed paths as "//". This shows the file
    // name is appended with a "/" and the result is not normalised.
    auto with_hook = args(dir + "/", m_server.url("/hook"));
    // The day count appears in both file names, turning "14d" into "3d".
    with_hook.days = 3;
    with_hook.webhook_header = {"X-Sig: v"};
    ASSERT_TRUE(run_exports(with_hook, out));
    EXPECT_EQ(out, "[+] Wrote " + dir + "//articles_3d.csv\n[+] Wrote " + dir + "//iocs_3d.csv\n[+] Webhook push ok -> " +
                       m_server.url("/hook") + "\n");
    const auto received = m_server.requests_for("/hook");
    ASSERT_EQ(received.size(), 1U);
    EXPECT_NE(received[0].body.find(std::string(64, 'c')), std::string::npos);
    // The indicator's row must start right after the header line. The item has no source, so
    // "Example News" fills that column.
    EXPECT_EQ(read_file(m_files.path() / "iocs_3d.csv").find("sha256," + std::string(64, 'c') + ",Example News,A,"),
              std::string("type,value,source,title,published_at,country,confidence\n").size());
}

TEST_F(WindowExportsTest, AFailedFileStopsTheRunBeforeAnyLineOrPush)
{
    m_server.post("/hook", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    std::string out;

    // The folder does not exist, so writing the articles file, the first one, fails. Nothing is
    // printed and no push is attempted.
    auto missing = run_exports(args((m_files.path() / "missing").string(), m_server.url("/hook")), out);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "cannot write " + (m_files.path() / "missing" / "articles_14d.csv").string() + ": No such file or directory");
    EXPECT_EQ(out, "");

    // A folder where the indicators file should go: the items file stays written.
    std::filesystem::create_directory(m_files.path() / "iocs_14d.csv");
    auto blocked = run_exports(args(m_files.path().string(), m_server.url("/hook")), out);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "cannot write " + (m_files.path() / "iocs_14d.csv").string() + ": Is a directory");
    EXPECT_EQ(out, "");
    // The articles file was written before the indicators file failed. It holds only its header
    // because the store has no items.
    EXPECT_EQ(read_file(m_files.path() / "articles_14d.csv"),
              "published_at,first_seen_at,source,title,author,country,confidence,item_url\n");
    EXPECT_TRUE(m_server.requests().empty());
}

// A failing webhook is reported only after both files were written and announced. Its error
// carries the status and the body of the response.
TEST_F(WindowExportsTest, PushFailureComesAfterBothFiles)
{
    m_server.post("/hook", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("down for maintenance", "text/plain");
    });
    std::string out;
    auto pushed = run_exports(args(m_files.path().string(), m_server.url("/hook")), out);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().message, "webhook POST failed: 500 Internal Server Error down for maintenance");
    EXPECT_EQ(out, "[+] Wrote " + m_files.path().string() + "/articles_14d.csv\n[+] Wrote " + m_files.path().string() +
                       "/iocs_14d.csv\n");
    EXPECT_TRUE(std::filesystem::exists(m_files.path() / "iocs_14d.csv"));
    ASSERT_EQ(m_server.requests_for("/hook").size(), 1U);
    // With an empty store the pushed body is an empty indicators array, and it is still sent.
    EXPECT_EQ(m_server.requests_for("/hook")[0].body, R"({"iocs":[]})");
}

} // namespace
} // namespace vorna::exchange
