// End-to-end runs of the built program: `taxii-ingest` against fixture TAXII servers, and
// `taxii-serve` started in the background and asked over HTTP, or failing at start-up.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "exchange/head_framing.h"
#include "store/connection.h"
#include "support/cli_runner.h"
#include "support/fixture_server.h"
#include "support/free_port.h"
#include "support/stix_rules.h"
#include "support/taxii_site.h"

extern char** environ;

namespace vorna::testing {
namespace {

const std::string TAXII_TYPE = "application/taxii+json;version=2.1";
const std::string KEY = "k3y-that-must-stay-secret";

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// `vorna-ti taxii-serve` of a sandbox, run in the background on a free port of 127.0.0.1
/// until the end of the scope, its output in files of the sandbox.
class ServingProgram {
public:
    ServingProgram(const CliSandbox& sandbox, std::vector<std::string> args, const std::map<std::string, std::string>& env)
        : m_port(free_port()), m_out(sandbox.root() / "serve.out"), m_err(sandbox.root() / "serve.err")
    {
        args.insert(args.begin(), {sandbox.program().string(), "taxii-serve", "--bind", "127.0.0.1:" + std::to_string(m_port)});
        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            const auto equals = text.find('=');
            variables[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
        }
        for (const auto& name : cleared_variables()) {
            variables.erase(name);
        }
        variables["HOME"] = sandbox.home_dir().string();
        variables["XDG_CONFIG_HOME"] = (sandbox.home_dir() / ".config").string();
        for (const auto& [name, value] : env) {
            variables[name] = value;
        }
        std::vector<std::string> env_texts;
        for (const auto& [name, value] : variables) {
            env_texts.push_back(name + "=" + value);
        }
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& text : env_texts) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, sandbox.work_dir().c_str());
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            throw std::runtime_error("cannot start " + args[0]);
        }
        // Ready once it answers; a program that has ended never will. However long a loaded
        // machine takes to start it, the test's own time-out ends a program that never answers.
        while (!client().Get("/taxii2/api/")) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                throw std::runtime_error("taxii-serve ended: " + read_text(m_err));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    ~ServingProgram()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    ServingProgram(const ServingProgram&) = delete;
    ServingProgram& operator=(const ServingProgram&) = delete;

    [[nodiscard]] httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", m_port);
        c.set_url_encode(false);
        c.set_read_timeout(std::chrono::seconds(10));
        return c;
    }
    [[nodiscard]] int port() const { return m_port; }

    /// Sends `signal_number` and waits, however long it takes, until the program has ended;
    /// gives how it ended.
    int signal_and_wait_for_end(int signal_number)
    {
        ::kill(m_pid, signal_number);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        return status;
    }

    /// Sends `signal_number`, then a request: whether the program answered it and still runs.
    /// A signal whose default action ends the process without a core ends every thread of it
    /// as it is sent, so a program that would die of it cannot answer after it.
    bool signal_and_still_answer(int signal_number)
    {
        ::kill(m_pid, signal_number);
        const bool answered = static_cast<bool>(client().Get("/taxii2/"));
        int status = 0;
        return answered && ::waitpid(m_pid, &status, WNOHANG) == 0;
    }
    [[nodiscard]] std::string out() const { return read_text(m_out); }
    [[nodiscard]] std::string err() const { return read_text(m_err); }

private:
    int m_port;
    std::filesystem::path m_out;
    std::filesystem::path m_err;
    pid_t m_pid = 0;
};

class TaxiiEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { sandbox.write_default_config(); }

    std::string pulled_db() const { return (sandbox.work_dir() / "pulled.db").string(); }

    CliSandbox sandbox;
    FixtureServer server;
};

TEST_F(TaxiiEndToEnd, IngestPagesThroughTheTitledCollectionWithTheTaxiiHeadersOnEveryRequest)
{
    // Like a TAXII 2.1 server: 406 without the TAXII media type in Accept, pages joined by "next".
    const auto taxii = [](std::string body) {
        return [body = std::move(body)](const httplib::Request& request, httplib::Response& response) {
            if (request.get_header_value("Accept").find(TAXII_TYPE) == std::string::npos) {
                response.status = 406;
                response.set_content(R"({"title":"Not Acceptable","http_status":"406"})", TAXII_TYPE);
                return;
            }
            response.set_content(body, TAXII_TYPE);
        };
    };
    server.get("/taxii/", taxii(R"({"title":"Fixture TAXII","api_roots":["/api/"]})"));
    server.get("/api/collections/",
               taxii(R"({"collections":[{"id":"mobile-1","title":"Mobile ATT&CK"},{"id":"ent 2/x","title":"Enterprise ATT&CK"}]})"));
    const std::map<std::string, std::string> pages = {
        {"", R"({"more":true,"next":"p 2","objects":[)"
             R"({"type":"indicator","id":"indicator--1","pattern":"[domain-name:value = 'a.example']"},)"
             R"({"type":"attack-pattern","name":"Phishing","id":"attack-pattern--2"}]})"},
        {"p 2", R"({"more":true,"next":"p&3","objects":[{"type":"indicator","id":"indicator--3","pattern":"[x]"}]})"},
        {"p&3", R"({"more":false,"objects":[)"
                R"({"type":"indicator","id":"indicator--1","pattern":"[domain-name:value = 'b.example']"}]})"},
    };
    server.get("/api/collections/ent 2/x/objects/", [&](const httplib::Request& request, httplib::Response& response) {
        const auto page = pages.find(request.has_param("next") ? request.get_param_value("next") : "");
        if (page == pages.end()) {
            response.status = 400;
            return;
        }
        taxii(page->second)(request, response);
    });
    const std::string base = server.url("/taxii/");

    const auto run = sandbox.run({"taxii-ingest", "--server", base, "--db-path", pulled_db(), "--api-key", KEY});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[taxii] connected to " + base + "\n[taxii] using collection: ent 2/x\n[taxii] pulled 4 objects\n"
                       "[taxii] stored into " + pulled_db() + "\n");
    EXPECT_EQ(run.out.find(KEY), std::string::npos);
    EXPECT_EQ(run.err.find(KEY), std::string::npos);

    const std::vector<std::string> targets = {"/taxii/", "/api/collections/",
                                              "/api/collections/ent%202%2Fx/objects/?limit=1000",
                                              "/api/collections/ent%202%2Fx/objects/?limit=1000&next=p+2",
                                              "/api/collections/ent%202%2Fx/objects/?limit=1000&next=p%263"};
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        EXPECT_EQ(requests[i].target, targets[i]);
        EXPECT_EQ(requests[i].header("Accept"), TAXII_TYPE);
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
        R"(indicator--3 indicator {"id":"indicator--3","pattern":"[x]","type":"indicator"})",
    };
    EXPECT_EQ(stored, expected);
}

TEST_F(TaxiiEndToEnd, IngestPullsEveryPageOfAServerThatKeepsOneNextForTheWalk)
{
    std::vector<std::string> objects;
    for (int i = 1; i <= 5; ++i) {
        objects.push_back(R"({"type":"indicator","id":"indicator--)" + std::to_string(i) + R"(","modified":"2024"})");
    }
    serve_taxii_collection(server, objects, TaxiiPaging::reference);
    const std::string base = server.url("/taxii2/");

    const auto run = sandbox.run({"taxii-ingest", "--server", base, "--api-root", "api/", "--db-path", pulled_db()});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[taxii] connected to " + base +
                           "\n[taxii] using collection: c1\n[taxii] pulled 5 objects\n"
                           "[taxii] stored into " +
                           pulled_db() + "\n");
    SQLite::Database db(pulled_db());
    EXPECT_EQ(db.execAndGet("SELECT group_concat(id, ' ') FROM stix_objects").getString(),
              "indicator--1 indicator--2 indicator--3 indicator--4 indicator--5");
}

TEST_F(TaxiiEndToEnd, IngestFromAServerThatPagesInALoopEndsWithStatus1AndStoresNothing)
{
    serve_taxii_collection(server, {R"({"id":"indicator--1"})", R"({"id":"indicator--2"})"},
                           TaxiiPaging::alternating_forever);
    const std::string with_password = "http://admin:Password0@127.0.0.1:" + std::to_string(server.port()) + "/taxii2/";
    const std::string shown = "http://***@127.0.0.1:" + std::to_string(server.port()) + "/taxii2/";

    const auto run =
        sandbox.run({"taxii-ingest", "--server", with_password, "--api-root", "api/", "--db-path", pulled_db()});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "[taxii] connected to " + shown + "\n[taxii] using collection: c1\n");
    EXPECT_EQ(run.err,
              "Error: the pull stopped after 4 objects in 2 pages; nothing was stored\n\nCaused by:\n    page 2 at " +
                  shown +
                  "api/collections/c1/objects/?limit=1000&next=a brought no object that this pull "
                  "had not seen before: the server pages in a loop\n");
    EXPECT_EQ(server.requests_for("/taxii2/api/collections/c1/objects/").size(), 2u);
    SQLite::Database db(pulled_db());
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM stix_objects").getInt(), 0);
}

TEST_F(TaxiiEndToEnd, IngestFromAServerThatNeverAnswersEndsAfterTheTimeoutWithStatus1)
{
    // A listener that takes connections into its backlog and never reads or answers them.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/taxii/";

    const auto run = sandbox.run({"--timeout", "1", "taxii-ingest", "--server", base, "--db-path", pulled_db()});
    ::close(silent);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("Error: error sending request for url (" + base + "): ", 0), 0u) << run.err;
    EXPECT_FALSE(std::filesystem::exists(pulled_db()));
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

/// The files open in the running `program` (found by its path in /proc) whose paths begin
/// with `folder`, as the kernel names them.
std::vector<std::string> open_files_below(const std::filesystem::path& program, const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(process.path() / "exe", unreadable) != program) {
            continue;
        }
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
            const auto target = std::filesystem::read_symlink(fd.path(), unreadable).string();
            if (target.rfind(folder.string(), 0) == 0) {
                found.push_back(target);
            }
        }
    }
    return found;
}

TEST_F(TaxiiEndToEnd, IngestLeavesTheCollectorsStoreWritableWhileItPullsAndStoresEveryObjectAtTheEnd)
{
    // The collector's own store, with one item to attach indicators and tags to.
    const std::string item_url = "https://news.example/loader";
    {
        auto store = store::open_store_with_schema((sandbox.work_dir() / "ti.db").string());
        ASSERT_TRUE(store.has_value()) << store.error().message;
        ASSERT_TRUE(store->exec("INSERT INTO items(source, source_url, item_url, title, first_seen_at, content) "
                                "VALUES ('Example', 'https://news.example/feed', '" +
                                item_url + "', 'Loader', '2026-01-01T00:00:00+00:00', 'body')"));
    }
    // Pages of two objects of 400 KB each, so that the staging file outgrows SQLite's page
    // cache and is written to the temporary folder.
    std::vector<std::string> objects;
    for (int i = 1; i <= 8; ++i) {
        objects.push_back(R"({"type":"indicator","id":"indicator--)" + std::to_string(i) + R"(","description":")" +
                          std::string(400'000, 'x') + R"("})");
    }
    const auto temporary = sandbox.root() / "tmp";
    std::filesystem::create_directories(temporary);
    std::vector<std::string> meanwhile;
    std::vector<std::string> staged_files;
    serve_taxii_collection(server, objects, TaxiiPaging::reference, 2, [&](std::size_t request) {
        if (request == 1) {
            return;
        }
        // While the pull waits for this page, other runs write the same store.
        const auto ioc = sandbox.run({"ioc-add", "evil-" + std::to_string(request) + "[.]example", "domain", "1"});
        meanwhile.push_back(std::to_string(ioc.status) + " " + ioc.out + ioc.err);
        const auto tag = sandbox.run({"add-tag", "--item-url", item_url, "--name", "seen-" + std::to_string(request)});
        meanwhile.push_back(std::to_string(tag.status) + " " + tag.out + tag.err);
        if (request == 4) {
            staged_files = open_files_below(sandbox.program(), temporary);
            EXPECT_TRUE(std::filesystem::is_empty(temporary));
        }
    });
    const std::string base = server.url("/taxii2/");

    const auto run = sandbox.run({"taxii-ingest", "--server", base, "--api-root", "api/", "--db-path", "ti.db"},
                                 {{"SQLITE_TMPDIR", temporary.string()}});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[taxii] connected to " + base +
                           "\n[taxii] using collection: c1\n[taxii] pulled 8 objects\n[taxii] stored into ti.db\n");
    EXPECT_EQ(meanwhile, (std::vector<std::string>{
                             "0 Inserted 1 IOC(s) for item_id=1\n", "0 [+] Tagged item with seen-2 (custom)\n",
                             "0 Inserted 1 IOC(s) for item_id=1\n", "0 [+] Tagged item with seen-3 (custom)\n",
                             "0 Inserted 1 IOC(s) for item_id=1\n", "0 [+] Tagged item with seen-4 (custom)\n"}));
    // The staging file lives in the temporary folder, unlinked from it while still in use.
    ASSERT_EQ(staged_files.size(), 1u);
    EXPECT_EQ(staged_files[0].substr(staged_files[0].size() - 10), " (deleted)") << staged_files[0];
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    SQLite::Database db((sandbox.work_dir() / "ti.db").string());
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM stix_objects").getInt(), 8);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM iocs").getInt(), 3);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM item_tags").getInt(), 3);
}

TEST_F(TaxiiEndToEnd, IngestMovesInShortTransactionsBetweenWhichAnotherWriterCommits)
{
    const auto store_path = sandbox.work_dir() / "ti.db";
    {
        auto store = store::open_store_with_schema(store_path.string());
        ASSERT_TRUE(store.has_value()) << store.error().message;
        ASSERT_TRUE(store->exec("CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT); "
                                "CREATE TABLE notes (stix_rows INTEGER)"));
    }
    // Objects of 50 KB, so that moving them takes far longer than the millisecond a transaction
    // aims at, on any machine: the move cannot fit in one transaction and its commit, as small
    // objects do on a fast one, and leaves the other writer its pauses.
    constexpr int COUNT = 175;
    std::vector<std::string> objects;
    for (int i = 1; i <= COUNT; ++i) {
        objects.push_back(R"({"type":"indicator","id":"indicator--)" + std::to_string(i) + R"(","description":")" +
                          std::string(50'000, 'x') + R"("})");
    }
    serve_taxii_collection(server, objects, TaxiiPaging::reference, 100);

    // Another writer commits over and over until the pull has ended, noting how many objects
    // of the pull it saw. It waits at most 2 s for the lock: a write that would wait longer fails.
    std::atomic<bool> pulled = false;
    std::vector<std::string> failures;
    std::thread writer([&] {
        SQLite::Database other(store_path.string(), SQLite::OPEN_READWRITE, 2000);
        while (!pulled) {
            try {
                other.exec("BEGIN IMMEDIATE; INSERT INTO notes SELECT count(*) FROM stix_objects; COMMIT");
            } catch (const std::exception& error) {
                failures.emplace_back(error.what());
                if (sqlite3_get_autocommit(other.getHandle()) == 0) {
                    other.exec("ROLLBACK");
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Transactions of a millisecond spread the move over several of them.
    const auto run =
        sandbox.run({"taxii-ingest", "--server", server.url("/taxii2/"), "--api-root", "api/", "--db-path", "ti.db"},
                    {{"VORNA_TAXII_MOVE_MILLISECONDS", "1"}});
    pulled = true;
    writer.join();

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("[taxii] pulled " + std::to_string(COUNT) + " objects\n[taxii] stored into ti.db\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(failures, std::vector<std::string>{});
    SQLite::Database db(store_path.string());
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM stix_objects").getInt(), COUNT);
    // Some writes came between two transactions of the move, which are whole.
    EXPECT_GT(db.execAndGet("SELECT count(*) FROM notes WHERE stix_rows > 0 AND stix_rows < " + std::to_string(COUNT))
                  .getInt(),
              0);
}

TEST_F(TaxiiEndToEnd, IngestWithAFullTemporaryFolderCountsTheObjectsOfThePagesStagedWhole)
{
    const auto temporary = sandbox.root() / "tmp";
    std::filesystem::create_directories(temporary);
    if (::mount("tmpfs", temporary.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
    }
    class Unmount {
    public:
        explicit Unmount(std::filesystem::path folder) : m_folder(std::move(folder)) {}
        Unmount(const Unmount&) = delete;
        Unmount& operator=(const Unmount&) = delete;
        ~Unmount() { ::umount2(m_folder.c_str(), MNT_DETACH); }

    private:
        std::filesystem::path m_folder;
    };
    const Unmount unmount(temporary);
    // 15 pages of ten objects of 30 KB: past its page cache of 2 MB, the staging file
    // outgrows the folder.
    std::vector<std::string> objects;
    for (int i = 1; i <= 150; ++i) {
        objects.push_back(R"({"type":"indicator","id":"indicator--)" + std::to_string(i) + R"(","description":")" +
                          std::string(30'000, 'x') + R"("})");
    }
    serve_taxii_collection(server, objects, TaxiiPaging::reference, 10);

    const auto run = sandbox.run(
        {"taxii-ingest", "--server", server.url("/taxii2/"), "--api-root", "api/", "--db-path", pulled_db()},
        {{"SQLITE_TMPDIR", temporary.string()}});

    EXPECT_EQ(run.status, 1);
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(run.err, counts,
                                  std::regex("^Error: the pull stopped after ([0-9]+) objects in ([0-9]+) pages; "
                                             "nothing was stored\n\nCaused by:\n    0: database or disk is full\n")))
        << run.err;
    const int staged = std::stoi(counts[1]);
    const int pages = std::stoi(counts[2]);
    EXPECT_GT(pages, 0);
    EXPECT_LT(pages, 15);
    EXPECT_EQ(staged, pages * 10);
    SQLite::Database db(pulled_db());
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM stix_objects").getInt(), 0);
}

TEST_F(TaxiiEndToEnd, IngestEndsAtItsTimeBoundWithStatus1AndStoresNothing)
{
    // The second page comes only once the test ends.
    struct Held {
        std::mutex mutex;
        std::condition_variable released;
        bool done = false;
    };
    const auto held = std::make_shared<Held>();
    serve_taxii_collection(server, {R"({"id":"indicator--1"})", R"({"id":"indicator--2"})", R"({"id":"indicator--3"})"},
                           TaxiiPaging::reference, 2, [held](std::size_t request) {
                               std::unique_lock lock(held->mutex);
                               if (request == 2) {
                                   held->released.wait_for(lock, std::chrono::seconds(30), [&] { return held->done; });
                               }
                           });
    const std::string base = server.url("/taxii2/");
    const std::vector<std::string> args = {"taxii-ingest", "--server",  base,       "--api-root",
                                           "api/",         "--db-path", pulled_db()};
    const auto temporary = sandbox.root() / "tmp";
    std::filesystem::create_directories(temporary);

    const auto run = sandbox.run(args, {{"VORNA_TAXII_PULL_SECONDS", "2"}, {"SQLITE_TMPDIR", temporary.string()}});
    {
        const std::lock_guard lock(held->mutex);
        held->done = true;
    }
    held->released.notify_all();

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "[taxii] connected to " + base + "\n[taxii] using collection: c1\n");
    EXPECT_EQ(run.err, "Error: the pull stopped after 2 objects in 1 pages; nothing was stored\n\nCaused by:\n    "
                       "the pull went on beyond 2 seconds, the longest one pull may take (VORNA_TAXII_PULL_SECONDS "
                       "sets it)\n");
    SQLite::Database db(pulled_db());
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM stix_objects").getInt(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(temporary));

    // A bound that is no whole number of seconds ends the run before any request.
    const auto requests = server.requests().size();
    const auto refused = sandbox.run(args, {{"VORNA_TAXII_PULL_SECONDS", "1h"}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Error: VORNA_TAXII_PULL_SECONDS is not a whole number of seconds from 1 to 31536000\n\n"
                           "Caused by:\n    '1h' is not a decimal integer\n");
    EXPECT_EQ(server.requests().size(), requests);
}

/// The process id of the running `program` (found by its path in /proc), or 0.
pid_t running_process(const std::filesystem::path& program)
{
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(process.path() / "exe", unreadable) == program) {
            return static_cast<pid_t>(std::stoi(process.path().filename().string()));
        }
    }
    return 0;
}

/// Sends `signals` to the running `program`, `gap` apart, for as long as it runs, and waits
/// until it has ended (at most 30 s).
void stop_running(const std::filesystem::path& program, const std::vector<int>& signals,
                  std::chrono::milliseconds gap = std::chrono::milliseconds(0))
{
    const pid_t pid = running_process(program);
    ASSERT_NE(pid, 0);
    for (std::size_t sent = 0; sent < signals.size() && ::kill(pid, 0) == 0; ++sent) {
        if (sent > 0) {
            std::this_thread::sleep_for(gap);
        }
        ::kill(pid, signals[sent]);
    }
    for (int wait = 0; wait < 3000 && running_process(program) != 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void stop_running(const std::filesystem::path& program, int signal_number)
{
    stop_running(program, std::vector<int>{signal_number});
}

TEST_F(TaxiiEndToEnd, IngestStoppedBySignalSaysWhatItStoredAndEndsByTheSignal)
{
    constexpr int COUNT = 3000;
    std::vector<std::string> objects;
    for (int i = 1; i <= COUNT; ++i) {
        objects.push_back(R"({"type":"indicator","id":"indicator--)" + std::to_string(i) + R"(","description":")" +
                          std::string(500, 'x') + R"("})");
    }
    // A pull to be stopped before its move gets the signal while it waits for its second page.
    std::atomic<int> signal_before_move = 0;
    std::atomic<std::size_t> pages_asked = 0;
    serve_taxii_collection(server, objects, TaxiiPaging::reference, 500, [&](std::size_t) {
        if (++pages_asked == 2 && signal_before_move != 0) {
            stop_running(sandbox.program(), signal_before_move);
        }
    });
    const std::string base = server.url("/taxii2/");
    struct Case {
        const char* name;
        int signal_number;
        bool during_move;
        std::vector<int> after = {}; ///< signals sent after the first while the run lasts
        std::chrono::milliseconds gap = std::chrono::milliseconds(0); ///< between two signals
        /// Whether another process holds the store, writing all along, when the signal comes.
        bool behind_a_writer = false;
    };
    const Case cases[] = {
        {"Ctrl+C during the move", SIGINT, true},
        {"SIGTERM during the move", SIGTERM, true},
        {"Ctrl+C before the move", SIGINT, false},
        {"SIGTERM before the move", SIGTERM, false},
        // The run says what it stored whatever comes after the first, and ends by that one.
        {"Ctrl+C twice during the move, 0.2 s apart", SIGINT, true, {SIGINT}, std::chrono::milliseconds(200)},
        {"Ctrl+C, then SIGTERM", SIGINT, true, {SIGTERM}, std::chrono::milliseconds(200)},
        {"a stream of Ctrl+C during the move", SIGINT, true, std::vector<int>(2000, SIGINT),
         std::chrono::milliseconds(1)},
        // The move waits for the store, which the writer never lets go of until the run ends.
        {"Ctrl+C during the move, waiting behind a writer", SIGINT, true, {}, std::chrono::milliseconds(0), true},
        {"SIGTERM during the move, waiting behind a writer", SIGTERM, true, {}, std::chrono::milliseconds(0), true},
    };
    int run_number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = ::sigabbrev_np(c.signal_number);
        std::vector<int> signals{c.signal_number};
        signals.insert(signals.end(), c.after.begin(), c.after.end());
        const auto db = (sandbox.work_dir() / ("pulled-" + std::to_string(++run_number) + ".db")).string();
        pages_asked = 0;
        signal_before_move = c.during_move ? 0 : c.signal_number;
        // A move of a millisecond's transactions with their pauses between them takes seconds:
        // the signal comes once its first transaction is in the store.
        std::thread stopper;
        if (c.during_move) {
            stopper = std::thread([&] {
                for (int wait = 0; wait < 6000; ++wait) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    try {
                        SQLite::Database store(db, SQLite::OPEN_READONLY, 100);
                        if (store.execAndGet("SELECT count(*) FROM stix_objects").getInt() > 0) {
                            break;
                        }
                    } catch (const std::exception&) {
                        // Not there yet.
                    }
                }
                if (!c.behind_a_writer) {
                    stop_running(sandbox.program(), signals, c.gap);
                    return;
                }
                std::atomic<bool> holding = false;
                std::atomic<bool> let_go = false;
                std::thread writer([&] {
                    auto holder = store::StoreConnection::open(db);
                    // A small cache sends the writer's pages to the store's log as it goes.
                    ASSERT_TRUE(holder && holder->exec("PRAGMA cache_size=2; BEGIN IMMEDIATE; "
                                                       "CREATE TABLE IF NOT EXISTS notes(body BLOB)"));
                    holding = true;
                    while (!let_go) {
                        ASSERT_TRUE(holder->exec("INSERT INTO notes VALUES (zeroblob(65536))"));
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    EXPECT_TRUE(holder->exec("COMMIT"));
                });
                while (!holding) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                stop_running(sandbox.program(), signals, c.gap);
                EXPECT_EQ(running_process(sandbox.program()), 0) << "the run outlasted its stop behind the writer";
                let_go = true;
                writer.join();
            });
        }
        const auto run = sandbox.run({"taxii-ingest", "--server", base, "--api-root", "api/", "--db-path", db},
                                     {{"VORNA_TAXII_MOVE_MILLISECONDS", "1"}});
        if (stopper.joinable()) {
            stopper.join();
        }

        EXPECT_EQ(run.status, 128 + c.signal_number);
        SQLite::Database store(db);
        const int stored = store.execAndGet("SELECT count(*) FROM stix_objects").getInt();
        if (!c.during_move) {
            EXPECT_EQ(run.out, "[taxii] connected to " + base + "\n[taxii] using collection: c1\n");
            EXPECT_EQ(run.err, "Error: the pull stopped after 500 objects in 1 pages; nothing was stored\n\n"
                               "Caused by:\n    stopped by signal SIG" +
                                   name + "\n");
            EXPECT_EQ(stored, 0);
            continue;
        }
        EXPECT_EQ(run.out,
                  "[taxii] connected to " + base + "\n[taxii] using collection: c1\n[taxii] pulled 3000 objects\n");
        std::smatch said;
        ASSERT_TRUE(std::regex_match(run.err, said,
                                     std::regex("Error: the pull stopped after 3000 objects in 6 pages; "
                                                "([0-9]+) of them were stored, pull again to complete "
                                                "it\n\nCaused by:\n    stopped by signal SIG" +
                                                name + "\n")))
            << run.err;
        EXPECT_EQ(std::stoi(said[1]), stored);
        EXPECT_GT(stored, 0);
        EXPECT_LT(stored, COUNT);
        // The rows stored are whole objects, the first ones of the pull.
        EXPECT_EQ(store
                      .execAndGet("SELECT count(*) FROM stix_objects WHERE length(raw) > 500 AND "
                                  "CAST(substr(id, 12) AS INTEGER) <= " +
                                  std::to_string(stored))
                      .getInt(),
                  stored);
    }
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
        std::string name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string out;
        std::string err_start;
    };
    std::vector<Case> cases = {
        {"no store path",
         {"taxii-serve", "--bind", "localhost:8080"},
         {},
         "",
         "Error: VORNA_TI_DB not set and no --db-path given\n"},
        {"host name",
         {"taxii-serve", "--bind", "localhost:8080", "--db-path", "x.db"},
         {},
         "",
         "Error: invalid --bind\n\nCaused by:\n    "},
        {"bare port",
         {"taxii-serve", "--bind", "8080"},
         {{"VORNA_TI_DB", "x.db"}},
         "",
         "Error: invalid --bind\n\nCaused by:\n    "},
        // Header values lose their surrounding blanks: no client could send such a key.
        {"blank key option",
         {"taxii-serve", "--bind", taken_bind, "--api-key", " \t "},
         {{"VORNA_TI_DB", "x.db"}},
         "",
         "Error: invalid --api-key\n\nCaused by:\n    the key is only white space, which no client can send as a "
         "bearer token\n"},
        {"blank key variable",
         {"taxii-serve", "--bind", taken_bind},
         {{"VORNA_TI_DB", "x.db"}, {"VORNA_TAXII_API_KEY", "   "}},
         "",
         "Error: invalid VORNA_TAXII_API_KEY\n\nCaused by:\n    the key is only white space, which no client can "
         "send as a bearer token\n"},
        {"empty key option",
         {"taxii-serve", "--bind", taken_bind, "--api-key", ""},
         {{"VORNA_TI_DB", "x.db"}},
         "",
         "Error: invalid --api-key\n\nCaused by:\n    the key is empty, which no client can send as a bearer token\n"},
        // Nothing says "listening" unless the server is; the error names the address.
        {"port taken",
         {"taxii-serve", "--bind", taken_bind, "--api-key", KEY},
         {{"VORNA_TI_DB", "x.db"}},
         "",
         "Error: cannot listen on " + taken_bind + "\n\nCaused by:\n    Address already in use\n"},
    };
    // Keys that no request carries so that the key check passes them, from either source.
    const std::string refused_byte =
        ", and the server refuses every Authorization value that holds a byte other than printable ASCII or a tab\n";
    const std::string too_long = " bytes long, longer than the 8168 bytes that a client's line \"Authorization: Bearer "
                                 "KEY\" can carry\n";
    const std::string percent =
        "the key holds a percent escape (a percent sign followed by two hex digits, or by u and "
        "four), which the server decodes in every Authorization value, so the key as written "
        "never matches\n";
    const struct {
        const char* name;
        std::string key;
        std::string cause;
    } unsendable[] = {
        {"an accented letter", "k\xC3\xA9y", "the key holds the byte 0xC3" + refused_byte},
        {"Cyrillic letters", "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", "the key holds the byte 0xD0" + refused_byte},
        {"a byte 0xFF", "k\xFFy", "the key holds the byte 0xFF" + refused_byte},
        {"a DEL", "k\x7Fy", "the key holds the byte 0x7F" + refused_byte},
        {"a byte 0x01", "k\x01y", "the key holds the byte 0x01" + refused_byte},
        {"a CR", "k\ry", "the key holds the byte 0x0D" + refused_byte},
        {"a line feed", "k\ny", "the key holds the byte 0x0A" + refused_byte},
        {"9 000 bytes", std::string(9000, 'k'), "the key is 9000" + too_long},
        {"one byte more than a field line carries", std::string(8169, 'k'), "the key is 8169" + too_long},
        {"a percent escape", "k%41y", percent},
        {"a percent escape of four digits", "k%u0041y", percent},
    };
    for (const auto& key : unsendable) {
        cases.push_back({std::string(key.name) + " in the option",
                         {"taxii-serve", "--bind", taken_bind, "--api-key", key.key},
                         {{"VORNA_TI_DB", "x.db"}},
                         "",
                         "Error: invalid --api-key\n\nCaused by:\n    " + key.cause});
        cases.push_back({std::string(key.name) + " in the variable",
                         {"taxii-serve", "--bind", taken_bind},
                         {{"VORNA_TI_DB", "x.db"}, {"VORNA_TAXII_API_KEY", key.key}},
                         "",
                         "Error: invalid VORNA_TAXII_API_KEY\n\nCaused by:\n    " + key.cause});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = sandbox.run(c.args, c.env);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err.substr(0, c.err_start.size()), c.err_start);
        EXPECT_EQ(run.err.find(KEY), std::string::npos);
    }
}

/// A store with the schema: 25 flagged indicators (one IPv6 address, one value under two
/// items), 5 that are not flagged, and 3 stored indicators beside one attack pattern.
std::string served_store(const CliSandbox& sandbox)
{
    const std::string path = (sandbox.work_dir() / "served.db").string();
    auto store = store::open_store_with_schema(path);
    if (!store) {
        throw std::runtime_error(store.error().message);
    }
    auto& db = store->db();
    db.exec("INSERT INTO items(id, source, source_url, item_url) VALUES (1, 's', 'https://f.example/', 'https://f.example/1'),"
            " (2, 's', 'https://f.example/', 'https://f.example/2')");
    SQLite::Statement ioc(db, "INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES (?1, ?2, ?3, '2024-05-01 10:00:00')");
    SQLite::Statement enrich(db, "INSERT INTO ioc_enrichment(ioc, ioc_type, vt_hits) VALUES (?1, ?2, ?3)");
    for (int i = 0; i < 30; ++i) {
        const std::string type = i == 0 ? "ip" : "domain";
        const std::string value = i == 0 ? "2001:db8::7" : "host" + std::to_string(i) + ".example";
        for (const int item : i == 1 ? std::vector<int>{1, 2} : std::vector<int>{1}) {
            ioc.bind(1, item);
            ioc.bind(2, type);
            ioc.bind(3, value);
            ioc.exec();
            ioc.reset();
        }
        enrich.bind(1, value);
        enrich.bind(2, type);
        enrich.bind(3, i >= 25 ? 2 : 7);
        enrich.exec();
        enrich.reset();
    }
    db.exec("CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT)");
    db.exec(R"(INSERT INTO stix_objects VALUES)"
            R"( ('indicator--a', 'indicator', '{"id":"indicator--a","type":"indicator"}'),)"
            R"( ('attack-pattern--b', 'attack-pattern', '{"id":"attack-pattern--b","type":"attack-pattern"}'),)"
            R"( ('indicator--c', 'indicator', '{"id":"indicator--c","type":"indicator"}'),)"
            R"( ('indicator--d', 'indicator', '{"id":"indicator--d","type":"indicator"}'))");
    return path;
}

/// Every object of a collection through "next"; `pages` counts the answers.
nlohmann::json pull_all(const ServingProgram& serving, const std::string& path, const httplib::Headers& headers,
                        std::size_t& pages)
{
    nlohmann::json objects = nlohmann::json::array();
    std::string query;
    for (pages = 1; pages < 100; ++pages) {
        const auto result = serving.client().Get(path + query, headers);
        if (!result || result->status != 200) {
            ADD_FAILURE() << path + query << ": " << (result ? result->status : -1);
            break;
        }
        const auto body = nlohmann::json::parse(result->body);
        for (const auto& object : body["objects"]) {
            objects.push_back(object);
        }
        if (!body["more"].get<bool>()) {
            EXPECT_FALSE(body.contains("next"));
            break;
        }
        query = "&next=" + body["next"].get<std::string>();
    }
    return objects;
}

TEST_F(TaxiiEndToEnd, ServeAnswersEveryRoutePagesWithNextAndKeepsIdsWithAndWithoutAKey)
{
    const std::string db = served_store(sandbox);
    const std::string not_found = R"({"title":"Not Found","description":"collection id not found","http_status":"404"})";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        httplib::Headers headers;
        std::string err;
    };
    const Case cases[] = {
        {"open", {"--db-path", db}, {}, {},
         "[!] No TAXII API key is set: the server answers every client without a key\n"},
        {"key from the option", {"--db-path", db, "--api-key", KEY}, {}, {{"Authorization", "Bearer " + KEY}}, ""},
        {"key and store from the environment", {}, {{"VORNA_TAXII_API_KEY", KEY}, {"VORNA_TI_DB", db}},
         {{"Authorization", "Bearer " + KEY}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ServingProgram serving(sandbox, c.args, c.env);
        auto client = serving.client();
        const std::vector<std::string> routes = {
            "/taxii2/", "/taxii2/api/", "/taxii2/api/collections", "/taxii2/api/collections/",
            "/taxii2/api/collections/vorna-public-iocs", "/taxii2/api/collections/osint-taxii-iocs/",
            "/taxii2/api/collections/vorna-public-iocs/objects", "/taxii2/api/collections/osint-taxii-iocs/objects/"};
        for (const auto& route : routes) {
            SCOPED_TRACE(route);
            const auto answer = client.Get(route, c.headers);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200);
            EXPECT_EQ(answer->get_header_value("Content-Type"), TAXII_TYPE);
            if (!c.headers.empty()) {
                const auto refused = client.Get(route);
                ASSERT_TRUE(refused);
                EXPECT_EQ(refused->status, 401);
                EXPECT_EQ(refused->body, "");
            }
        }
        for (const std::string route : {"/taxii2/api/collections/nope", "/taxii2/api/collections/nope/objects/"}) {
            const auto missing = client.Get(route, c.headers);
            ASSERT_TRUE(missing);
            EXPECT_EQ(missing->status, 404);
            EXPECT_EQ(missing->body, not_found);
            EXPECT_EQ(missing->get_header_value("Content-Type"), TAXII_TYPE);
        }

        // 26 curated objects in pages of 10; the stored collection in pages of 2.
        std::size_t pages = 0;
        const auto curated = pull_all(serving, "/taxii2/api/collections/vorna-public-iocs/objects/?limit=10", c.headers, pages);
        EXPECT_EQ(pages, 3u);
        ASSERT_EQ(curated.size(), 26u);
        std::set<std::string> ids;
        std::set<std::string> patterns;
        for (const auto& object : curated) {
            EXPECT_EQ(stix_indicator_problems(object), std::vector<std::string>{}) << object.dump();
            ids.insert(object["id"].get<std::string>());
            patterns.insert(object["pattern"].get<std::string>());
        }
        EXPECT_EQ(ids.size(), 26u);
        EXPECT_EQ(patterns.size(), 25u);
        EXPECT_EQ(patterns.count("[ipv6-addr:value = '2001:db8::7']"), 1u);
        // A second pull in other page sizes gives the same objects in the same order.
        EXPECT_EQ(pull_all(serving, "/taxii2/api/collections/vorna-public-iocs/objects?limit=7", c.headers, pages), curated);
        EXPECT_EQ(pages, 4u);

        const auto stored = pull_all(serving, "/taxii2/api/collections/osint-taxii-iocs/objects?limit=2", c.headers, pages);
        EXPECT_EQ(pages, 2u);
        EXPECT_EQ(stored.dump(), R"([{"id":"indicator--a","type":"indicator"},{"id":"indicator--c","type":"indicator"},)"
                                 R"({"id":"indicator--d","type":"indicator"}])");

        EXPECT_EQ(serving.err(), c.err);
    }
}

TEST_F(TaxiiEndToEnd, ServeTrimsAKeyThatAClientCanSendAndTakesAnEmptyVariableForNoKey)
{
    const std::string db = served_store(sandbox);
    const std::string TOKEN_CHARACTERS = "AZaz09-._~+/==";
    const std::string LONGEST_KEY(8168, 'k');
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        httplib::Headers headers; ///< none: the server is open
        std::string err;
    };
    const Case cases[] = {
        {"blanks around the option's key",
         {"--db-path", db, "--api-key", " " + KEY + "\t"},
         {},
         {{"Authorization", "Bearer " + KEY}},
         ""},
        {"a blank after the variable's key",
         {"--db-path", db},
         {{"VORNA_TAXII_API_KEY", KEY + " "}},
         {{"Authorization", "Bearer " + KEY}},
         ""},
        {"an empty variable",
         {"--db-path", db},
         {{"VORNA_TAXII_API_KEY", ""}},
         {},
         "[!] No TAXII API key is set: the server answers every client without a key\n"},
        {"every character of a bearer token",
         {"--db-path", db, "--api-key", TOKEN_CHARACTERS},
         {},
         {{"Authorization", "Bearer " + TOKEN_CHARACTERS}},
         ""},
        {"the longest key a field line carries",
         {"--db-path", db},
         {{"VORNA_TAXII_API_KEY", LONGEST_KEY}},
         {{"Authorization", "Bearer " + LONGEST_KEY}},
         ""},
        {"percent signs that begin no escape",
         {"--db-path", db, "--api-key", "100%-sure%"},
         {},
         {{"Authorization", "Bearer 100%-sure%"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ServingProgram serving(sandbox, c.args, c.env);
        const auto answer = serving.client().Get("/taxii2/api/", c.headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        if (!c.headers.empty()) {
            for (const std::string& value : {std::string("Bearer"), "Bearer  " + KEY, "Bearer " + KEY + "x"}) {
                const auto refused = serving.client().Get("/taxii2/api/", {{"Authorization", value}});
                ASSERT_TRUE(refused);
                EXPECT_EQ(refused->status, 401) << value;
            }
        }
        EXPECT_EQ(serving.err(), c.err);
    }
}

/// What came back on a new connection to 127.0.0.1:`port` for a raw request text.
struct RawAnswer {
    std::string text;
    bool closed = false; ///< the server ended the connection, rather than the wait for it
};

/// Sends `request` while reading the answer, so that a server that stops reading part way and
/// answers still has its answer read.
RawAnswer raw_exchange(int port, const std::string& request)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval wait{10, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    RawAnswer answer;
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(sock);
        return answer;
    }
    std::thread sender([&] {
        for (std::size_t sent = 0; sent < request.size();) {
            const auto wrote = ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(wrote);
        }
    });
    char buffer[4096];
    for (;;) {
        const auto got = ::recv(sock, buffer, sizeof buffer, 0);
        if (got <= 0) {
            answer.closed = got == 0 || errno == ECONNRESET;
            break;
        }
        answer.text.append(buffer, static_cast<std::size_t>(got));
    }
    ::shutdown(sock, SHUT_RDWR);
    sender.join();
    ::close(sock);
    return answer;
}

/// The status codes of the answers in `text`, in order.
std::vector<int> answer_statuses(const std::string& text)
{
    static const std::regex STATUS_LINE("HTTP/1\\.1 (\\d{3}) ");
    std::vector<int> statuses;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), STATUS_LINE); match != std::sregex_iterator();
         ++match) {
        statuses.push_back(std::stoi((*match)[1].str()));
    }
    return statuses;
}

TEST_F(TaxiiEndToEnd, ServeAdvertisesTheAddressTheClientUsedAndTaxiiMediaTypeVersions)
{
    const ServingProgram serving(sandbox, {"--db-path", (sandbox.work_dir() / "ti.db").string()}, {});
    const std::string bound = "http://127.0.0.1:" + std::to_string(serving.port());
    struct Case {
        const char* name;
        httplib::Headers headers;
        std::string base; ///< empty: the Host is no host and port, and the request is refused
    };
    const Case cases[] = {
        {"a host name and port", {{"Host", "taxii.example:8091"}}, "http://taxii.example:8091"},
        {"behind a TLS proxy", {{"Host", "taxii.example"}, {"X-Forwarded-Proto", "https"}}, "https://taxii.example"},
        {"an IPv6 literal", {{"Host", "[2001:db8::5]:8091"}}, "http://[2001:db8::5]:8091"},
        {"a host the base leaves out", {{"Host", "evil.example:"}}, bound},
        {"a Host with a path", {{"Host", "evil.example/x?"}}, ""},
        {"a Host with userinfo", {{"Host", "user@evil.example"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = serving.client().Get("/taxii2/", c.headers);
        ASSERT_TRUE(answer);
        if (c.base.empty()) {
            EXPECT_EQ(answer->status, 400);
            continue;
        }
        EXPECT_EQ(answer->status, 200);
        const auto document = nlohmann::json::parse(answer->body);
        EXPECT_EQ(document["default"], c.base + "/taxii2/api/");
        EXPECT_EQ(document["api_roots"], nlohmann::json::array({c.base + "/taxii2/api/"}));
    }
    // Without a Host the bind address is all there is.
    const auto without_host = raw_exchange(serving.port(), "GET /taxii2/ HTTP/1.0\r\n\r\n").text;
    EXPECT_EQ(without_host.rfind("HTTP/1.1 200 ", 0), 0u) << without_host;
    EXPECT_NE(without_host.find("\"default\":\"" + bound + "/taxii2/api/\""), std::string::npos) << without_host;

    const auto api_root = serving.client().Get("/taxii2/api/");
    ASSERT_TRUE(api_root);
    EXPECT_EQ(nlohmann::json::parse(api_root->body)["versions"], nlohmann::json::array({TAXII_TYPE}));
    EXPECT_EQ(serving.out(), "Vorna TAXII listening on " + bound + "\n");
}

TEST_F(TaxiiEndToEnd, ServeAnswers500ForAMissingOrCorruptStoreAndNeverCreatesIt)
{
    const auto missing = sandbox.work_dir() / "missing.db";
    const auto corrupt = sandbox.write_work_file("corrupt.db", std::string(8192, 'z'));
    const std::string failure = R"({"title":"Internal Server Error","description":"the store cannot be read","http_status":"500"})";
    for (const auto& store : {missing, corrupt}) {
        SCOPED_TRACE(store.string());
        const ServingProgram serving(sandbox, {"--db-path", store.string(), "--api-key", KEY}, {});
        for (const char* collection : {"vorna-public-iocs", "osint-taxii-iocs"}) {
            const auto answer = serving.client().Get(std::string("/taxii2/api/collections/") + collection + "/objects/",
                                                     {{"Authorization", "Bearer " + KEY}});
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 500);
            EXPECT_EQ(answer->body, failure);
            EXPECT_EQ(answer->get_header_value("Content-Type"), TAXII_TYPE);
        }
        const std::string err = serving.err();
        const std::string line = "[!] TAXII store " + store.string() + " cannot be read: ";
        EXPECT_EQ(err.rfind(line, 0), 0u) << err;
        EXPECT_NE(err.find("\n" + line), std::string::npos) << err;
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(std::filesystem::file_size(corrupt), 8192u);
}

TEST_F(TaxiiEndToEnd, ServeNamesTheFaultThatEndsItAndOutlivesAPeerThatClosesEarly)
{
    const std::string db = served_store(sandbox);
    struct Case {
        int signal_number;
        const char* line; ///< the last line of standard error; none when the server goes on
    };
    const Case cases[] = {
        {SIGSEGV, "[!] TAXII server ended by signal SIGSEGV\n"},
        {SIGBUS, "[!] TAXII server ended by signal SIGBUS\n"},
        {SIGABRT, "[!] TAXII server ended by signal SIGABRT\n"},
        {SIGPIPE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal_number);
        ServingProgram serving(sandbox, {"--db-path", db, "--api-key", KEY}, {});
        if (c.line == nullptr) {
            EXPECT_TRUE(serving.signal_and_still_answer(c.signal_number));
            EXPECT_EQ(serving.err(), "");
            continue;
        }
        const int ended = serving.signal_and_wait_for_end(c.signal_number);
        EXPECT_TRUE(WIFSIGNALED(ended));
        EXPECT_EQ(WTERMSIG(ended), c.signal_number);
        EXPECT_EQ(serving.err(), c.line);
    }
}

TEST_F(TaxiiEndToEnd, ServeAnswersARequestItCannotReadOnceAndClosesTheConnection)
{
    const std::string db = served_store(sandbox);
    const ServingProgram serving(sandbox, {"--db-path", db}, {});
    const std::string good = "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* status_line;
        bool answer_has_body = false;
    };
    const std::string length = std::to_string(good.size());
    const auto with_field = [&](const std::string& field) {
        return "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" + field + "\r\n\r\n" + good;
    };
    const auto chunked = [](const std::string& body) {
        std::ostringstream out;
        out << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
        return out.str();
    };
    const Case cases[] = {
        {"a request line that is no request line", "GARBAGE\r\n\r\n" + good, "HTTP/1.1 400 Bad Request"},
        {"a request line without a version", "GET /taxii2/\r\nHost: 127.0.0.1\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"bare line feeds",
         "GET /taxii2/ HTTP/1.1\nHost: 127.0.0.1\n\nGET /taxii2/ HTTP/1.1\nHost: 127.0.0.1\n\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"a header line too large",
         "GET /taxii2/ HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\nHost: 127.0.0.1\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"a target too long", "GET /taxii2/" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + good,
         "HTTP/1.1 414 URI Too Long"},
        // The router answers from the head and reads no body: what the body holds is no request.
        {"a body of stated length",
         "POST /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(good.size()) + "\r\n\r\n" +
             good,
         "HTTP/1.1 405 Method Not Allowed", true},
        {"a chunked body",
         "POST /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(good),
         "HTTP/1.1 405 Method Not Allowed", true},
        // Framings that hide a body from one reader of the head and show it to another.
        {"two lengths",
         "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nContent-Length: " + length + "\r\n\r\n" +
             good,
         "HTTP/1.1 400 Bad Request"},
        {"two lengths that agree",
         "GET /taxii2/ HTTP/1.1\r\ncontent-length: " + length + "\r\nHost: 127.0.0.1\r\nContent-Length: " + length +
             "\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"a blank before the colon",
         "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length : " + length + "\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"a tab before the colon",
         "GET /taxii2/ HTTP/1.1\r\nTransfer-Encoding\t: chunked\r\nHost: 127.0.0.1\r\n\r\n" + chunked(good),
         "HTTP/1.1 400 Bad Request"},
        {"a folded line",
         "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: y\r\n Content-Length: " + length + "\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"a folded line without a colon", "GET /taxii2/ HTTP/1.1\r\nX-A: y\r\n\tz\r\nHost: 127.0.0.1\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"a field line ending in a bare line feed",
         "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length + "\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"a field line without a colon",
         "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length " + length + "\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        // Heads that break HTTP's grammar, which a reader in front may take apart by a looser rule.
        {"a VT before the colon", with_field("Content-Length\x0B: " + length), "HTTP/1.1 400 Bad Request"},
        {"an FF before the colon", with_field("Content-Length\x0C: " + length), "HTTP/1.1 400 Bad Request"},
        {"a NUL before the colon", with_field(std::string("Content-Length\0: ", 17) + length),
         "HTTP/1.1 400 Bad Request"},
        {"a blank in the name", with_field("Content Length: " + length), "HTTP/1.1 400 Bad Request"},
        {"a CR in the name", with_field("Content-\rLength: " + length), "HTTP/1.1 400 Bad Request"},
        {"a byte above 0x7F in the name",
         with_field("\xC4"
                    "Content-Length: " +
                    length),
         "HTTP/1.1 400 Bad Request"},
        {"an empty length", with_field("Content-Length:"), "HTTP/1.1 400 Bad Request"},
        {"a length of blanks", with_field("Content-Length: \t"), "HTTP/1.1 400 Bad Request"},
        {"a length that is not digits alone", with_field("Content-Length: +" + length), "HTTP/1.1 400 Bad Request"},
        {"a bare CR between two field lines", with_field("X-A: y\rContent-Length: " + length),
         "HTTP/1.1 400 Bad Request"},
        {"a NUL in a value", with_field(std::string("X-A: y\0z", 8)), "HTTP/1.1 400 Bad Request"},
        {"a DEL in a value", with_field("X-A: y\x7Fz"), "HTTP/1.1 400 Bad Request"},
        {"a bare CR in the request line", "GET /taxii2/\r HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"a control in the request line", "GET /taxii2/\x01 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        // Transfer codings that leave where the body ends unknown: the list, its lines taken in
        // order, must end in chunked and hold it nowhere else.
        {"an empty coding", with_field("Transfer-Encoding:"), "HTTP/1.1 400 Bad Request"},
        {"a blank coding", with_field("Transfer-Encoding: \t "), "HTTP/1.1 400 Bad Request"},
        {"an empty coding before a chunked body",
         "POST /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding:\r\n\r\n" + chunked(good),
         "HTTP/1.1 400 Bad Request"},
        {"a blank coding before a chunked body",
         "POST /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding:  \r\n\r\n" + chunked(good),
         "HTTP/1.1 400 Bad Request"},
        {"another coding", with_field("Transfer-Encoding: gzip"), "HTTP/1.1 400 Bad Request"},
        {"a list that ends in another coding", with_field("Transfer-Encoding: chunked, gzip"),
         "HTTP/1.1 400 Bad Request"},
        {"chunked, then another coding on a line of its own",
         with_field("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity"), "HTTP/1.1 400 Bad Request"},
        {"chunked twice",
         "POST /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n" +
             chunked(chunked(good)),
         "HTTP/1.1 400 Bad Request"},
        {"a coding the library would decode to chunked",
         "POST /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: %63hunked\r\n\r\n" + chunked(good),
         "HTTP/1.1 400 Bad Request"},
        {"chunked with a parameter",
         "POST /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked;x=1\r\n\r\n" + chunked(good),
         "HTTP/1.1 400 Bad Request"},
        {"chunked on an HTTP/1.0 request",
         "POST /taxii2/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(good), "HTTP/1.1 400 Bad Request"},
        // Host: an HTTP/1.1 request names one, and no request names two or one that is no host.
        {"an HTTP/1.1 request without Host", "GET /taxii2/ HTTP/1.1\r\n\r\n" + good, "HTTP/1.1 400 Bad Request"},
        {"two Host lines", with_field("Host: 127.0.0.1"), "HTTP/1.1 400 Bad Request"},
        {"an empty Host line beside another", with_field("Host:"), "HTTP/1.1 400 Bad Request"},
        {"two Host lines on HTTP/1.0", "GET /taxii2/ HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"a Host with user information", "GET /taxii2/ HTTP/1.1\r\nHost: u@127.0.0.1\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"a Host of two names", "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1 evil.example\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        // An expectation of 100 Continue is met only for a sound HTTP/1.1 head: the rest get
        // their final answer alone.
        {"an expectation on HTTP/1.0",
         "POST /taxii2/ HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: " + length + "\r\n\r\n" + good,
         "HTTP/1.1 405 Method Not Allowed", true},
        {"an expectation beside two lengths",
         "POST /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n"
         "Content-Length: " +
             length + "\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"an expectation without Host",
         "POST /taxii2/ HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " + length + "\r\n\r\n" + good,
         "HTTP/1.1 400 Bad Request"},
        {"an expectation beside an empty coding",
         "POST /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nTransfer-Encoding:\r\n\r\n" +
             chunked(good),
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto exchange = raw_exchange(serving.port(), c.request);
        const std::string& answer = exchange.text;
        EXPECT_TRUE(exchange.closed);
        EXPECT_EQ(answer.rfind(std::string(c.status_line) + "\r\n", 0), 0u) << answer;
        EXPECT_EQ(answer_statuses(answer).size(), 1u) << answer;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("Keep-Alive"), std::string::npos) << answer;
        if (!c.answer_has_body) {
            EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "") << "the connection ends after the answer";
        }
    }
    // Requests that read well keep their connection, blanks, a colon and bytes above 0x7F
    // within a value and a length of no body between blanks included, and the server serves on.
    const std::string three =
        raw_exchange(serving.port(),
                     good +
                         "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: y z:\t \r\nUser-Agent: caf\xC3\xA9\r\n"
                         "Content-Length: 0 \r\n\r\n" +
                         "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            .text;
    const auto second = three.find("HTTP/1.1 200 OK\r\n", 1);
    const auto third = three.find("HTTP/1.1 200 OK\r\n", second + 1);
    EXPECT_EQ(three.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << three;
    ASSERT_NE(third, std::string::npos) << three;
    EXPECT_EQ(three.find("\r\nConnection: close\r\n"), three.find("\r\nConnection: close\r\n", third)) << three;
    // A sound HTTP/1.1 head that expects to send its body is told to go on, then answered from
    // its head, and its body is not read as a request; HTTP/1.0 without Host, and an empty
    // Host, stay served.
    const auto continued = raw_exchange(serving.port(), "POST /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                        "Expect: 100-continue\r\nContent-Length: " +
                                                            length + "\r\n\r\n" + good);
    EXPECT_EQ(answer_statuses(continued.text), (std::vector<int>{100, 405})) << continued.text;
    EXPECT_TRUE(continued.closed);
    for (const std::string head :
         {"GET /taxii2/ HTTP/1.0\r\n\r\n", "GET /taxii2/ HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n",
          "GET /taxii2/ HTTP/1.1\r\nhost: [::1]:80\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"}) {
        SCOPED_TRACE(head);
        EXPECT_EQ(answer_statuses(raw_exchange(serving.port(), head).text), std::vector<int>{200});
    }
    EXPECT_EQ(serving.err(), "[!] No TAXII API key is set: the server answers every client without a key\n");
}

/// A GET of /taxii2/ whose head holds `fields` field lines, Host among them.
std::string head_with_fields(std::size_t fields)
{
    std::string head = "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (std::size_t i = 1; i < fields; ++i) {
        head += "X-" + std::to_string(i) + ": v\r\n";
    }
    return head + "\r\n";
}

/// A GET of /taxii2/ whose head is exactly `size` bytes, in field lines the library reads.
std::string head_of_size(std::size_t size)
{
    constexpr std::size_t LONGEST_PAD = 4000;
    constexpr std::size_t SHORTEST_PAD = 7; // "X-P: " and CR LF
    std::string head = "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (std::size_t room = size - head.size() - 2; room > 0;) {
        std::size_t line = std::min(room, LONGEST_PAD);
        if (room - line > 0 && room - line < SHORTEST_PAD) {
            line = room - SHORTEST_PAD;
        }
        head += "X-P: " + std::string(line - SHORTEST_PAD, 'a') + "\r\n";
        room -= line;
    }
    return head + "\r\n";
}

TEST_F(TaxiiEndToEnd, ServeAnswersAHeadBeyondItsBoundsOnceWith431AndReadsNothingAfterIt)
{
    const ServingProgram serving(sandbox, {"--db-path", served_store(sandbox)}, {});
    const std::string next = "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string big_line = "X-Big: ";
    big_line.resize(big_line.size() + 10'000'000, 'a');
    struct Case {
        const char* name;
        std::string head;
        std::vector<int> statuses; ///< of the head's answer, then of the request after it if it is read
    };
    const Case cases[] = {
        {"the most field lines", head_with_fields(exchange::MAX_HEAD_FIELDS), {200, 200}},
        {"one field line more", head_with_fields(exchange::MAX_HEAD_FIELDS + 1), {431}},
        {"100 000 short field lines", head_with_fields(100'000), {431}},
        {"the most bytes", head_of_size(exchange::MAX_HEAD_BYTES), {200, 200}},
        {"one byte more, the last of the head", head_of_size(exchange::MAX_HEAD_BYTES + 1), {431}},
        {"a 10 MB field line", "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" + big_line + "\r\n\r\n", {431}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = raw_exchange(serving.port(), c.head + next);
        EXPECT_TRUE(answer.closed);
        EXPECT_EQ(answer_statuses(answer.text), c.statuses) << answer.text.substr(0, 200);
        if (c.statuses.size() == 1) {
            EXPECT_EQ(answer.text.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << answer.text;
            EXPECT_NE(answer.text.find("\r\nConnection: close\r\n"), std::string::npos) << answer.text;
            EXPECT_EQ(answer.text.substr(answer.text.find("\r\n\r\n") + 4), "")
                << "the connection ends after the answer";
        }
    }
    EXPECT_TRUE(serving.client().Get("/taxii2/"));
}

} // namespace
} // namespace vorna::testing
