// The first summary of a process (what every `summarize-one` pays) and a warm one, for the
// general path and for each publisher cleaner. The first summary is measured in a fresh child
// process of this program, which times one summary and reports the microseconds.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "summarizer/summarize_one.h"
#include "synthetic_article.h"

namespace {

using bench::article_text;

constexpr std::string_view CHILD_FLAG = "--one-summary";
const vorna::summarizer::SummaryOptions OPTIONS{8, 5, 1800};

/// One URL per cleaner the summariser chooses by host, and one for the general path.
constexpr std::array<std::string_view, 8> URLS = {
    "https://news.example.org/2024/loader-campaign",
    "https://therecord.media/loader-campaign",
    "https://securelist.com/loader-campaign/",
    "https://www.fortinet.com/blog/threat-research/loader-campaign",
    "https://googleprojectzero.blogspot.com/2024/loader-campaign.html",
    "https://socprime.com/blog/loader-campaign/",
    "https://www.cisa.gov/news-events/cybersecurity-advisories/aa24-001a",
    "https://unit42.paloaltonetworks.com/loader-campaign/",
};

double one_summary_micros(std::string_view url)
{
    const std::string text = article_text(7);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(vorna::summarizer::summarize_item("Loader campaign hits regional banks", url, text, OPTIONS));
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void BM_FirstSummary(benchmark::State& state)
{
    // popen runs a shell, so the program is named by its resolved path.
    const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " " +
                                std::string(CHILD_FLAG) + " " + std::to_string(state.range(0));
    for (auto _ : state) {
        FILE* child = popen(command.c_str(), "r");
        if (child == nullptr) {
            state.SkipWithError("cannot start the child process");
            break;
        }
        double micros = -1;
        if (std::fscanf(child, "%lf", &micros) != 1) {
            micros = -1;
        }
        if (pclose(child) != 0 || micros < 0) {
            state.SkipWithError("the child process failed");
            break;
        }
        state.SetIterationTime(micros / 1e6);
    }
    state.SetLabel(std::string(URLS[static_cast<std::size_t>(state.range(0))]));
}
BENCHMARK(BM_FirstSummary)->DenseRange(0, URLS.size() - 1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_WarmSummary(benchmark::State& state)
{
    const std::string text = article_text(7);
    const std::string_view url = URLS[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            vorna::summarizer::summarize_item("Loader campaign hits regional banks", url, text, OPTIONS));
    }
    state.SetLabel(std::string(url));
}
BENCHMARK(BM_WarmSummary)->DenseRange(0, URLS.size() - 1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && argv[1] == CHILD_FLAG) {
        const auto index = static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10));
        if (index >= URLS.size()) {
            return 2;
        }
        std::printf("%.1f\n", one_summary_micros(URLS[index]));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
