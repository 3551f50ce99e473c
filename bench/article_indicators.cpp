// What a feed task does with one article page that names many indicators: the text choice,
// the reading of the article's part of the page and the store's upsert of the item with its
// indicators, for pages of 10 000 to 500 000 distinct addresses set as prose, a list, lines of
// a preformatted block or the cells of a table. The time per value should stay flat as the
// page grows (items_per_second counts values).

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_folder.h"
#include "collect/feed_task.h"
#include "platform/time.h"
#include "store/connection.h"
#include "store/feed_item.h"
#include "web/feed_entry.h"

namespace {

// Each shape is the benchmark's first argument and is cast back from state.range(0), so the
// underlying type is the int64 that range() returns.
enum Shape : std::int64_t { PROSE, LIST, LINES, TABLE };

constexpr int TABLE_COLUMNS = 10;

// The index fills the last three octets, 8 bits each, so indexes below 2^24 give distinct
// addresses; 500 000 (0x07A120) gives 10.7.161.32.
std::string address(std::int64_t index)
{
    return fmt::format("10.{}.{}.{}", (index >> 16) & 0xFF, (index >> 8) & 0xFF, index & 0xFF);
}

// The title, nav and footer sit outside the article and an intro paragraph opens it, so the reader
// must set page chrome aside while it finds every value.
std::string page_of(Shape shape, std::int64_t values)
{
    std::string page = "<html><head><title>Scanner report</title></head><body><nav><a href=\"/\">Home</a></nav>"
                       "<article><h1>Scanner report</h1><p>We list every address that scanned our sensors this "
                       "month, with the first day each was seen and the ports it tried, for defenders to block.</p>";
    switch (shape) {
    case PROSE:
        for (std::int64_t i = 0; i < values; ++i) {
            // A paragraph opens before every 20th sentence and closes after it; every size in the
            // argument list is a multiple of 20, so every paragraph closes. Days cycle 1 to 28.
            page += (i % 20 == 0 ? "<p>" : "") + fmt::format("Scans came from {} on day {}. ", address(i), i % 28 + 1) +
                    (i % 20 == 19 ? "</p>" : "");
        }
        break;
    case LIST:
        page += "<ul>";
        for (std::int64_t i = 0; i < values; ++i) {
            page += "<li>" + address(i) + "</li>";
        }
        page += "</ul>";
        break;
    case LINES:
        page += "<pre>";
        for (std::int64_t i = 0; i < values; ++i) {
            page += address(i) + "\n";
        }
        page += "</pre>";
        break;
    case TABLE:
        page += "<table>";
        for (std::int64_t i = 0; i < values; ++i) {
            // Rows of TABLE_COLUMNS cells, so 10 000 values make 1 000 complete rows.
            page += (i % TABLE_COLUMNS == 0 ? "<tr>" : "") + ("<td>" + address(i) + "</td>") +
                    (i % TABLE_COLUMNS == TABLE_COLUMNS - 1 ? "</tr>" : "");
        }
        page += "</table>";
        break;
    }
    page += "</article><footer>(c) Lab</footer></body></html>";
    return page;
}

void BM_ArticleIndicators(benchmark::State& state)
{
    const auto shape = static_cast<Shape>(state.range(0));
    const std::int64_t values = state.range(1);
    // The page is built once, outside the timed loop, so only picking and storing is measured.
    const std::string page = page_of(shape, values);
    const vorna::bench::BenchFolder folder;
    if (folder.path().empty()) {
        state.SkipWithError("cannot create a temporary folder");
        return;
    }
    {
        // The connection lives in this inner block, so it is closed before the folder's destructor
        // removes the database file.
        auto connection = vorna::store::open_store_with_schema(folder.path() + "/ti.db");
        if (!connection) {
            state.SkipWithError(connection.error().message.c_str());
            return;
        }
        // Any fetch of a second page fails, so picking works from the given page alone and touches
        // no network.
        const vorna::collect::GetFunction no_page = [](const std::string&) -> vorna::Result<vorna::http::Response> {
            return vorna::fail("no second page");
        };
        const vorna::Instant run_time = vorna::now_utc();
        vorna::FeedEntry entry;
        entry.title = "Scanner report";
        long serial = 0;
        for (auto _ : state) {
            // The serial makes each iteration's link distinct.
            const std::string link = fmt::format("https://lab.example/report/{}", serial++);
            entry.links = {vorna::FeedLink{link, std::nullopt}};
            const auto picked = vorna::collect::pick_article_with(link, page, no_page, false);
            auto stored = vorna::store::upsert_feed_item(*connection, "Lab", "https://lab.example/feed", entry, {},
                                                         run_time, picked.text, picked.indicators());
            if (!stored) {
                state.SkipWithError(stored.error().message.c_str());
                break;
            }
        }
        // Items count indicator values rather than pages: one iteration over 500 000 values
        // reports 500 000 items.
        state.SetItemsProcessed(state.iterations() * values);
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
    }
}

// Four shapes by four sizes give 16 runs, each a single wall-clock-timed iteration.
BENCHMARK(BM_ArticleIndicators)
    ->ArgNames({"shape", "values"})
    ->ArgsProduct({{PROSE, LIST, LINES, TABLE}, {10'000, 50'000, 100'000, 500'000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
