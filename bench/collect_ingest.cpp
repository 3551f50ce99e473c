// A whole feed run in process: 50 RSS feeds of 20 articles each served by a loopback
// server, collected with 8 permits into a fresh store (extraction, indicators, storage and
// tagging included). Pages are sent uncompressed: small generated pages of about 20 KiB, or
// the real-size fixture pages of tests/fixtures/collect/pages (100-300 KiB, taken in turn).
// A third run stores 50 large reports (one a feed, 1 to 8 MiB, about 1.6 M indicator rows in
// all) with 1, 4, 8 and 16 tasks, where the store's writes set the pace.
// Reports the wall time of the run, the CPU time of the process during it (cpu_s) and the
// process's peak resident memory (peak_rss_mib); the peak is the process's, so a figure is
// the run's own only when the run is the only one of its process (--benchmark_filter).

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>

#include "app/feed_run_report.h"
#include "real_pages.h"
#include "web/http_client.h"

namespace {

constexpr int FEEDS = 50;
constexpr int ARTICLES = 20;
constexpr std::size_t PERMITS = 8;

std::string article_page(int feed, int article)
{
    std::string page = fmt::format("<html><head><title>Story {0}-{1}</title><script>{2}</script></head><body>"
                                   "<nav><ul><li><a href=\"/\">Home</a></li></ul></nav><article>",
                                   feed, article, std::string(8000, 'x'));
    for (int p = 0; p < 30; ++p) {
        page += fmt::format("<p>Paragraph {0} of story {1}-{2}: the operators used 198.51.100.{3} and the loader "
                            "dropped a file with the hash {4:032x}; CVE-2024-{5:04} was exploited first. "
                            "Defenders should patch, hunt and rotate credentials.</p>",
                            p, feed, article, (feed + article + p) % 250 + 1, feed * 1000 + article, 1000 + article);
    }
    return page + "</article><footer><p>Copyright</p></footer></body></html>";
}

/// A report of 1 to 8 MiB whose article names an address and a hash in each paragraph.
std::string large_report(int feed, int)
{
    const std::size_t bytes = (std::size_t{1} + static_cast<std::size_t>(feed * 5) % 8) << 20;
    std::string page =
        fmt::format("<html><head><title>Report {0}</title></head><body><article><h1>Report {0}</h1>", feed);
    for (int p = 0; page.size() < bytes; ++p) {
        page += fmt::format("<p>Stage {1} of campaign {0} reached 10.{2}.{3}.{4} and dropped a file with the hash "
                            "{5:064x}, which the operators renamed and signed before moving on.</p>",
                            feed, p, feed % 250, (p / 250) % 250, 1 + p % 250, feed * 10000019ULL + p);
    }
    return page + "</article></body></html>";
}

/// Silences standard output for a scope (the run's progress lines).
class QuietStdout {
public:
    QuietStdout() : m_saved(::dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int m_saved;
};

/// The body of article `article` of feed `feed`.
using PageSource = std::string (*)(int feed, int article);

std::string real_page(int feed, int article)
{
    const auto& pages = bench_pages::real_pages();
    return pages[static_cast<std::size_t>(feed * ARTICLES + article) % pages.size()].html;
}

double process_cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void run_ingest(benchmark::State& state, PageSource page_source, int articles = ARTICLES, std::size_t permits = PERMITS)
{
    httplib::Server server;
    // Without it the server's separate header and body writes meet the client's delayed
    // acknowledgements, and every response waits about 40 ms.
    server.set_tcp_nodelay(true);
    // Every kept-alive client connection holds one server thread; enough of them for all.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    std::string base;
    server.Get(R"(/feed/(\d+)\.xml)", [&base, articles](const httplib::Request& request, httplib::Response& response) {
        const int feed = std::stoi(request.matches[1]);
        std::string body = fmt::format("<rss version=\"2.0\"><channel><title>Feed {}</title>", feed);
        for (int a = 0; a < articles; ++a) {
            body += fmt::format("<item><title>Story {0}-{1}</title><link>{2}/a/{0}/{1}.html</link>"
                                "<pubDate>Tue, 05 Mar 2024 10:00:00 +0000</pubDate></item>",
                                feed, a, base);
        }
        response.set_content(body + "</channel></rss>", "application/rss+xml");
    });
    server.Get(R"(/a/(\d+)/(\d+)\.html)", [page_source](const httplib::Request& request, httplib::Response& response) {
        // A content type the server does not compress: its Brotli encoder would cost far more
        // than the run under measurement.
        response.set_content(page_source(std::stoi(request.matches[1]), std::stoi(request.matches[2])),
                             "application/octet-stream");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    base = fmt::format("http://127.0.0.1:{}", port);
    std::thread listener([&server] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::yield();
    }
    std::vector<std::string> feeds;
    for (int f = 0; f < FEEDS; ++f) {
        feeds.push_back(fmt::format("{}/feed/{}.xml", base, f));
    }
    vorna::http::ClientOptions options;
    options.user_agent = "vorna-ti-bench";
    auto client = vorna::http::Client::create(options);
    if (!client) {
        state.SkipWithError(client.error().message.c_str());
    }

    int run = 0;
    double cpu_seconds = 0;
    for (auto _ : state) {
        const double cpu_before = process_cpu_seconds();
        const auto folder = std::filesystem::temp_directory_path() / fmt::format("vorna-bench-ingest-{}-{}", ::getpid(), run++);
        std::filesystem::create_directories(folder);
        vorna::Status status;
        {
            const QuietStdout quiet;
            status = vorna::app::run_ingest_all((folder / "ti.db").string(), feeds, permits, *client, {});
        }
        cpu_seconds += process_cpu_seconds() - cpu_before;
        std::filesystem::remove_all(folder);
        if (!status) {
            state.SkipWithError(status.error().message.c_str());
            break;
        }
    }
    server.stop();
    listener.join();

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["articles"] = FEEDS * articles;
    state.counters["cpu_s"] = cpu_seconds / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * FEEDS * articles);
}

void BM_IngestFiftyFeeds(benchmark::State& state) { run_ingest(state, article_page); }
BENCHMARK(BM_IngestFiftyFeeds)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_IngestFiftyFeedsRealPages(benchmark::State& state) { run_ingest(state, real_page); }
BENCHMARK(BM_IngestFiftyFeedsRealPages)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

/// The argument is the number of tasks.
void BM_IngestFiftyLargeReports(benchmark::State& state)
{
    run_ingest(state, large_report, 1, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_IngestFiftyLargeReports)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
