// Indicator-line parsing throughput: 100 000 mixed lines (defanged and plain values of every
// kind, explicit types, comments, blanks and rejects) parsed as one text.
#include <benchmark/benchmark.h>

#include <string>

#include "indicators/ioc_lines.h"

namespace {

constexpr int LINE_COUNT = 100'000;

std::string mixed_lines()
{
    // Ten templates in turn, so each of the 100 000 lines' kinds appears 10 000 times; only the
    // blank line has no slot.
    const std::string templates[] = {
        "hxxp://evil{}[.]example[/]gate.php",
        "192.168.{}.7",
        "user{}[at]mail[.]example",
        "CVE-2024-10{}",
        "host{} dot example dot org",
        "d41d8cd98f00b204e9800998ecf8{},md5",
        "# comment {}",
        "",
        "not an indicator {}",
        "https://cdn{}.example.net/a/b?c=d",
    };
    std::string text;
    for (int i = 0; i < LINE_COUNT; ++i) {
        std::string line = templates[i % std::size(templates)];
        const auto slot = line.find("{}");
        if (slot != std::string::npos) {
            line.replace(slot, 2, std::to_string(i % 250));
        }
        text += line;
        // Every third line ends in CRLF, so both line endings are parsed.
        text += (i % 3 == 0) ? "\r\n" : "\n";
    }
    return text;
}

void BM_ParseIocList(benchmark::State& state)
{
    const std::string text = mixed_lines();
    std::size_t accepted = 0;
    for (auto _ : state) {
        const auto parsed = vorna::indicators::parse_ioc_list(text);
        accepted = parsed.size();
        benchmark::DoNotOptimize(parsed.data());
    }
    // An iteration-invariant rate multiplies LINE_COUNT by the iterations and divides by the time,
    // giving lines per second.
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(LINE_COUNT), benchmark::Counter::kIsIterationInvariantRate);
    // This holds the size of the last pass's result; the input does not change between passes.
    state.counters["accepted"] = static_cast<double>(accepted);
}
BENCHMARK(BM_ParseIocList)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
