// The TAXII server of the built program under a crowd, on 127.0.0.1 only. Each benchmark starts
// `vorna-ti taxii-serve` afresh over the bench store (taxii_store.h) and reports, as counters,
// the latency percentiles of its clients and the server's resident memory (VmHWM is the peak).
//
// - FreshClientBesideACrowd: 500 keep-alive clients that ask for the API root about once a
//   second and 100 slow clients that send a request a byte a second hold the server, while
//   100 fresh clients, one every 100 ms, ask for the discovery document on a new connection.
//   `fresh_ok_within_1s` counts those answered 200 within a second.
// - CuratedPagesAt256Connections: 256 keep-alive clients page through the curated collection
//   in pages of 100, 20 pages each.
//
// The program is VORNA_BENCH_TAXII_PROGRAM, by default bin/vorna-ti of this build, so the same
// load can be run against an older build.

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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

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
constexpr int PAGING_CLIENTS = 256;
constexpr int PAGES_PER_CLIENT = 20;
constexpr auto CLIENT_TIMEOUT = std::chrono::seconds(10);

std::string program_path()
{
    const char* given = std::getenv("VORNA_BENCH_TAXII_PROGRAM");
    if (given != nullptr && *given != '\0') {
        return given;
    }
    return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / "vorna-ti").string();
}

int free_port()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(probe);
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(probe);
    return ntohs(address.sin_port);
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

/// `taxii-serve` of the program under test on a free port of 127.0.0.1, until the end of the scope.
class ServedProgram {
public:
    ServedProgram() : m_port(free_port())
    {
        const std::string store = vorna::bench::bench_store_path();
        vorna::bench::ensure_store(store);
        const std::string bind = "127.0.0.1:" + std::to_string(m_port);
        std::vector<std::string> args = {program_path(), "taxii-serve", "--bind", bind, "--db-path", store};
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
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            throw std::runtime_error("cannot start " + args[0]);
        }
        for (int attempt = 0; attempt < 400; ++attempt) {
            httplib::Client probe("127.0.0.1", m_port);
            if (const auto answer = probe.Get("/taxii2/api/"); answer && answer->status == 200) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        stop();
        throw std::runtime_error("taxii-serve does not answer");
    }
    ~ServedProgram() { stop(); }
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

private:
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

void BM_FreshClientBesideACrowd(benchmark::State& state)
{
    for (auto _ : state) {
        ServedProgram served;
        std::atomic<bool> stop{false};
        std::atomic<int> crowd_refused{0};
        std::vector<std::thread> crowd;
        crowd.reserve(KEEP_ALIVE_THREADS + 1);
        for (int t = 0; t < KEEP_ALIVE_THREADS; ++t) {
            crowd.emplace_back(keep_alive_crowd, served.port(), KEEP_ALIVE_CLIENTS / KEEP_ALIVE_THREADS, std::ref(stop),
                               std::ref(crowd_refused));
        }
        crowd.emplace_back(slow_crowd, served.port(), SLOW_CLIENTS, std::ref(stop));
        std::this_thread::sleep_for(CROWD_WARM_UP);

        std::vector<double> latencies;
        int in_time = 0;
        int refused = 0;
        int failed = 0;
        const auto started = Clock::now();
        for (int i = 0; i < FRESH_CLIENTS; ++i) {
            httplib::Client fresh("127.0.0.1", served.port());
            fresh.set_connection_timeout(CLIENT_TIMEOUT);
            fresh.set_read_timeout(CLIENT_TIMEOUT);
            const auto sent = Clock::now();
            const auto answer = fresh.Get("/taxii2/");
            const double ms = elapsed_ms(sent);
            latencies.push_back(ms);
            if (!answer) {
                ++failed;
            } else if (answer->status == 503) {
                ++refused;
            } else if (answer->status == 200 &&
                       ms <= std::chrono::duration<double, std::milli>(ANSWERED_IN_TIME).count()) {
                ++in_time;
            }
            std::this_thread::sleep_for(FRESH_INTERVAL);
        }
        state.SetIterationTime(elapsed_ms(started) / 1000.0);
        state.counters["fresh_ok_within_1s"] = in_time;
        state.counters["fresh_503"] = refused;
        state.counters["fresh_failed"] = failed;
        state.counters["fresh_p50_ms"] = percentile(latencies, 0.50);
        state.counters["fresh_p99_ms"] = percentile(latencies, 0.99);
        state.counters["fresh_max_ms"] = percentile(latencies, 1.0);
        state.counters["crowd_503"] = crowd_refused.load();
        state.counters["rss_mb"] = served.status_kb("VmRSS") / 1024.0;
        state.counters["peak_rss_mb"] = served.status_kb("VmHWM") / 1024.0;
        stop = true;
        for (auto& thread : crowd) {
            thread.join();
        }
    }
}

void BM_CuratedPagesAt256Connections(benchmark::State& state)
{
    for (auto _ : state) {
        ServedProgram served;
        std::vector<std::vector<double>> latencies(PAGING_CLIENTS);
        std::atomic<int> failures{0};
        const auto started = Clock::now();
        std::vector<std::thread> clients;
        clients.reserve(PAGING_CLIENTS);
        for (int c = 0; c < PAGING_CLIENTS; ++c) {
            clients.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", served.port());
                client.set_keep_alive(true);
                client.set_url_encode(false);
                client.set_connection_timeout(CLIENT_TIMEOUT);
                client.set_read_timeout(CLIENT_TIMEOUT);
                std::string query;
                for (int page = 0; page < PAGES_PER_CLIENT; ++page) {
                    const auto sent = Clock::now();
                    const auto answer =
                        client.Get("/taxii2/api/collections/vorna-public-iocs/objects/?limit=100" + query);
                    latencies[c].push_back(elapsed_ms(sent));
                    if (!answer || answer->status != 200) {
                        ++failures;
                        continue;
                    }
                    query = vorna::bench::next_page_query(answer->body);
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
        state.counters["rss_mb"] = served.status_kb("VmRSS") / 1024.0;
        state.counters["peak_rss_mb"] = served.status_kb("VmHWM") / 1024.0;
    }
}

BENCHMARK(BM_FreshClientBesideACrowd)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CuratedPagesAt256Connections)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
