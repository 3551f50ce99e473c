// Indicator scans of stored text, 20 KB at a time: the article scan, rule mining and the CVE
// and family tagging, each over English text and over Chinese text whose indicators stand
// against the words around them. Reports bytes per second.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "indicators/rules.h"
#include "indicators/tagging.h"
#include "ioc_scan/article_scan.h"

namespace {

// Whole paragraphs are appended until this size is reached, so the text ends up to one paragraph
// over it.
constexpr std::size_t TEXT_BYTES = 20 * 1024;

/// One paragraph of the kind of text the scans meet.
enum class Script { Latin, Han };

std::string scan_text(Script script)
{
    std::string text;
    for (unsigned paragraph = 0; text.size() < TEXT_BYTES; ++paragraph) {
        if (script == Script::Latin) {
            // The width specifiers pad the values to 32 and 64 hex digits. The literal is split
            // after each \x escape because an escape takes every hex digit that follows, so "caf"
            // would otherwise be absorbed.
            text += fmt::format(
                "The operators staged their loader on 203.0.{0}.{1} and http://cdn{0}.example.net/gate.php, then "
                "rotated to evil{1}.example.org after the takedown. The dropper has MD5 {2:032x}; its config "
                "SHA-256 is {3:064x}. Mail came from ops{0}@mail.example and exploited CVE-2024-{4} against "
                "\xE2\x80\x9C"
                "caf\xC3\xA9"
                "\xE2\x80\x9D kiosks running SmokeLoader.\n\n",
                paragraph % 256, (paragraph * 7) % 256, paragraph * 104729ULL, paragraph * 1299709ULL,
                1000 + paragraph);
        } else {
            // There are no spaces between the indicators and the characters around them, so the
            // scans must find where each value ends.
            text +=
                fmt::format("攻击者从203.0.{0}.{1}下载第二阶段载荷，并访问http://cdn{0}.example.net/gate.php下载模块。"
                            "样本的MD5为{2:032x}，配置的SHA-256为{3:064x}。邮件来自ops{0}@mail.example，"
                            "利用漏洞CVE-2024-{4}攻击金融机构的终端，随后部署SmokeLoader。\n\n",
                            paragraph % 256, (paragraph * 7) % 256, paragraph * 104729ULL, paragraph * 1299709ULL,
                            1000 + paragraph);
        }
    }
    return text;
}

template <typename Scan>
void run_scan(benchmark::State& state, Scan scan)
{
    // Argument 0 selects Latin text and any other value selects Han; the text is built outside the
    // timed loop.
    const std::string text = scan_text(state.range(0) == 0 ? Script::Latin : Script::Han);
    std::size_t found = 0;
    for (auto _ : state) {
        // The count from the last pass is reported; the text is the same every pass.
        found = scan(text);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["found"] = static_cast<double>(found);
}

void BM_ArticleScan(benchmark::State& state)
{
    run_scan(state, [](const std::string& text) { return vorna::ioc_scan::scan_article_iocs(text).size(); });
}
// ArgName labels the runs han:0 and han:1.
BENCHMARK(BM_ArticleScan)->ArgName("han")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RuleScan(benchmark::State& state)
{
    run_scan(state, [](const std::string& text) { return vorna::indicators::scan_rule_text_for_iocs(text).size(); });
}
BENCHMARK(BM_RuleScan)->ArgName("han")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ItemTags(benchmark::State& state)
{
    run_scan(state, [](const std::string& text) {
        // Found counts CVE tags and family tags together.
        const auto tags = vorna::indicators::find_item_tags(text);
        return tags.cves.size() + tags.families.size();
    });
}
BENCHMARK(BM_ItemTags)->ArgName("han")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
