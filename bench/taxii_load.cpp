// The TAXII server of the built program under a crowd, on 127.0.0.1 only. Each benchmark starts
// `vorna-ti taxii-serve` afresh over the bench store (taxii_store.h) and reports, as counters,
// the latency percentiles of its clients, the server's CPU time per request and its resident
// memory (VmHWM is the peak).
//
// - FreshClientBesideACrowd: 500 keep-alive clients that ask for the API root about once a
//   second and 100 slow clients that send a request a byte a second hold the server, while
//   100 fresh clients, one every 100 ms, ask for the discovery document on a new connection.
//   `fresh_ok_within_1s` counts those answered 200 within a second. The same crowd is raised
//   against one server again and again: `server_ended` counts the times it had ended, and
//   what it wrote to standard error is printed.
// - FreshClientBesideSlowClients: 300 slow clients that send a byte a second and connect again
//   whenever the server ends their connection, while a fresh client asks for the discovery
//   document every 250 ms; `fresh_503` counts those refused.
// - CuratedObjects and Discovery at 1, 16 and 256 keep-alive connections: requests per second;
//   the curated ones follow "next" through the collection in pages of 100.
// - CuratedFirstPage at 1 and 16 keep-alive connections: requests per second, each request
//   asking for the first page of 100 of the curated collection again, as a client that polls it.
// - CuratedPagesAt256Connections: 256 keep-alive clients page through the curated collection
//   in pages of 100, 20 pages each.
//
// The program is VORNA_BENCH_TAXII_PROGRAM, by default bin/vorna-ti of this build. Other
// builds to compare with are named in VORNA_BENCH_TAXII_BASELINES as `label=path` entries
// separated by commas; every benchmark then runs for each program in turn, and does so
// VORNA_BENCH_TAXII_ROUNDS times (default 3), so that old and new share the machine's load.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "support/free_port.h"
#include "taxii_store.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int KEEP_ALIVE_CLIENTS = 500;
constexpr int KEEP_ALIVE_THREADS = 10;
constexpr int SLOW_CLIENTS = 100;
constexpr int FRESH_CLIENTS = 100;
constexpr auto FRESH_INTERVAL = std::chrono::milliseconds(100);
constexpr auto CROWD_WARM_UP = std::chrono::seconds(3);
constexpr auto ANSWERED_IN_TIME = std::chrono::seconds(1);
/// Crowds raised against one server in FreshClientBesideACrowd, each for CROWD_LOAD.
constexpr int CROWD_REPEATS = 10;
constexpr auto CROWD_LOAD = std::chrono::seconds(4);
constexpr int RECONNECTING_SLOW_CLIENTS = 300;
constexpr int SLOW_PROBES = 90;
constexpr auto SLOW_PROBE_INTERVAL = std::chrono::milliseconds(250);
constexpr int PAGING_CLIENTS = 256;
constexpr int PAGES_PER_CLIENT = 20;
constexpr auto CLIENT_TIMEOUT = std::chrono::seconds(10);
constexpr int DEFAULT_ROUNDS = 3;

const std::string CURATED_PATH = "/taxii2/api/collections/vorna-public-iocs/objects/?limit=100";
const std::string DISCOVERY_PATH = "/taxii2/";

/// A build of the program to serve with, and the name its figures carry.
struct Program {
    std::string label;
    std::string path;
};

std::vector<Program> programs()
{
    std::vector<Program> all;
    const char* given = std::getenv("VORNA_BENCH_TAXII_PROGRAM");
    if (given != nullptr && *given != '\0') {
        all.push_back({"this", given});
    } else {
        all.push_back(
            {"this",
             (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / "vorna-ti").string()});
    }
    const char* baselines = std::getenv("VORNA_BENCH_TAXII_BASELINES");
    std::stringstream list(baselines != nullptr ? baselines : "");
    for (std::string entry; std::getline(list, entry, ',');) {
        if (entry.empty()) {
            continue;
        }
        const auto equals = entry.find('=');
        all.push_back(equals == std::string::npos ? Program{entry, entry}
                                                  : Program{entry.substr(0, equals), entry.substr(equals + 1)});
    }
    return all;
}

int rounds()
{
    const char* given = std::getenv("VORNA_BENCH_TAXII_ROUNDS");
    return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : DEFAULT_ROUNDS;
}

/// A connected socket to 127.0.0.1:`port`, or -1.
int connect_to(int port)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return sock;
    }
    if (sock >= 0) {
        ::close(sock);
    }
    return -1;
}

/// `taxii-serve` of `program` on a free port of 127.0.0.1, until the end of the scope. What it
/// writes to standard error is kept in a file beside the store.
class ServedProgram {
public:
    explicit ServedProgram(const std::string& program) : m_port(vorna::testing::free_port())
    {
        const std::string store = vorna::bench::bench_store_path();
        vorna::bench::ensure_store(store);
        m_errors = store + ".serve-" + std::to_string(m_port) + ".err";
        const std::string bind = "127.0.0.1:" + std::to_string(m_port);
        std::vector<std::string> args = {program, "taxii-serve", "--bind", bind, "--db-path", store};
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            throw std::runtime_error("cannot start " + args[0]);
        }
        for (int attempt = 0; attempt < 400; ++attempt) {
            httplib::Client probe("127.0.0.1", m_port);
            if (const auto answer = probe.Get("/taxii2/api/"); answer && answer->status == 200) {
                m_cpu_at_start = cpu_seconds();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        stop();
        throw std::runtime_error("taxii-serve does not answer");
    }
    ~ServedProgram()
    {
        stop();
        std::filesystem::remove(m_errors);
    }
    ServedProgram(const ServedProgram&) = delete;
    ServedProgram& operator=(const ServedProgram&) = delete;

    [[nodiscard]] int port() const { return m_port; }

    /// A line of the server's /proc status in kB ("VmRSS", "VmHWM"), or -1.
    [[nodiscard]] double status_kb(const std::string& name) const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(name + ":", 0) == 0) {
                return std::stod(line.substr(name.size() + 1));
            }
        }
        return -1;
    }

    /// The server's user and system time since it first answered.
    [[nodiscard]] double cpu_seconds_used() const { return cpu_seconds() - m_cpu_at_start; }

    /// How the server ended, when it has: its exit status or the signal, and what it wrote to
    /// standard error.
    std::optional<std::string> ended()
    {
        if (m_pid <= 0) {
            return std::nullopt;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
            return std::nullopt;
        }
        m_pid = 0;
        std::ifstream in(m_errors);
        const std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string how = WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                                  : "signal " + std::to_string(WTERMSIG(status));
        return how + ", standard error: " + errors;
    }

private:
    /// utime and stime of /proc/PID/stat, in seconds.
    [[nodiscard]] double cpu_seconds() const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            return 0;
        }
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        double ticks = 0;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int number = 3; number <= 15 && fields >> field; ++number) {
            if (number >= 14) {
                ticks += std::stod(field);
            }
        }
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = 0;
        }
    }

    int m_port;
    pid_t m_pid = 0;
    std::string m_errors;
    double m_cpu_at_start = 0;
};

double percentile(std::vector<double> values, double share)
{
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

double elapsed_ms(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

/// Keep-alive clients asking for the API root about once a second each, until `stop`.
void keep_alive_crowd(int port, int clients, std::atomic<bool>& stop, std::atomic<int>& refused)
{
    std::vector<std::unique_ptr<httplib::Client>> own;
    for (int i = 0; i < clients; ++i) {
        own.push_back(std::make_unique<httplib::Client>("127.0.0.1", port));
        own.back()->set_keep_alive(true);
        own.back()->set_connection_timeout(CLIENT_TIMEOUT);
        own.back()->set_read_timeout(CLIENT_TIMEOUT);
    }
    while (!stop) {
        const auto round = Clock::now();
        for (auto& client : own) {
            if (stop) {
                break;
            }
            const auto answer = client->Get("/taxii2/api/");
            if (answer && answer->status == 503) {
                ++refused;
            }
        }
        while (!stop && Clock::now() - round < std::chrono::seconds(1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

/// Slow clients: each sends a request one byte a second and connects again when the server
/// ends the connection, until `stop`.
void slow_crowd(int port, int clients, std::atomic<bool>& stop)
{
    const std::string request =
        "GET /taxii2/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a') + "\r\n\r\n";
    struct Slow {
        int sock = -1;
        std::size_t sent = 0;
    };
    std::vector<Slow> slow(static_cast<std::size_t>(clients));
    while (!stop) {
        const auto round = Clock::now();
        for (auto& one : slow) {
            if (one.sock >= 0) {
                pollfd entry{one.sock, POLLIN, 0};
                if (::poll(&entry, 1, 0) > 0 || one.sent >= request.size()) {
                    ::close(one.sock);
                    one.sock = -1;
                }
            }
            if (one.sock < 0) {
                one.sock = connect_to(port);
                one.sent = 0;
            }
            if (one.sock >= 0 && ::send(one.sock, request.data() + one.sent, 1, MSG_NOSIGNAL) == 1) {
                ++one.sent;
            }
        }
        while (!stop && Clock::now() - round < std::chrono::seconds(1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    for (auto& one : slow) {
        if (one.sock >= 0) {
            ::close(one.sock);
        }
    }
}

/// The answer of a fresh connection asking for the discovery document: its status (-1 when
/// none came) and how long it took.
std::pair<int, double> fresh_request(int port)
{
    httplib::Client fresh("127.0.0.1", port);
    fresh.set_connection_timeout(CLIENT_TIMEOUT);
    fresh.set_read_timeout(CLIENT_TIMEOUT);
    const auto sent = Clock::now();
    const auto answer = fresh.Get(DISCOVERY_PATH);
    return {answer ? answer->status : -1, elapsed_ms(sent)};
}

void fresh_client_beside_a_crowd(benchmark::State& state, const std::string& program)
{
    for (auto _ : state) {
        ServedProgram served(program);
        std::vector<double> latencies;
        int in_time = 0;
        int refused = 0;
        int failed = 0;
        int ended = 0;
        std::atomic<int> crowd_refused{0};
        double seconds = 0;
        for (int repeat = 0; repeat < CROWD_REPEATS && ended == 0; ++repeat) {
            std::atomic<bool> stop{false};
            std::vector<std::thread> crowd;
            crowd.reserve(KEEP_ALIVE_THREADS + 1);
            for (int t = 0; t < KEEP_ALIVE_THREADS; ++t) {
                crowd.emplace_back(keep_alive_crowd, served.port(), KEEP_ALIVE_CLIENTS / KEEP_ALIVE_THREADS,
                                   std::ref(stop), std::ref(crowd_refused));
            }
            crowd.emplace_back(slow_crowd, served.port(), SLOW_CLIENTS, std::ref(stop));
            // The first crowd warms up before the fresh clients come; later ones meet them at once,
            // when a server that fails under a sudden crowd would.
            const auto loaded = Clock::now();
            if (repeat == 0) {
                std::this_thread::sleep_for(CROWD_WARM_UP);
            }
            const auto started = Clock::now();
            const int fresh_count = repeat == 0 ? FRESH_CLIENTS : 0;
            for (int i = 0; i < fresh_count; ++i) {
                const auto [status, ms] = fresh_request(served.port());
                latencies.push_back(ms);
                if (status < 0) {
                    ++failed;
                } else if (status == 503) {
                    ++refused;
                } else if (status == 200 && ms <= std::chrono::duration<double, std::milli>(ANSWERED_IN_TIME).count()) {
                    ++in_time;
                }
                std::this_thread::sleep_for(FRESH_INTERVAL);
            }
            seconds += elapsed_ms(started) / 1000.0;
            while (Clock::now() - loaded < CROWD_LOAD) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            stop = true;
            for (auto& thread : crowd) {
                thread.join();
            }
            if (const auto how = served.ended()) {
                ++ended;
                std::cerr << "taxii-serve ended under crowd " << repeat + 1 << ": " << *how << "\n";
            }
        }
        state.SetIterationTime(seconds);
        state.counters["fresh_ok_within_1s"] = in_time;
        state.counters["fresh_503"] = refused;
        state.counters["fresh_failed"] = failed;
        state.counters["fresh_p50_ms"] = percentile(latencies, 0.50);
        state.counters["fresh_p99_ms"] = percentile(latencies, 0.99);
        state.counters["fresh_max_ms"] = percentile(latencies, 1.0);
        state.counters["crowd_503"] = crowd_refused.load();
        state.counters["server_ended"] = ended;
        state.counters["peak_rss_mb"] = served.status_kb("VmHWM") / 1024.0;
    }
}

void fresh_client_beside_slow_clients(benchmark::State& state, const std::string& program)
{
    for (auto _ : state) {
        ServedProgram served(program);
        std::atomic<bool> stop{false};
        std::thread crowd(slow_crowd, served.port(), RECONNECTING_SLOW_CLIENTS, std::ref(stop));
        std::this_thread::sleep_for(CROWD_WARM_UP);
        std::vector<double> latencies;
        int answered = 0;
        int refused = 0;
        int failed = 0;
        const auto started = Clock::now();
        for (int i = 0; i < SLOW_PROBES; ++i) {
            const auto [status, ms] = fresh_request(served.port());
            latencies.push_back(ms);
            answered += status == 200 ? 1 : 0;
            refused += status == 503 ? 1 : 0;
            failed += status < 0 ? 1 : 0;
            std::this_thread::sleep_for(SLOW_PROBE_INTERVAL);
        }
        state.SetIterationTime(elapsed_ms(started) / 1000.0);
        stop = true;
        crowd.join();
        state.counters["fresh_200"] = answered;
        state.counters["fresh_503"] = refused;
        state.counters["fresh_failed"] = failed;
        state.counters["fresh_p50_ms"] = percentile(latencies, 0.50);
        state.counters["fresh_p99_ms"] = percentile(latencies, 0.99);
        state.counters["server_ended"] = served.ended() ? 1 : 0;
    }
}

/// `connections` keep-alive clients each send `requests` requests for `path` one after the
/// other; with `follow_next`, each follows "next" and starts again at the end. Reports the
/// rate, latencies, the server's CPU time per request and its memory.
void keep_alive_load(benchmark::State& state, const std::string& program, const std::string& path, bool follow_next,
                     int connections, int requests)
{
    for (auto _ : state) {
        ServedProgram served(program);
        // One request of each kind first: the figures are of a server that has opened its store.
        (void)httplib::Client("127.0.0.1", served.port()).Get(path);
        const double cpu_before = served.cpu_seconds_used();
        std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
        std::atomic<int> failures{0};
        const auto started = Clock::now();
        std::vector<std::thread> clients;
        clients.reserve(static_cast<std::size_t>(connections));
        for (int c = 0; c < connections; ++c) {
            clients.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", served.port());
                client.set_keep_alive(true);
                client.set_url_encode(false);
                client.set_connection_timeout(CLIENT_TIMEOUT);
                client.set_read_timeout(CLIENT_TIMEOUT);
                std::string query;
                auto& own = latencies[static_cast<std::size_t>(c)];
                own.reserve(static_cast<std::size_t>(requests));
                for (int r = 0; r < requests; ++r) {
                    const auto sent = Clock::now();
                    const auto answer = client.Get(path + query);
                    own.push_back(elapsed_ms(sent));
                    if (!answer || answer->status != 200) {
                        ++failures;
                        continue;
                    }
                    if (follow_next) {
                        query = vorna::bench::next_page_query(answer->body);
                    }
                }
            });
        }
        for (auto& client : clients) {
            client.join();
        }
        std::vector<double> all;
        for (const auto& per_client : latencies) {
            all.insert(all.end(), per_client.begin(), per_client.end());
        }
        const double seconds = elapsed_ms(started) / 1000.0;
        state.SetIterationTime(seconds);
        state.counters["requests_per_s"] = static_cast<double>(all.size()) / seconds;
        state.counters["p50_ms"] = percentile(all, 0.50);
        state.counters["p99_ms"] = percentile(all, 0.99);
        state.counters["failures"] = failures.load();
        state.counters["cpu_us_per_request"] =
            (served.cpu_seconds_used() - cpu_before) * 1e6 / static_cast<double>(std::max<std::size_t>(all.size(), 1));
        state.counters["peak_rss_mb"] = served.status_kb("VmHWM") / 1024.0;
    }
}

/// One kind of load; `run` takes the program to serve with.
struct Load {
    std::string name;
    std::function<void(benchmark::State&, const std::string&)> run;
};

std::vector<Load> loads()
{
    return {
        {"CuratedObjects/connections:1",
         [](benchmark::State& s, const std::string& p) { keep_alive_load(s, p, CURATED_PATH, true, 1, 1000); }},
        {"CuratedObjects/connections:16",
         [](benchmark::State& s, const std::string& p) { keep_alive_load(s, p, CURATED_PATH, true, 16, 300); }},
        {"CuratedFirstPage/connections:1",
         [](benchmark::State& s, const std::string& p) { keep_alive_load(s, p, CURATED_PATH, false, 1, 1000); }},
        {"CuratedFirstPage/connections:16",
         [](benchmark::State& s, const std::string& p) { keep_alive_load(s, p, CURATED_PATH, false, 16, 300); }},
        {"Discovery/connections:16",
         [](benchmark::State& s, const std::string& p) { keep_alive_load(s, p, DISCOVERY_PATH, false, 16, 2000); }},
        {"Discovery/connections:256",
         [](benchmark::State& s, const std::string& p) { keep_alive_load(s, p, DISCOVERY_PATH, false, 256, 200); }},
        {"CuratedPagesAt256Connections",
         [](benchmark::State& s, const std::string& p) {
             keep_alive_load(s, p, CURATED_PATH, true, PAGING_CLIENTS, PAGES_PER_CLIENT);
         }},
        {"FreshClientBesideSlowClients", fresh_client_beside_slow_clients},
        {"FreshClientBesideACrowd", fresh_client_beside_a_crowd},
    };
}

/// Each load runs for every program in turn, round after round, so that the programs meet the
/// same load of the machine; each round begins with the next program, so that none is always
/// the first to meet a change of that load.
bool register_loads()
{
    const auto all = programs();
    for (const auto& load : loads()) {
        for (int round = 1; round <= rounds(); ++round) {
            for (std::size_t turn = 0; turn < all.size(); ++turn) {
                const auto& program = all[(turn + static_cast<std::size_t>(round - 1)) % all.size()];
                benchmark::RegisterBenchmark(
                    ("BM_" + load.name + "/program:" + program.label).c_str(),
                    [run = load.run, path = program.path](benchmark::State& state) { run(state, path); })
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    return true;
}

[[maybe_unused]] const bool REGISTERED = register_loads();

} // namespace

BENCHMARK_MAIN();
