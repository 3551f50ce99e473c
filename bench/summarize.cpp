// Summariser throughput: one summary of a real-sized article, the batch back-fill over
// 1 000 stored items, and the main-text extraction of a large page.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include "store/connection.h"
#include "summarizer/backfill.h"
#include "summarizer/main_text.h"
#include "summarizer/summary.h"
#include "synthetic_article.h"

namespace {

using bench::article_text;

const vorna::summarizer::SummaryOptions OPTIONS{8, 5, 1800};

void BM_Summarize(benchmark::State& state)
{
    // A fixed seed makes every run summarise the same text, so results compare across runs.
    const std::string text = article_text(7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vorna::summarizer::summarize("Loader campaign hits regional banks", text, OPTIONS));
    }
    // Reports throughput as the text's size times the iterations, so the figure is bytes of
    // article per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Summarize)->Unit(benchmark::kMicrosecond);

/// A store file with the schema in a fresh temporary folder, removed at the end.
class BenchStore {
public:
    // A random number in the folder name keeps two runs at the same time from sharing one store
    // file.
    BenchStore()
        : m_dir(std::filesystem::temp_directory_path() / ("vorna-bench-" + std::to_string(std::random_device{}())))
    {
        std::filesystem::create_directories(m_dir);
        auto connection = vorna::store::open_store_with_schema((m_dir / "ti.db").string());
        if (!connection) {
            throw std::runtime_error(connection.error().message);
        }
        // The connection sits in an optional so it can be built only after opening succeeds, and
        // closed on its own in the destructor.
        m_connection.emplace(std::move(*connection));
    }
    BenchStore(const BenchStore&) = delete;
    BenchStore& operator=(const BenchStore&) = delete;
    ~BenchStore()
    {
        // The store is closed before its folder is removed, so the database file is no longer open
        // when it is deleted.
        m_connection.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    vorna::store::StoreConnection& connection() { return *m_connection; }

private:
    std::filesystem::path m_dir;
    std::optional<vorna::store::StoreConnection> m_connection;
};

void BM_SummarizeBatch(benchmark::State& state)
{
    BenchStore store;
    {
        // All 1000 inserts share one transaction, so the setup does not commit once per row.
        SQLite::Transaction transaction(store.connection().db());
        SQLite::Statement insert(store.connection().db(),
                                 "INSERT INTO items(source, source_url, item_url, title, content) "
                                 "VALUES ('bench', 'https://feed.example/', ?1, 'Loader campaign', ?2)");
        for (int i = 0; i < 1000; ++i) {
            insert.bind(1, "https://news.example/" + std::to_string(i));
            // Seed `i` gives each item its own text.
            insert.bind(2, article_text(static_cast<unsigned>(i)));
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Clearing every summary outside the timed part lets each iteration start from the same
        // state before the back-fill of 1000.
        store.connection().db().exec("UPDATE items SET summary = NULL");
        state.ResumeTiming();
        auto written = vorna::summarizer::backfill_summaries(store.connection(), OPTIONS, 1000);
        // A run that errs or writes any count other than 1000 is reported as skipped rather than
        // timed.
        if (!written || *written != 1000) {
            state.SkipWithError("back-fill failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_SummarizeBatch)->Unit(benchmark::kMillisecond);

void BM_ExtractMainText(benchmark::State& state)
{
    // The script, the navigation list of 50 links and the footer are page noise placed around the
    // article.
    std::string html = "<html><head><script>window.dataLayer = [];</script></head><body><nav><ul>";
    for (int i = 0; i < 50; ++i) {
        html += "<li><a href=\"/s/" + std::to_string(i) + "\">Section " + std::to_string(i) + "</a></li>";
    }
    html += "</ul></nav><article><h1>Loader campaign hits regional banks</h1>";
    const std::string text = article_text(11);
    std::size_t start = 0;
    // Each paragraph between blank lines becomes one `<p>`; the last piece has no blank line after
    // it, so `find` gives npos and `substr` takes the rest of the text.
    while (start < text.size()) {
        const std::size_t end = text.find("\n\n", start);
        html += "<p>" + text.substr(start, end == std::string::npos ? std::string::npos : end - start) + "</p>\n";
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    html += "</article><footer><div>Copyright</div></footer></body></html>";
    for (auto _ : state) {
        benchmark::DoNotOptimize(vorna::summarizer::extract_main_text(html));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_ExtractMainText)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
