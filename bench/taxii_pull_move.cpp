// The end of a TAXII pull: the staged objects moved into stix_objects of the collector's store
// in short transactions with pauses between them for other writers, the only time the pull
// holds the store's write lock. Each iteration stages range(0) STIX objects of about 1.5 KB
// each outside the timing and times the move alone, from the first BEGIN IMMEDIATE to the last
// COMMIT, pauses included; with range(1) = 1 every id is in the store already, from an earlier
// pull, and each row is replaced in place.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_folder.h"
#include "exchange/taxii_ingest.h"
#include "store/connection.h"

namespace {

constexpr std::size_t DESCRIPTION_BYTES = 1200;

/// A well-mixed 64-bit value of `index`, so that ids come in no order, as UUIDs do.
std::uint64_t mixed(std::uint64_t index)
{
    std::uint64_t z = index + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

nlohmann::json object(std::int64_t index, int pull)
{
    const std::uint64_t id = mixed(static_cast<std::uint64_t>(index));
    return {{"type", index % 2 == 0 ? "indicator" : "attack-pattern"},
            {"id", fmt::format("indicator--{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", id >> 32, (id >> 16) & 0xFFFF,
                               id & 0xFFF, (id >> 12) & 0xFFF, index)},
            {"spec_version", "2.1"},
            {"created", "2024-01-01T00:00:00.000Z"},
            {"modified", fmt::format("2024-01-0{}T00:00:00.000Z", pull + 1)},
            {"name", fmt::format("Object {}", index)},
            {"description", std::string(DESCRIPTION_BYTES, static_cast<char>('a' + pull))},
            {"pattern", fmt::format("[domain-name:value = 'host-{}.example']", index)}};
}

/// Stages `count` objects of pull number `pull`; an error skips the run.
bool stage(benchmark::State& state, vorna::exchange::StixObjectStaging& staging, std::int64_t count, int pull)
{
    for (std::int64_t i = 0; i < count; ++i) {
        if (auto staged = staging.stage(object(i, pull)); !staged) {
            state.SkipWithError(staged.error().message.c_str());
            return false;
        }
    }
    if (auto flushed = staging.flush(); !flushed) {
        state.SkipWithError(flushed.error().message.c_str());
        return false;
    }
    return true;
}

void BM_TaxiiPullMove(benchmark::State& state)
{
    const vorna::bench::BenchFolder folder;
    if (folder.path().empty()) {
        state.SkipWithError("cannot create a temporary folder");
        return;
    }
    const std::string path = folder.path() + "/ti.db";
    const std::int64_t count = state.range(0);
    const bool repull = state.range(1) == 1;
    for (auto _ : state) {
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        if (auto store = vorna::store::open_store_with_schema(path); !store) {
            state.SkipWithError(store.error().message.c_str());
            break;
        }
        if (repull) {
            auto earlier = vorna::exchange::StixObjectStaging::open(path);
            if (!earlier || !stage(state, *earlier, count, 0) || !earlier->move_into_store()) {
                state.SkipWithError("cannot store the earlier pull");
                break;
            }
        }
        auto staging = vorna::exchange::StixObjectStaging::open(path);
        if (!staging) {
            state.SkipWithError(staging.error().message.c_str());
            break;
        }
        if (!stage(state, *staging, count, 1)) {
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const auto moved = staging->move_into_store();
        const auto end = std::chrono::steady_clock::now();
        if (!moved) {
            state.SkipWithError(moved.error().message.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_TaxiiPullMove)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}})
    ->ArgNames({"objects", "repull"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
