// Storing new feed items with their article indicators: one upsert per iteration, each a new
// item (a fresh link) with a 20 KB article that names addresses and hash values. Reports
// items per second (items_per_second).

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_folder.h"
#include "platform/time.h"
#include "store/config_files.h"
#include "store/connection.h"
#include "store/feed_item.h"
#include "web/feed_entry.h"

namespace {

// Article length in bytes; article_text cuts its text to exactly this, so SetBytesProcessed below
// counts 20 480 bytes for each stored item.
constexpr std::size_t ARTICLE_BYTES = 20 * 1024;

std::string article_text()
{
    std::string text;
    for (int paragraph = 0; text.size() < ARTICLE_BYTES; ++paragraph) {
        text += fmt::format(
            "The operators staged their loader on 203.0.{0}.{1} and rotated to 198.51.100.{1} after the first "
            "takedown. Analysts recovered a dropper with MD5 {2:032x} and a configuration blob whose SHA-256 "
            "is {3:064x}; the second stage, SHA-1 {4:040x}, beaconed every 300 seconds. Version 2.4.1 of the "
            "tool, build 10.0.19045, was seen on hosts running \xE2\x80\x9C"
            "caf\xC3\xA9"
            "\xE2\x80\x9D kiosks.\n\n",
            paragraph % 256, (paragraph * 7) % 256, paragraph * 104729ULL, paragraph * 1299709ULL,
            paragraph * 15485863ULL);
    }
    // The last paragraph usually overshoots the size and is cut off part way.
    text.resize(ARTICLE_BYTES);
    return text;
}

void BM_UpsertFeedItem(benchmark::State& state)
{
    const vorna::bench::BenchFolder folder;
    // An empty path means the folder could not be made.
    if (folder.path().empty()) {
        state.SkipWithError("cannot create a temporary folder");
        return;
    }
    {
        // The connection lives in this block, so it is closed before the folder is removed.
        auto connection = vorna::store::open_store_with_schema(folder.path() + "/ti.db");
        if (!connection) {
            state.SkipWithError(connection.error().message.c_str());
            return;
        }
        const vorna::store::SourceMetaMap meta{
            {"news.example", vorna::store::SourceMeta{"Example News", "DE", "High"}}};
        const std::string text = article_text();
        // Published time and run time are fixed once, so the link is the only thing that changes
        // between iterations.
        const vorna::Instant run_time = vorna::now_utc();
        vorna::FeedEntry entry;
        entry.title = "Loader campaign";
        entry.published = run_time;
        long serial = 0;
        for (auto _ : state) {
            // The serial gives every iteration a new link, so each upsert stores a new item
            // instead of updating one stored earlier.
            entry.links = {vorna::FeedLink{fmt::format("https://news.example/post/{}", serial++), std::nullopt}};
            auto stored = vorna::store::upsert_feed_item(*connection, "Example", "https://news.example/feed", entry,
                                                         meta, run_time, text);
            // A failed upsert marks the run as skipped and stops the loop.
            if (!stored) {
                state.SkipWithError(stored.error().message.c_str());
                break;
            }
        }
        // Reported items per second are iterations divided by elapsed time.
        state.SetItemsProcessed(state.iterations());
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    }
}

BENCHMARK(BM_UpsertFeedItem)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
