// Runs every command of the users' guide (docs/guide.md) in the order the guide gives them,
// against a fixture news site, and checks the outputs the guide shows, so that the guide
// cannot go stale.
//
// How the guide is read:
//   ```console            a block of commands: each "$ " line is run with bash in the
//                         checkout folder; the lines under it are output the command must
//                         print (stdout and stderr together), in that order, others may
//                         lie between them. "$ echo $?" shows the previous command's exit
//                         status, and every other command must exit with 0.
//                         "$ export NAME=VALUE" sets a variable for later commands.
//                         A command ending in " &" runs in the background until the end,
//                         and its first output line is awaited.
//   ```LANG file=PATH     a file the reader writes: the test writes it at PATH, relative to
//                         the checkout folder, before the commands that follow it.
// Other blocks are not run, and the guide must hold no ```sh, ```bash or ```shell block.
//
// The test's checkout folder holds build/bin/ with the console program, the viewer and
// the shipped config folder, as the build leaves them. Web requests go to the fixture
// site through http_proxy (the guide's example hosts), except those to 127.0.0.1. Dates,
// times and UUIDs are compared as placeholders; the guide's TAXII port 8080 becomes a
// free port.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/child_process.h"
#include "platform/time.h"
#include "support/cli_runner.h"
#include "support/feed_site.h"
#include "support/fixture_server.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace vorna::testing {
namespace {

const std::filesystem::path GUIDE = VORNA_GUIDE;
const std::filesystem::path VIEWER = VORNA_TI_UI_BIN;
constexpr std::string_view GUIDE_TAXII_ADDRESS = "127.0.0.1:8080";
constexpr int READY_ATTEMPTS = 200;
constexpr auto READY_PAUSE = std::chrono::milliseconds(50);

/// One thing the guide asks the reader to do.
struct Step {
    enum class Kind { File, Command };
    Kind kind = Kind::Command;
    int line = 0;                       ///< line of the guide, for messages
    std::string path;                   ///< File: where to write it
    std::string text;                   ///< File: the content; Command: the command
    std::vector<std::string> expected;  ///< Command: output lines shown under it
};

std::vector<Step> read_guide(const std::string& guide)
{
    std::vector<Step> steps;
    std::istringstream in(guide);
    std::string line;
    int number = 0;
    enum class Block { None, Console, File, Other } block = Block::None;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("```", 0) == 0) {
            if (block != Block::None) {
                block = Block::None;
                continue;
            }
            const std::string info = line.substr(3);
            if (info == "sh" || info == "bash" || info == "shell") {
                ADD_FAILURE() << "guide line " << number << ": commands belong in ```console blocks";
            }
            if (info == "console") {
                block = Block::Console;
            } else if (const auto at = info.find("file="); at != std::string::npos) {
                block = Block::File;
                Step step;
                step.kind = Step::Kind::File;
                step.line = number;
                step.path = info.substr(at + 5);
                steps.push_back(step);
            } else {
                block = Block::Other;
            }
            continue;
        }
        if (block == Block::File) {
            steps.back().text += line + "\n";
        } else if (block == Block::Console) {
            if (line.rfind("$ ", 0) == 0) {
                Step step;
                step.line = number;
                step.text = line.substr(2);
                steps.push_back(step);
            } else if (!steps.empty() && steps.back().kind == Step::Kind::Command) {
                steps.back().expected.push_back(line);
            }
        }
    }
    return steps;
}

std::string replace_all(std::string text, std::string_view from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

/// A line with its dates, times and UUIDs turned into placeholders and trailing blanks cut.
std::string normalised(std::string line)
{
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    static const std::regex date(R"(\d{4}-\d{2}-\d{2})");
    static const std::regex time(R"(\d{2}:\d{2}:\d{2}(\.\d+)?)");
    line = std::regex_replace(line, uuid, "<uuid>");
    line = std::regex_replace(line, date, "<date>");
    line = std::regex_replace(line, time, "<time>");
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(normalised(line));
    }
    return lines;
}

std::string rss_item(const std::string& title, const std::string& link, Instant published)
{
    return "<item><title>" + title + "</title><link>" + link + "</link><pubDate>" + rfc2822(published) +
           "</pubDate></item>";
}

std::string article(const std::string& title, const std::string& body)
{
    return "<html><head><title>" + title + "</title></head><body><article><h1>" + title + "</h1>" + body +
           "</article></body></html>";
}

/// The news site of the guide's examples, reached through the proxy variables.
void serve_news_site(FixtureServer& site)
{
    constexpr const char* HOST = "news.example.org";
    const auto today = std::chrono::floor<std::chrono::days>(now_utc());
    site.serve("/feed.xml",
               "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Example Security News</title>"
               "<link>http://news.example.org/</link>" +
                   rss_item("Loader campaign hits finance teams", "http://news.example.org/articles/loader-campaign",
                            today - std::chrono::hours(12)) +
                   rss_item("Vendor ships fixes for gateway flaw", "http://news.example.org/articles/gateway-fixes",
                            today - std::chrono::hours(30)) +
                   "</channel></rss>",
               "application/rss+xml", 200, HOST);
    std::string loader = "<p>Researchers describe a phishing campaign that delivers a loader to finance teams.</p>";
    for (int i = 0; i < 3; ++i) {
        loader += "<p>The operators rotate their infrastructure every week and reuse the same lure text in each wave "
                  "of messages sent to the victims in several countries.</p>";
    }
    loader += "<p>The loader exploits CVE-2024-3400 on exposed gateways and reaches its server at 203.0.113.9 "
              "over plain HTTP.</p><p>Defenders should block the address and patch the gateways.</p>";
    site.serve("/articles/loader-campaign", article("Loader campaign hits finance teams", loader), "text/html", 200, HOST);
    std::string fixes = "<p>The vendor shipped fixes for a flaw in its gateway appliance this week.</p>";
    for (int i = 0; i < 4; ++i) {
        fixes += "<p>Administrators are asked to install the update soon, since the flaw lets a remote user read "
                 "files that should stay private on the appliance.</p>";
    }
    site.serve("/articles/gateway-fixes", article("Vendor ships fixes for gateway flaw", fixes), "text/html", 200, HOST);
    site.post("/v1/host/",
              [](const httplib::Request&, httplib::Response& res) {
                  res.set_content(R"({"query_status":"ok","firstseen":"2024-03-02 10:11:12 UTC","url_count":"1",)"
                                  R"("urlhaus_reference":"https://urlhaus.example/host/203.0.113.9/","tags":["loader"]})",
                                  "application/json");
              },
              "urlhaus.example");
}

/// The TAXII server of the guide's examples: one collection with a technique and an indicator.
void serve_taxii_server(FixtureServer& site)
{
    constexpr const char* HOST = "taxii.example.org";
    constexpr const char* MEDIA = "application/taxii+json;version=2.1";
    site.serve("/taxii/", R"({"title":"Example TAXII","api_roots":["http://taxii.example.org/taxii/api/"]})", MEDIA, 200,
               HOST);
    site.serve("/taxii/api/collections/",
               R"({"collections":[{"id":"95ecc380-afe9-11e4-9b6c-751b66dd541e","title":"Enterprise ATT&CK"}]})", MEDIA,
               200, HOST);
    site.serve("/taxii/api/collections/95ecc380-afe9-11e4-9b6c-751b66dd541e/objects/",
               R"({"objects":[)"
               R"({"type":"attack-pattern","spec_version":"2.1","id":"attack-pattern--a62a8db3-f23a-4d8f-afd6-9dbc77e7813b",)"
               R"("name":"Phishing","external_references":[{"source_name":"mitre-attack","external_id":"T1566"}]},)"
               R"({"type":"indicator","spec_version":"2.1","id":"indicator--2a6f4c7b-e690-4cc7-ab6b-1f821fb6b80b",)"
               R"("pattern":"[ipv4-addr:value = '198.51.100.23']","pattern_type":"stix",)"
               R"("valid_from":"2024-01-01T00:00:00Z"}]})",
               MEDIA, 200, HOST);
}

/// The X API of the guide's examples: a post of its own for every search (the count a search
/// prints is of posts newly stored), one user with one post.
void serve_x_api(FixtureServer& site)
{
    constexpr const char* HOST = "api.x.example";
    site.get(
        "/2/tweets/search/recent",
        [ids = std::make_shared<std::map<std::string, std::size_t>>(),
         mutex = std::make_shared<std::mutex>()](const httplib::Request& request, httplib::Response& response) {
            std::size_t id = 0;
            {
                const std::lock_guard lock(*mutex);
                id = ids->try_emplace(request.get_param_value("query"), 1810 + ids->size()).first->second;
            }
            response.set_content(
                R"({"data":[{"id":")" + std::to_string(id) +
                    R"(","text":"Loader campaign: block 203.0.113.9","created_at":"2025-05-01T10:00:00.000Z"}],)"
                    R"("meta":{"result_count":1}})",
                "application/json");
        },
        HOST);
    site.serve("/2/users/by/username/example_cert", R"({"data":{"id":"77","username":"example_cert"}})", "application/json",
               200, HOST);
    site.serve("/2/users/77/tweets", R"({"data":[{"id":"1802","text":"Advisory: patch your gateways"}],"meta":{"newest_id":"1802"}})",
               "application/json", 200, HOST);
}

class Guide : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::filesystem::path built = std::getenv("VORNA_TI_BIN");
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(home() / ".config");
        // Hard links or copies, never symbolic links: the programs find their config folder
        // through /proc/self/exe.
        for (const auto& program : {built, VIEWER}) {
            std::error_code error;
            std::filesystem::create_hard_link(program, bin() / program.filename(), error);
            if (error) {
                std::filesystem::copy_file(program, bin() / program.filename());
            }
        }
        std::filesystem::copy(built.parent_path() / "config", bin() / "config",
                              std::filesystem::copy_options::recursive);
        std::filesystem::remove(bin() / "config" / "secrets.json");
        serve_news_site(site);
        serve_taxii_server(site);
        serve_x_api(site);
        taxii_address = "127.0.0.1:" + std::to_string(free_port());
        env = {{"HOME", home().string()},
               {"XDG_CONFIG_HOME", (home() / ".config").string()},
               {"http_proxy", site.base_url()},
               {"https_proxy", site.base_url()},
               {"no_proxy", "127.0.0.1,localhost"},
               {"URLHAUS_BASE", "http://urlhaus.example"},
               {"VORNA_X_API_ROOT", "http://api.x.example"}};
    }

    void TearDown() override
    {
        for (const int pid : background) {
            ::kill(pid, SIGTERM);
        }
    }

    [[nodiscard]] std::filesystem::path checkout() const { return dir / "checkout"; }
    [[nodiscard]] std::filesystem::path bin() const { return checkout() / "build" / "bin"; }
    [[nodiscard]] std::filesystem::path home() const { return dir / "home"; }

    child_process::ChildOutcome shell(const std::string& command) const
    {
        child_process::ChildSpec spec;
        spec.program = "bash";
        spec.args = {"-c", "exec 2>&1\n" + command};
        spec.working_folder = checkout();
        spec.removed_env = cleared_variables();
        spec.extra_env.assign(env.begin(), env.end());
        auto outcome = child_process::run(spec);
        if (!outcome) {
            throw std::runtime_error("cannot run bash: " + outcome.error().message);
        }
        return std::move(*outcome);
    }

    /// Runs one command of the guide; gives its exit status and output.
    std::pair<int, std::string> run(const Step& step)
    {
        std::string command = replace_all(step.text, GUIDE_TAXII_ADDRESS, taxii_address);
        static const std::regex assignment(R"(^export ([A-Za-z_][A-Za-z0-9_]*)=(.*)$)");
        std::smatch match;
        if (std::regex_match(command, match, assignment)) {
            const auto value = shell("printf '%s' " + match[2].str());
            env[match[1].str()] = value.out;
            return {0, ""};
        }
        if (command.size() > 2 && command.compare(command.size() - 2, 2, " &") == 0) {
            const auto log = dir / ("background-" + std::to_string(step.line) + ".log");
            const auto started =
                shell(command.substr(0, command.size() - 2) + " >'" + log.string() + "' 2>&1 &\necho $!");
            background.push_back(std::stoi(started.out));
            // Wait until it has written its first line (it is listening then).
            for (int attempt = 0; attempt < READY_ATTEMPTS && read_file(log).find('\n') == std::string::npos; ++attempt) {
                std::this_thread::sleep_for(READY_PAUSE);
            }
            return {0, read_file(log)};
        }
        const auto outcome = shell(command);
        const int status = outcome.status.exited ? outcome.status.code : 128 + outcome.status.signal;
        return {status, outcome.out};
    }

    TempDir dir;
    FixtureServer site;
    std::string taxii_address;
    std::map<std::string, std::string> env;
    std::vector<int> background;
};

TEST_F(Guide, EveryCommandPrintsWhatTheGuideShows)
{
    const auto guide = read_file(GUIDE);
    ASSERT_FALSE(guide.empty()) << GUIDE;
    const auto steps = read_guide(guide);
    const bool dump = std::getenv("GUIDE_DUMP") != nullptr;
    int last_status = 0;
    int commands = 0;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const auto& step = steps[index];
        SCOPED_TRACE("guide line " + std::to_string(step.line) + ": " + step.text);
        if (step.kind == Step::Kind::File) {
            const auto path = checkout() / step.path;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << step.text;
            continue;
        }
        ++commands;
        if (step.text == "echo $?") {
            ASSERT_EQ(step.expected.size(), 1U);
            EXPECT_EQ(step.expected[0], std::to_string(last_status));
            continue;
        }
        const auto [status, output] = run(step);
        last_status = status;
        // A command that fails must be followed by the "echo $?" that shows its status.
        const bool status_shown = index + 1 < steps.size() && steps[index + 1].text == "echo $?";
        if (!status_shown) {
            EXPECT_EQ(status, 0) << output;
        }
        if (dump) {
            std::fprintf(stderr, "$ %s   [exit %d]\n%s\n", step.text.c_str(), status, output.c_str());
        }
        const auto actual = lines_of(replace_all(output, taxii_address, std::string(GUIDE_TAXII_ADDRESS)));
        std::size_t at = 0;
        for (const auto& shown : step.expected) {
            const auto wanted = normalised(shown);
            while (at < actual.size() && actual[at] != wanted) {
                ++at;
            }
            if (at == actual.size()) {
                ADD_FAILURE() << "the guide shows the line\n  " << shown << "\nbut the command printed (exit " << status
                              << "):\n"
                              << output;
                break;
            }
            ++at;
        }
    }
    EXPECT_GT(commands, 0);
}

/// The arguments that `script` passes to scripts/build.sh on the line that builds into build/.
std::string build_arguments(const std::filesystem::path& script)
{
    std::istringstream in(read_file(script));
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("bash scripts/build.sh");
        // The sanitizer build goes to a folder of its own.
        if (at != std::string::npos && line.find("SANITIZE") == std::string::npos) {
            return line.substr(at + std::string_view("bash scripts/build.sh").size());
        }
    }
    ADD_FAILURE() << "no build.sh line in " << script;
    return {};
}

TEST(Checkout, KeepsTheKeysOutOfGitAndBuildsOnceForRunAndTest)
{
    const auto checkout = GUIDE.parent_path().parent_path();
    // The guide has users write API keys into .env in the checkout.
    child_process::ChildSpec ignored;
    ignored.program = "git";
    ignored.args = {"-C", checkout.string(), "check-ignore", "--no-index", ".env", "docs/.env"};
    const auto checked = child_process::run(ignored);
    if (!checked) {
        GTEST_SKIP() << "git cannot be started: " << checked.error().message;
    }
    if (checked->err.find("not a git repository") != std::string::npos) {
        GTEST_SKIP() << checked->err;
    }
    EXPECT_EQ(checked->out, ".env\ndocs/.env\n") << checked->err;

    // The README runs scripts/run.sh, then scripts/test.sh: one configuration of build/
    // serves both, or the second rebuilds everything.
    EXPECT_EQ(build_arguments(checkout / "scripts" / "run.sh"), build_arguments(checkout / "scripts" / "test.sh"));
}

} // namespace
} // namespace vorna::testing
