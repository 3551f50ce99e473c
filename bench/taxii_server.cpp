// The TAXII server under load: 16 keep-alive connections asking for the discovery document
// and for pages of 100 objects of each collection, over a store of 100 000 items and
// 1 000 000 indicators of which 10 000 are enriched. Reports requests per second and the
// 50th and 99th percentile latency as counters.
//
// The store is built once at VORNA_BENCH_TAXII_DB (default /tmp/vorna-bench-taxii.db) and
// reused by later runs; delete the file to build it again (bench/taxii_store.h).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "exchange/taxii.h"
#include "indicators/ioc_export.h"
#include "taxii_store.h"

namespace {

using namespace vorna;
using bench::bench_store_path;
using bench::ensure_store;
using bench::next_page_query;

constexpr int CONNECTIONS = 16;

/// The server over the bench store, bound once for all benchmarks.
class BenchServer {
public:
    BenchServer()
    {
        ensure_store(bench_store_path());
        cli::TaxiiServeArgs args;
        args.bind = "127.0.0.1:0";
        args.db_path = bench_store_path();
        auto state = exchange::resolve_taxii_settings(args);
        if (!state) {
            throw std::runtime_error(state.error().message);
        }
        auto server = exchange::TaxiiServer::bind(*state, *exchange::parse_bind_address(args.bind));
        if (!server) {
            throw std::runtime_error(server.error().message);
        }
        m_server = std::move(*server);
        m_thread = std::thread([this] { (void)m_server->serve(); });
    }
    ~BenchServer()
    {
        m_server->stop();
        m_thread.join();
    }
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    [[nodiscard]] int port() const { return m_server->port(); }

private:
    std::unique_ptr<exchange::TaxiiServer> m_server;
    std::thread m_thread;
};

BenchServer& bench_server()
{
    static BenchServer server;
    return server;
}

/// Each of the 16 connections sends `requests` requests one after the other; object routes
/// follow "next" through the collection and start again at its end.
void run_load(benchmark::State& state, const std::string& path, bool follow_next, int requests)
{
    const int port = bench_server().port();
    for (auto _ : state) {
        std::vector<std::vector<double>> latencies(CONNECTIONS);
        std::atomic<int> failures{0};
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < CONNECTIONS; ++c) {
            clients.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", port);
                client.set_keep_alive(true);
                client.set_url_encode(false);
                std::string query;
                latencies[c].reserve(static_cast<std::size_t>(requests));
                for (int r = 0; r < requests; ++r) {
                    const auto sent = std::chrono::steady_clock::now();
                    const auto answer = client.Get(path + query);
                    latencies[c].push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
                    if (!answer || answer->status != 200) {
                        ++failures;
                        continue;
                    }
                    if (follow_next) {
                        query = next_page_query(answer->body);
                    }
                }
            });
        }
        for (auto& client : clients) {
            client.join();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::vector<double> all;
        for (const auto& per_client : latencies) {
            all.insert(all.end(), per_client.begin(), per_client.end());
        }
        std::sort(all.begin(), all.end());
        const auto at = [&](double share) {
            return all[static_cast<std::size_t>(share * static_cast<double>(all.size() - 1))];
        };
        state.SetIterationTime(seconds);
        state.counters["requests_per_s"] = static_cast<double>(all.size()) / seconds;
        state.counters["p50_ms"] = at(0.50);
        state.counters["p99_ms"] = at(0.99);
        state.counters["failures"] = failures.load();
    }
}

void BM_TaxiiDiscovery(benchmark::State& state) { run_load(state, "/taxii2/", false, 2000); }
void BM_TaxiiCuratedObjects(benchmark::State& state)
{
    run_load(state, "/taxii2/api/collections/vorna-public-iocs/objects/?limit=100", true, 300);
}
void BM_TaxiiStoredObjects(benchmark::State& state)
{
    run_load(state, "/taxii2/api/collections/osint-taxii-iocs/objects/?limit=100", true, 300);
}

/// One flagged row to its STIX object text, the work the curated route does per object.
void BM_StixIndicatorOfARow(benchmark::State& state)
{
    indicators::StixIndicatorRow row;
    row.item_id = 4711;
    row.type = "url";
    row.value = "http://evil.example/path/it's";
    row.vt_hits = 17;
    row.vt_score = 80;
    row.first_seen_at = "2026-01-02T03:04:05Z";
    row.enrichment_first_seen = "2025-12-01T00:00:00Z";
    row.enriched_at = "2026-01-05 10:11:12";
    for (auto _ : state) {
        benchmark::DoNotOptimize(indicators::stix_indicator_text(row));
    }
}
BENCHMARK(BM_StixIndicatorOfARow);

BENCHMARK(BM_TaxiiDiscovery)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaxiiCuratedObjects)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaxiiStoredObjects)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
