// The TAXII client: reading and choosing collections, the JSON fetch against a fixture
// server, and storing objects into stix_objects.

#include "exchange/taxii_ingest.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/connection.h"
#include "support/fixture_server.h"
#include "support/taxii_site.h"
#include "support/temp_dir.h"

namespace vorna::exchange {
namespace {

using testing::FixtureServer;
using testing::ScopedEnv;
using testing::TaxiiPaging;
using testing::TempDir;

const std::string JSON_TYPE = "application/taxii+json;version=2.1";

/// The rows of stix_objects as (id, type, raw), by id.
std::vector<std::vector<std::string>> stix_rows(const std::filesystem::path& db)
{
    SQLite::Database database(db.string());
    SQLite::Statement query(database, "SELECT id, type, raw FROM stix_objects ORDER BY id");
    std::vector<std::vector<std::string>> rows;
    while (query.executeStep()) {
        rows.push_back(
            {query.getColumn(0).getString(), query.getColumn(1).getString(), query.getColumn(2).getString()});
    }
    return rows;
}

std::vector<std::string> table_names(const std::filesystem::path& db)
{
    SQLite::Database database(db.string());
    SQLite::Statement query(database, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    std::vector<std::string> names;
    while (query.executeStep()) {
        names.push_back(query.getColumn(0).getString());
    }
    return names;
}

TEST(TaxiiCollectionList, ReadsIdsAndOptionalTitlesAndNamesWhatDoesNotFit)
{
    struct Case {
        const char* answer;
        std::vector<std::pair<std::string, std::optional<std::string>>> collections;
        const char* error_part; ///< nullptr: the answer reads
    };
    const Case cases[] = {
        {R"({"collections":[{"id":"a","title":"A","description":"d","can_read":true},{"id":"b","title":null},{"id":"c"}],"more":1})",
         {{"a", "A"}, {"b", std::nullopt}, {"c", std::nullopt}},
         nullptr},
        {R"({"collections":[]})", {}, nullptr},
        {R"({"other":[]})", {}, nullptr},
        {R"({})", {}, nullptr},
        {R"([])", {}, "expected an object"},
        {R"({"collections":{}})", {}, "\"collections\""},
        {R"({"collections":["a"]})", {}, "collection 0"},
        {R"({"collections":[{"id":"a"},{"title":"B"}]})", {}, "collection 1 has no text member \"id\""},
        {R"({"collections":[{"id":7}]})", {}, "\"id\""},
        {R"({"collections":[{"id":"a","title":5}]})", {}, "\"title\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto list = read_collection_list(nlohmann::json::parse(c.answer));
        if (c.error_part != nullptr) {
            ASSERT_FALSE(list.has_value());
            EXPECT_NE(list.error().message.find(c.error_part), std::string::npos) << list.error().message;
            continue;
        }
        ASSERT_TRUE(list.has_value()) << list.error().message;
        ASSERT_EQ(list->collections.size(), c.collections.size());
        for (std::size_t i = 0; i < c.collections.size(); ++i) {
            EXPECT_EQ(list->collections[i].id, c.collections[i].first);
            EXPECT_EQ(list->collections[i].title, c.collections[i].second);
        }
    }
}

TEST(TaxiiCollectionList, ChoosesTheFirstExactTitleElseTheFirstCollection)
{
    const CollectionList list{
        {{"mobile", "Mobile ATT&CK"}, {"ent", "Enterprise ATT&CK"}, {"ent2", "Enterprise ATT&CK"}}};
    const CollectionList untitled{{{"u1", std::nullopt}, {"u2", std::string()}}};
    struct Case {
        const CollectionList* list;
        const char* title;
        const char* chosen; ///< nullptr: none
    };
    const Case cases[] = {
        {&list, "Enterprise ATT&CK", "ent"},
        {&list, "enterprise att&ck", "mobile"},
        {&list, "Enterprise ATT&CK ", "mobile"},
        {&list, "ICS ATT&CK", "mobile"},
        {&untitled, "", "u2"},
        {&untitled, "x", "u1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto chosen = choose_collection(*c.list, c.title);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->id, c.chosen);
    }
    EXPECT_FALSE(choose_collection(CollectionList{}, "Enterprise ATT&CK").has_value());
    // A collection without a title never matches, even an empty title.
    EXPECT_EQ(choose_collection(CollectionList{{{"none", std::nullopt}, {"empty", ""}}}, "")->id, "empty");
}

class TaxiiFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.clear_proxies();
        http::ClientOptions options;
        options.user_agent = taxii_user_agent();
        options.timeout = std::chrono::seconds(0);
        m_client = *http::Client::create(options);
    }

    ScopedEnv m_env;
    FixtureServer m_server;
    std::shared_ptr<http::Client> m_client;
};

TEST_F(TaxiiFetchTest, StatusBodyAndJsonFailuresNameTheUrl)
{
    m_server.serve("/ok", R"({"b":1,"a":2})", JSON_TYPE);
    m_server.serve("/missing", "no such thing", "text/plain", 404);
    m_server.serve("/denied", R"({"title":"Unauthorized"})", JSON_TYPE, 401);
    m_server.serve("/html", "<html>not json</html>", "text/html");
    m_server.serve("/deep", std::string(5000, '[') + std::string(5000, ']'), JSON_TYPE);
    m_server.serve("/empty", "", JSON_TYPE);

    const auto ok = fetch_taxii_json(*m_client, m_server.url("/ok"), std::nullopt);
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    EXPECT_EQ(ok->dump(), R"({"a":2,"b":1})");

    struct Case {
        const char* path;
        std::string message_start;
        std::string message_end;
    };
    const Case cases[] = {
        {"/missing", "HTTP 404 Not Found for " + m_server.url("/missing") + ": no such thing", ""},
        {"/denied", "HTTP 401 Unauthorized for " + m_server.url("/denied") + ": {\"title\":\"Unauthorized\"}", ""},
        {"/html", "JSON decode failed for " + m_server.url("/html") + ": ", "\nBody: <html>not json</html>"},
        {"/deep", "JSON decode failed for " + m_server.url("/deep") + ": nesting deeper than 256 levels\nBody: [[[",
         "[[[... [body cut: 300 of 10000 bytes shown]"},
        {"/empty", "JSON decode failed for " + m_server.url("/empty") + ": ", "\nBody: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = fetch_taxii_json(*m_client, m_server.url(c.path), std::nullopt);
        ASSERT_FALSE(answer.has_value());
        const auto& message = answer.error().message;
        EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start);
        ASSERT_GE(message.size(), c.message_end.size());
        EXPECT_EQ(message.substr(message.size() - c.message_end.size()), c.message_end);
    }
}

TEST_F(TaxiiFetchTest, SendsTheAuthorizationValueOnlyWhenGivenAndItsOwnUserAgent)
{
    m_server.serve("/d", "{}", JSON_TYPE);
    ASSERT_TRUE(fetch_taxii_json(*m_client, m_server.url("/d"), std::nullopt).has_value());
    ASSERT_TRUE(fetch_taxii_json(*m_client, m_server.url("/d"), std::string("Bearer k")).has_value());
    const auto requests = m_server.requests_for("/d");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer k");
    EXPECT_EQ(requests[0].header("User-Agent"), "VorNA-TI/0.9 (+support@vorna-ti.example.org)");
}

TEST_F(TaxiiFetchTest, ARefusedConnectionIsTheClientsError)
{
    const int port = [] {
        FixtureServer gone;
        return gone.port();
    }();
    const auto answer =
        fetch_taxii_json(*m_client, "http://127.0.0.1:" + std::to_string(port) + "/taxii/", std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().message.find("error sending request"), std::string::npos) << answer.error().message;
}

TEST(TaxiiObjectsUrl, TheApiRootIsAReferenceAndTheIdOneEncodedSegment)
{
    struct Case {
        const char* server;
        const char* api_root;
        const char* id;
        const char* url;
    };
    const Case cases[] = {
        {"https://t.example/taxii/", "/api/", "c1", "https://t.example/api/collections/c1/objects/"},
        {"https://t.example/taxii/", "api/", "c1", "https://t.example/taxii/api/collections/c1/objects/"},
        {"https://t.example/taxii2", "api1", "c1", "https://t.example/api1/collections/c1/objects/"},
        {"https://t.example/taxii2/", "https://other.example/root/", "c1",
         "https://other.example/root/collections/c1/objects/"},
        {"https://t.example/taxii2/", "../api/v21/", "c1", "https://t.example/api/v21/collections/c1/objects/"},
        {"http://127.0.0.1:9/taxii2/", "/taxii2/api/", "a/b?c#d e%",
         "http://127.0.0.1:9/taxii2/api/collections/a%2Fb%3Fc%23d%20e%25/objects/"},
        {"http://127.0.0.1:9/", "/r/", "..", "http://127.0.0.1:9/r/collections/%2E%2E/objects/"},
        {"http://127.0.0.1:9/", "/r/", "x-1_2.3~", "http://127.0.0.1:9/r/collections/x-1_2.3~/objects/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " + " + c.api_root + " + " + c.id);
        const auto url = collection_objects_url(c.server, c.api_root, c.id);
        ASSERT_TRUE(url.has_value()) << url.error().message;
        EXPECT_EQ(*url, c.url);
    }
    EXPECT_FALSE(collection_objects_url("not a url", "/api/", "c1").has_value());
}

TEST(TaxiiStore, OnlyObjectsWithATextIdOfSaneLengthAreStixObjects)
{
    struct Case {
        nlohmann::json entry;
        bool taken;
    };
    const Case cases[] = {
        {{{"id", "indicator--1"}}, true},
        {{{"id", std::string(MAX_STIX_ID_LENGTH, 'x')}}, true},
        {{{"id", std::string(MAX_STIX_ID_LENGTH + 1, 'x')}}, false},
        {{{"id", std::string(100'000, 'x')}}, false},
        {{{"id", ""}}, false},
        {{{"id", 5}}, false},
        {{{"id", nullptr}}, false},
        {{{"type", "note"}}, false},
        {nlohmann::json::array({1, 2}), false},
        {"indicator--1", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.dump().substr(0, 80));
        EXPECT_EQ(is_stix_object(c.entry), c.taken);
    }
}

TEST(TaxiiObjectsPage, HandsOverEachEntryAndReadsMoreAndNext)
{
    struct Case {
        const char* answer;
        std::vector<std::string> entries;
        bool more;
        std::string next;
        const char* error_part; ///< nullptr: the answer reads
    };
    const Case cases[] = {
        {R"({"more":true,"next":"n 1","objects":[{"id":"a","x":[{"y":1}]},7,[1,[2]],"t",null]})",
         {R"({"id":"a","x":[{"y":1}]})", "7", "[1,[2]]", "\"t\"", "null"},
         true,
         "n 1",
         nullptr},
        {R"({"objects":[],"more":false,"next":"ignored"})", {}, false, "ignored", nullptr},
        {R"({"objects":[{"id":"a"}]})", {R"({"id":"a"})"}, false, "", nullptr},
        {R"({"more":true,"next":5,"objects":{"id":"a"}})", {}, true, "", nullptr},
        {R"({"x":{"objects":[{"id":"inner"}],"more":true},"next":["n"]})", {}, false, "", nullptr},
        {R"([{"id":"a"},{"objects":[{"id":"b"}]}])", {}, false, "", nullptr},
        {R"("objects")", {}, false, "", nullptr},
        {R"({"objects":[{"id":"a"}],"more":"yes"})", {R"({"id":"a"})"}, false, "", "\"more\" is string"},
        {R"({"more":null})", {}, false, "", "\"more\" is null"},
        {R"({"more":{"a":1}})", {}, false, "", "\"more\" is object"},
        {R"({"more":[true]})", {}, false, "", "\"more\" is array"},
        {R"({"more":1})", {}, false, "", "\"more\" is number"},
        {R"({"objects":[{"id":"a"},{"id":)",
         {R"({"id":"a"})"},
         false,
         "",
         "JSON decode failed for http://x.example/o: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::vector<std::string> entries;
        const auto page = read_objects_page("http://x.example/o", c.answer, [&](nlohmann::json& entry) {
            entries.push_back(entry.dump());
            return true;
        });
        EXPECT_EQ(entries, c.entries);
        if (c.error_part != nullptr) {
            ASSERT_FALSE(page.has_value());
            EXPECT_NE(page.error().message.find(c.error_part), std::string::npos) << page.error().message;
            continue;
        }
        ASSERT_TRUE(page.has_value()) << page.error().message;
        EXPECT_EQ(page->more, c.more);
        EXPECT_EQ(page->next, c.next);
    }
}

TEST(TaxiiObjectsPage, StopsWhenTheEntryReaderSaysSoAndRefusesDeepNesting)
{
    int handed = 0;
    const auto stopped = read_objects_page("http://x.example/o", R"({"objects":[{"id":"a"},{"id":"b"},{"id":"c"}]})",
                                           [&](nlohmann::json&) { return ++handed < 2; });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().message, "reading stopped");
    EXPECT_EQ(handed, 2);

    const std::string deep = R"({"objects":[)" + std::string(5000, '[') + std::string(5000, ']') + "]}";
    const auto refused = read_objects_page("http://u:p@x.example/o", deep, [&](nlohmann::json&) { return true; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message.rfind(
                  "JSON decode failed for http://***@x.example/o: nesting deeper than 256 levels", 0),
              0u)
        << refused.error().message.substr(0, 200);
}

/// A fixture TAXII server: discovery, a collection list and the objects of each collection.
class TaxiiIngestTest : public ::testing::Test {
protected:
    void SetUp() override { m_env.clear_proxies(); }

    cli::TaxiiIngest values(const std::string& collection = "Enterprise ATT&CK") const
    {
        return cli::TaxiiIngest{m_server.url("/taxii/"), "/api/", collection, (m_dir / "pulled.db").string(), ""};
    }

    ScopedEnv m_env;
    TempDir m_dir;
    FixtureServer m_server;
};

TEST_F(TaxiiIngestTest, AnEmptyCollectionListEndsTheRunBeforeTheStoreIsOpened)
{
    m_server.serve("/taxii/", R"({"title":"t"})", JSON_TYPE);
    // An API root with no collections may list none or leave the member out.
    for (const char* answer : {R"({"collections":[]})", "{}"}) {
        SCOPED_TRACE(answer);
        m_server.serve("/api/collections/", answer, JSON_TYPE);
        ::testing::internal::CaptureStdout();
        const auto run = ingest_taxii(values(), std::chrono::seconds(5));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[taxii] connected to " + m_server.url("/taxii/") + "\n");
        ASSERT_FALSE(run.has_value());
        EXPECT_EQ(run.error().message, "no collection found");
        EXPECT_FALSE(std::filesystem::exists(m_dir / "pulled.db"));
    }
}

TEST_F(TaxiiIngestTest, AnswerWithoutObjectsCountsZeroAndStillCreatesTheTable)
{
    m_server.serve("/taxii/", "{}", JSON_TYPE);
    m_server.serve("/api/collections/", R"({"collections":[{"id":"only"}]})", JSON_TYPE);
    for (const char* answer : {R"({"more":false})", R"({})", R"({"objects":{}})", R"({"objects":null})", R"([1])"}) {
        SCOPED_TRACE(answer);
        std::filesystem::remove(m_dir / "pulled.db");
        m_server.serve("/api/collections/only/objects/", answer, JSON_TYPE);
        ::testing::internal::CaptureStdout();
        const auto run = ingest_taxii(values("no such title"), std::chrono::seconds(5));
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(run.has_value()) << run.error().message;
        EXPECT_EQ(out, "[taxii] connected to " + m_server.url("/taxii/") +
                           "\n[taxii] using collection: only\n[taxii] pulled 0 objects\n[taxii] stored into " +
                           (m_dir / "pulled.db").string() + "\n");
        EXPECT_EQ(table_names(m_dir / "pulled.db"), std::vector<std::string>{"stix_objects"});
        EXPECT_TRUE(stix_rows(m_dir / "pulled.db").empty());
    }
}

TEST_F(TaxiiIngestTest, AFailingPageStoresNothingAndSaysSo)
{
    m_server.serve("/taxii/", "{}", JSON_TYPE);
    m_server.serve("/api/collections/", R"({"collections":[{"id":"only"}]})", JSON_TYPE);
    m_server.get("/api/collections/only/objects/", [](const httplib::Request& request, httplib::Response& response) {
        const std::string next = request.has_param("next") ? request.get_param_value("next") : "";
        if (next.empty()) {
            response.set_content(R"({"objects":[{"id":"a","type":"indicator"}],"more":true,"next":"p 2"})",
                                 "application/taxii+json;version=2.1");
        } else if (next == "p 2") {
            response.set_content(R"({"objects":[{"id":"b","type":"indicator"}],"more":true,"next":"p3"})",
                                 "application/taxii+json;version=2.1");
        } else {
            response.status = 500;
            response.set_content("broken", "text/plain");
        }
    });
    ::testing::internal::CaptureStdout();
    const auto run = ingest_taxii(values(), std::chrono::seconds(5));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message, "the pull stopped after 2 objects in 2 pages; nothing was stored");
    ASSERT_EQ(run.error().causes.size(), 1u);
    EXPECT_EQ(run.error().causes[0].substr(0, 25), "HTTP 500 Internal Server ");
    EXPECT_EQ(out.find("[taxii] pulled"), std::string::npos);
    // Pages are staged as they come, and a failure throws the staging away.
    EXPECT_TRUE(stix_rows(m_dir / "pulled.db").empty());

    // A server that says more follows but names no next page ends the run the same way.
    m_server.serve("/api/collections/only/objects/", R"({"objects":[{"id":"a"}],"more":true})", JSON_TYPE);
    ::testing::internal::CaptureStdout();
    const auto endless = ingest_taxii(values(), std::chrono::seconds(5));
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().message, "the pull stopped after 1 objects in 1 pages; nothing was stored");
    EXPECT_TRUE(stix_rows(m_dir / "pulled.db").empty());
}

/// Runs of `ingest_taxii` against the fixture collection of support/taxii_site.
class TaxiiPagingTest : public ::testing::Test {
protected:
    void SetUp() override { m_env.clear_proxies(); }

    struct Run {
        Status result;
        std::string out;
        std::string err;
    };

    Run pull(const TaxiiPullBounds& bounds = {}, const std::string& server = {},
             const std::filesystem::path& db_path = {})
    {
        const cli::TaxiiIngest values{server.empty() ? m_server.url("/taxii2/") : server, "api/", "Paged",
                                      db_path.empty() ? db().string() : db_path.string(), ""};
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        Run run{ingest_taxii(values, std::chrono::seconds(5), bounds), "", ""};
        run.out = ::testing::internal::GetCapturedStdout();
        run.err = ::testing::internal::GetCapturedStderr();
        return run;
    }

    std::vector<std::string> objects_targets() const
    {
        std::vector<std::string> targets;
        for (const auto& request : m_server.requests_for("/taxii2/api/collections/c1/objects/")) {
            targets.push_back(request.target);
        }
        return targets;
    }

    [[nodiscard]] std::filesystem::path db() const { return m_dir / "pulled.db"; }

    ScopedEnv m_env;
    TempDir m_dir;
    FixtureServer m_server;
};

std::vector<std::string> indicators(int count)
{
    std::vector<std::string> objects;
    for (int i = 1; i <= count; ++i) {
        objects.push_back(R"({"type":"indicator","id":"indicator--)" + std::to_string(i) + R"(","modified":"2024"})");
    }
    return objects;
}

TEST_F(TaxiiPagingTest, EveryPageOfAServerThatKeepsOneNextForTheWalkIsPulledWithTheSameLimit)
{
    testing::serve_taxii_collection(m_server, indicators(5), TaxiiPaging::reference);
    const auto run = pull();
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message;
    EXPECT_NE(run.out.find("[taxii] pulled 5 objects\n"), std::string::npos) << run.out;
    const std::string base = "/taxii2/api/collections/c1/objects/?limit=" + std::to_string(TAXII_PAGE_LIMIT);
    EXPECT_EQ(objects_targets(), (std::vector<std::string>{base, base + "&next=walk-1", base + "&next=walk-1"}));
    const auto rows = stix_rows(db());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[4][0], "indicator--5");
}

TEST_F(TaxiiPagingTest, EntriesThatAreNotStixObjectsAreSkippedAndCountedOnOneLine)
{
    testing::serve_taxii_collection(m_server,
                                    {R"({"id":"a--1"})", R"("text")", R"({"type":"note"})", R"({"id":7})",
                                     R"({"id":")" + std::string(MAX_STIX_ID_LENGTH + 1, 'x') + R"("})",
                                     R"({"id":"b--2"})"},
                                    TaxiiPaging::reference, 4);
    const auto run = pull();
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message;
    EXPECT_NE(run.out.find("[taxii] pulled 2 objects\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err,
              "[!] TAXII: skipped 4 entries of \"objects\" that are not STIX objects with a text id of at most " +
                  std::to_string(MAX_STIX_ID_LENGTH) + " characters\n");
    ASSERT_EQ(stix_rows(db()).size(), 2u);
}

TEST_F(TaxiiPagingTest, AServerThatNeverStopsPagingEndsThePullAndStoresNothing)
{
    struct Case {
        const char* name;
        TaxiiPaging paging;
        TaxiiPullBounds bounds;
        std::string cause;
    };
    const Case cases[] = {
        {"fresh ids, object bound",
         TaxiiPaging::fresh_forever,
         {7, std::uint64_t{1} << 30, 1000},
         "the collection goes on beyond 7 objects, more than one pull takes: the server seems never to stop paging"},
        {"fresh ids, byte bound",
         TaxiiPaging::fresh_forever,
         {1000, 500, 1000},
         "the collection's pages go on beyond 500 bytes, more than one pull takes: the server seems never to stop "
         "paging"},
        {"fresh ids, page bound",
         TaxiiPaging::fresh_forever,
         {1000, std::uint64_t{1} << 30, 4},
         "the collection goes on beyond 4 pages, more than one pull takes: the server seems never to stop paging"},
        {"alternating next, repeated objects",
         TaxiiPaging::alternating_forever,
         {},
         "page 2 at {url}?limit=1000&next=a brought no object that this pull had not seen before: the server pages in "
         "a loop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureServer server;
        testing::serve_taxii_collection(server, indicators(3), c.paging);
        const auto run = pull(c.bounds, server.url("/taxii2/"));
        ASSERT_FALSE(run.result.has_value());
        EXPECT_EQ(run.result.error().message.rfind("the pull stopped after ", 0), 0u) << run.result.error().message;
        EXPECT_NE(run.result.error().message.find("; nothing was stored"), std::string::npos);
        std::string cause = c.cause;
        if (const auto at = cause.find("{url}"); at != std::string::npos) {
            cause.replace(at, 5, server.url("/taxii2/api/collections/c1/objects/"));
        }
        EXPECT_EQ(run.result.error().causes, std::vector<std::string>{cause});
        EXPECT_EQ(run.out.find("[taxii] pulled"), std::string::npos);
        EXPECT_TRUE(stix_rows(db()).empty());
    }
}

TEST_F(TaxiiPagingTest, ObjectsAreStoredWholeWithSortedKeysAndReplacedByIdInPlace)
{
    const auto rows_by_rowid = [&] {
        SQLite::Database database(db().string());
        SQLite::Statement query(database, "SELECT rowid || ' ' || id || ' ' || type || ' ' || raw FROM stix_objects "
                                          "ORDER BY rowid");
        std::vector<std::string> rows;
        while (query.executeStep()) {
            rows.push_back(query.getColumn(0).getString());
        }
        return rows;
    };
    // An id met twice in one pull ends as it came last, in the row it got first.
    testing::serve_taxii_collection(
        m_server,
        {R"({"type":"indicator","id":"indicator--1","pattern":"[a]","created":"2024"})",
         R"({"id":"attack-pattern--2","type":"attack-pattern","x_mitre":{"z":[1,{"b":2,"a":1}],"a":null}})",
         R"({"id":"note--3","type":7})", R"({"type":"indicator","id":"indicator--1","pattern":"[b]"})"},
        TaxiiPaging::reference);
    const auto first = pull();
    ASSERT_TRUE(first.result.has_value()) << first.result.error().message;
    EXPECT_EQ(table_names(db()), std::vector<std::string>{"stix_objects"});
    EXPECT_EQ(
        rows_by_rowid(),
        (std::vector<std::string>{
            R"(1 indicator--1 indicator {"id":"indicator--1","pattern":"[b]","type":"indicator"})",
            R"(2 attack-pattern--2 attack-pattern {"id":"attack-pattern--2","type":"attack-pattern","x_mitre":{"a":null,"z":[1,{"a":1,"b":2}]}})",
            R"(3 note--3  {"id":"note--3","type":7})"}));

    // A later pull replaces rows in place and adds new ones after them; rows it lacks stay.
    FixtureServer second_server;
    testing::serve_taxii_collection(second_server,
                                    {R"({"id":"new--4","type":"t"})", R"({"id":"indicator--1","type":"indicator"})"},
                                    TaxiiPaging::reference);
    const auto second = pull({}, second_server.url("/taxii2/"));
    ASSERT_TRUE(second.result.has_value()) << second.result.error().message;
    EXPECT_EQ(
        rows_by_rowid(),
        (std::vector<std::string>{
            R"(1 indicator--1 indicator {"id":"indicator--1","type":"indicator"})",
            R"(2 attack-pattern--2 attack-pattern {"id":"attack-pattern--2","type":"attack-pattern","x_mitre":{"a":null,"z":[1,{"a":1,"b":2}]}})",
            R"(3 note--3  {"id":"note--3","type":7})", R"(4 new--4 t {"id":"new--4","type":"t"})"}));
}

TEST_F(TaxiiPagingTest, TheStoreStaysWritableAndShowsNoRowOfThePullUntilItsEnd)
{
    // The pull's own new store (rollback journal) and the collector's store (write-ahead log).
    for (const bool collector_store : {false, true}) {
        SCOPED_TRACE(collector_store ? "collector's store" : "new store");
        std::filesystem::remove(db());
        if (collector_store) {
            ASSERT_TRUE(store::open_store_with_schema(db().string()).has_value());
        }
        std::vector<std::string> seen_meanwhile;
        FixtureServer server;
        testing::serve_taxii_collection(server, indicators(5), TaxiiPaging::reference, 2, [&](std::size_t request) {
            // Another writer, which would not wait at all for the lock, while the client waits
            // for the second and third pages.
            if (request == 1) {
                return;
            }
            try {
                SQLite::Database other(db().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
                other.exec("BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS notes (n INTEGER); INSERT INTO notes VALUES (" +
                           std::to_string(request) + "); COMMIT");
                seen_meanwhile.push_back(std::to_string(request) + ": wrote, " +
                                         other.execAndGet("SELECT count(*) FROM stix_objects").getString() +
                                         " stix rows");
            } catch (const std::exception& error) {
                seen_meanwhile.push_back(std::to_string(request) + ": " + error.what());
            }
        });
        const auto run = pull({}, server.url("/taxii2/"));
        ASSERT_TRUE(run.result.has_value()) << run.result.error().message;
        EXPECT_EQ(seen_meanwhile, (std::vector<std::string>{"2: wrote, 0 stix rows", "3: wrote, 0 stix rows"}));
        EXPECT_EQ(stix_rows(db()).size(), 5u);
        SQLite::Database database(db().string());
        EXPECT_EQ(database.execAndGet("SELECT group_concat(n) FROM notes").getString(), "2,3");
    }
}

TEST_F(TaxiiPagingTest, APullThatRunsOutOfTimeStopsBeforeTheNextRequestAndStoresNothing)
{
    struct Case {
        std::int64_t bound_seconds;
        std::size_t object_requests;
        std::string message;
    };
    // The test clock moves a second each time it is read: once when the pull starts, then
    // before each request.
    const Case cases[] = {
        {1, 0, "the pull stopped after 0 objects in 0 pages; nothing was stored"},
        {5, 2, "the pull stopped after 4 objects in 2 pages; nothing was stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound_seconds);
        FixtureServer server;
        testing::serve_taxii_collection(server, indicators(3), TaxiiPaging::fresh_forever);
        TaxiiPullBounds bounds;
        bounds.max_duration = std::chrono::seconds(c.bound_seconds);
        auto ticks = std::make_shared<std::int64_t>(0);
        bounds.clock = [ticks] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds((*ticks)++); };
        const auto run = pull(bounds, server.url("/taxii2/"));
        ASSERT_FALSE(run.result.has_value());
        EXPECT_EQ(run.result.error().message, c.message);
        EXPECT_EQ(
            run.result.error().causes,
            std::vector<std::string>{"the pull went on beyond " + std::to_string(c.bound_seconds) +
                                     " seconds, the longest one pull may take (VORNA_TAXII_PULL_SECONDS sets it)"});
        EXPECT_EQ(server.requests_for("/taxii2/api/collections/c1/objects/").size(), c.object_requests);
        EXPECT_EQ(run.out.find("[taxii] pulled"), std::string::npos);
        if (std::filesystem::exists(db())) {
            EXPECT_TRUE(stix_rows(db()).empty());
        }
    }
}

TEST_F(TaxiiPagingTest, AStoreThatRefusesTheMoveKeepsItsRowsAndGetsNoneOfThePull)
{
    testing::serve_taxii_collection(m_server, {R"({"id":"old--1","type":"t"})"}, TaxiiPaging::reference);
    ASSERT_TRUE(pull().result.has_value());
    {
        SQLite::Database database(db().string(), SQLite::OPEN_READWRITE);
        database.exec("CREATE TRIGGER refuse BEFORE INSERT ON stix_objects WHEN NEW.id = 'bad--3' "
                      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    }
    FixtureServer refused;
    testing::serve_taxii_collection(refused, {R"({"id":"new--2","type":"t"})", R"({"id":"bad--3","type":"t"})"},
                                    TaxiiPaging::reference);
    const auto run = pull({}, refused.url("/taxii2/"));
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error().message, "the pull stopped after 2 objects in 1 pages; nothing was stored");
    ASSERT_FALSE(run.result.error().causes.empty());
    EXPECT_EQ(run.result.error().causes[0], "refused by test");
    EXPECT_NE(run.out.find("[taxii] pulled 2 objects\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[taxii] stored into"), std::string::npos) << run.out;
    const auto rows = stix_rows(db());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "old--1");

    // A store that cannot be opened at all is the store's error.
    const auto unopened = pull({}, refused.url("/taxii2/"), m_dir / "no-folder" / "s.db");
    ASSERT_FALSE(unopened.result.has_value());
    EXPECT_FALSE(unopened.result.error().causes.empty());
    EXPECT_EQ(unopened.out.find("[taxii] pulled"), std::string::npos);
}

TEST_F(TaxiiPagingTest, AMoveThatFailsMidwayKeepsWholeObjectsSaysHowManyAndARepullCompletesIt)
{
    const auto rows_by_rowid = [&] {
        SQLite::Database database(db().string());
        SQLite::Statement query(database, "SELECT rowid || ' ' || id || ' ' || raw FROM stix_objects ORDER BY rowid");
        std::vector<std::string> rows;
        while (query.executeStep()) {
            rows.push_back(query.getColumn(0).getString());
        }
        return rows;
    };
    std::vector<std::string> objects;
    for (int i = 1; i <= 7; ++i) {
        objects.push_back(R"({"id":"o--)" + std::to_string(i) + R"(","type":"t","modified":"2024"})");
    }
    testing::serve_taxii_collection(m_server, objects, TaxiiPaging::reference);
    ASSERT_TRUE(store::open_store_with_schema(db().string()).has_value());
    {
        SQLite::Database database(db().string(), SQLite::OPEN_READWRITE);
        database.exec("CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT)");
        database.exec("CREATE TRIGGER refuse BEFORE INSERT ON stix_objects WHEN NEW.id = 'o--5' "
                      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    }
    // One object a transaction: the transactions before the refused object commit.
    TaxiiPullBounds bounds;
    bounds.move_pace = {1, 1, std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    const auto run = pull(bounds);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error().message,
              "the pull stopped after 7 objects in 4 pages; 4 of them were stored, pull again to complete it");
    EXPECT_EQ(run.result.error().causes.at(0), "refused by test");
    EXPECT_EQ(run.out.find("[taxii] stored into"), std::string::npos) << run.out;
    EXPECT_EQ(rows_by_rowid(), (std::vector<std::string>{R"(1 o--1 {"id":"o--1","modified":"2024","type":"t"})",
                                                         R"(2 o--2 {"id":"o--2","modified":"2024","type":"t"})",
                                                         R"(3 o--3 {"id":"o--3","modified":"2024","type":"t"})",
                                                         R"(4 o--4 {"id":"o--4","modified":"2024","type":"t"})"}));

    // The pull again, once the store takes every object, stores the rest after them.
    SQLite::Database(db().string(), SQLite::OPEN_READWRITE).exec("DROP TRIGGER refuse");
    const auto again = pull(bounds);
    ASSERT_TRUE(again.result.has_value()) << again.result.error().message;
    const auto rows = rows_by_rowid();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[3], R"(4 o--4 {"id":"o--4","modified":"2024","type":"t"})");
    EXPECT_EQ(rows[6], R"(7 o--7 {"id":"o--7","modified":"2024","type":"t"})");
}

TEST(TaxiiPullBoundsFromEnv, TheTimeBoundsAreWholeNumbersFromTheEnvironmentElseTheirDefaults)
{
    const std::string seconds = "VORNA_TAXII_PULL_SECONDS";
    const std::string milliseconds = "VORNA_TAXII_MOVE_MILLISECONDS";
    struct Case {
        const std::string& variable;
        std::optional<std::string> value;
        std::int64_t pull_seconds; ///< 0: refused
        std::int64_t move_milliseconds;
        const char* cause;
    };
    const Case cases[] = {
        {seconds, std::nullopt, 3600, 500, nullptr},
        {seconds, "", 3600, 500, nullptr},
        {seconds, "90", 90, 500, nullptr},
        {seconds, "31536000", 31'536'000, 500, nullptr},
        {seconds, "0", 0, 0, "'0' is not in the range 1 to 31536000"},
        {seconds, "31536001", 0, 0, "'31536001' is not in the range 1 to 31536000"},
        {seconds, "1h", 0, 0, "'1h' is not a decimal integer"},
        {seconds, " 60", 0, 0, "' 60' is not a decimal integer"},
        {seconds, "-5", 0, 0, "'-5' is not in the range 1 to 31536000"},
        {milliseconds, "", 3600, 500, nullptr},
        {milliseconds, "1", 3600, 1, nullptr},
        {milliseconds, "1000", 3600, 1000, nullptr},
        {milliseconds, "0", 0, 0, "'0' is not in the range 1 to 1000"},
        {milliseconds, "1001", 0, 0, "'1001' is not in the range 1 to 1000"},
        {milliseconds, "5ms", 0, 0, "'5ms' is not a decimal integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable + "=" + c.value.value_or("(unset)"));
        const ScopedEnv env(c.variable, c.value);
        const auto bounds = taxii_pull_bounds_from_env();
        if (c.pull_seconds == 0) {
            ASSERT_FALSE(bounds.has_value());
            EXPECT_EQ(bounds.error().message, c.variable == seconds ? "VORNA_TAXII_PULL_SECONDS is not a whole number "
                                                                      "of seconds from 1 to 31536000"
                                                                    : "VORNA_TAXII_MOVE_MILLISECONDS is not a whole "
                                                                      "number of milliseconds from 1 to 1000");
            EXPECT_EQ(bounds.error().causes, std::vector<std::string>{c.cause});
            continue;
        }
        ASSERT_TRUE(bounds.has_value()) << bounds.error().message;
        EXPECT_EQ(bounds->max_duration.count(), c.pull_seconds);
        EXPECT_EQ(bounds->move_pace.target_transaction.count(), c.move_milliseconds);
        EXPECT_EQ(bounds->move_pace.pause_between, store::TransactionPace{}.pause_between);
        EXPECT_EQ(bounds->max_objects, TaxiiPullBounds{}.max_objects);
    }
}

TEST_F(TaxiiPagingTest, ThePasswordOfTheServerUrlIsNeverShown)
{
    testing::serve_taxii_collection(m_server, indicators(1), TaxiiPaging::reference);
    const std::string with_password =
        "http://admin:Password0@127.0.0.1:" + std::to_string(m_server.port()) + "/taxii2/";
    const std::string shown = "http://***@127.0.0.1:" + std::to_string(m_server.port());
    const auto run = pull({}, with_password);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message;
    EXPECT_EQ(run.out.rfind("[taxii] connected to " + shown + "/taxii2/\n", 0), 0u) << run.out;

    // Every error line that names a URL of the run: a status, a body that is not JSON, an envelope.
    struct Case {
        const char* body;
        int status;
        std::string message_start;
    };
    const Case cases[] = {
        {"denied", 403, "HTTP 403 Forbidden for " + shown + "/taxii2/api/collections/c1/objects/?limit=1000: denied"},
        {"<html>", 200, "JSON decode failed for " + shown + "/taxii2/api/collections/c1/objects/?limit=1000: "},
        {R"({"more":"yes"})", 200,
         "invalid objects answer from " + shown + "/taxii2/api/collections/c1/objects/?limit=1000: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        m_server.serve("/taxii2/api/collections/c1/objects/", c.body, testing::TAXII_MEDIA_TYPE, c.status);
        const auto failed = pull({}, with_password);
        ASSERT_FALSE(failed.result.has_value());
        EXPECT_EQ(failed.result.error().message.rfind(c.message_start, 0), 0u) << failed.result.error().message;
        EXPECT_EQ(failed.out.find("Password0"), std::string::npos);
        EXPECT_EQ(failed.result.error().message.find("Password0"), std::string::npos);
    }
}

TEST_F(TaxiiIngestTest, ACollectionListThatDoesNotFitEndsTheRun)
{
    m_server.serve("/taxii/", "{}", JSON_TYPE);
    m_server.serve("/api/collections/", R"({"collections":{"items":[]}})", JSON_TYPE);
    ::testing::internal::CaptureStdout();
    const auto run = ingest_taxii(values(), std::chrono::seconds(5));
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(run.has_value());
    EXPECT_NE(run.error().message.find("collections"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "pulled.db"));
}

} // namespace
} // namespace vorna::exchange
