// The per-article pipeline of a feed task on a page of realistic size (about 80 KiB: head
// with scripts and styles, navigation, a 1500-word article, related links, footer):
// article-text extraction with the main-text fallback, and the research-host path with the
// lead and summary-section passes. Reports articles per second (items_per_second).
//
// The RealPages benchmarks run over the real-size fixture pages (tests/fixtures/collect/pages,
// 100-300 KB each); one iteration handles every page once, and ms_per_page is the mean time
// of one page: the stored text of a feed run, the main text of the one-article run, and the
// parse alone.

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "collect/feed_task.h"
#include "collect/lead_text.h"
#include "collect/page_meta.h"
#include "real_pages.h"
#include "summarizer/main_text.h"
#include "web/html.h"

namespace {

constexpr std::string_view SENTENCE =
    "The operators staged their tools on 203.0.113.7 and moved laterally with stolen credentials, "
    "while defenders found the hash 44d88612fea8a8f36de82e1278abb02f on several hosts. ";

std::string realistic_page()
{
    std::string page = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>Loader campaign hits banks</title>"
                       "<meta property=\"og:title\" content=\"Loader campaign hits banks\">"
                       "<meta name=\"author\" content=\"Ann Lee\">"
                       "<meta property=\"article:published_time\" content=\"2025-02-03T10:00:00+02:00\">";
    for (int i = 0; i < 20; ++i) {
        page += fmt::format("<script>window.dataLayer=window.dataLayer||[];function f{0}(){{return {0};}}"
                            "var cfg{0}={{a:{0},b:'{1}'}};</script>",
                            i, std::string(1500, 'x'));
        page += fmt::format("<style>.c{0}{{color:#{0:03};margin:0 auto}}.d{0} p{{padding:{0}px}}</style>", i);
    }
    page += "</head><body><header><nav><ul>";
    for (int i = 0; i < 60; ++i) {
        page += fmt::format("<li><a href=\"/section/{0}\">Section {0}</a></li>", i);
    }
    page += "</ul></nav></header><main><article><h1>Loader campaign hits banks</h1>";
    for (int p = 0; p < 40; ++p) {
        if (p % 8 == 0) {
            page += fmt::format("<h2>Part {}</h2>", p / 8 + 1);
        }
        page += "<p>";
        for (int s = 0; s < 3; ++s) {
            page += SENTENCE;
        }
        page += "</p>";
    }
    page += "</article><aside><ul>";
    for (int i = 0; i < 40; ++i) {
        page += fmt::format("<li><a href=\"/post/{0}\">Related story number {0} about another breach</a></li>", i);
    }
    page += "</ul></aside></main><footer><p>Copyright 2025 Bench News. All rights reserved.</p></footer>";
    page += std::string(20000, ' ') + "</body></html>";
    return page;
}

vorna::collect::GetFunction not_found()
{
    return [](const std::string&) -> vorna::Result<vorna::http::Response> {
        vorna::http::Response response;
        response.status = 404;
        return response;
    };
}

void BM_ArticlePipeline(benchmark::State& state)
{
    const std::string page = realistic_page();
    const auto get = not_found();
    for (auto _ : state) {
        auto text = vorna::collect::pick_article_text_with("https://news.example/2025/02/loader/", page, get, false);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["page_kib"] = static_cast<double>(page.size()) / 1024.0;
}
BENCHMARK(BM_ArticlePipeline)->Unit(benchmark::kMillisecond);

void BM_ResearchHostPipeline(benchmark::State& state)
{
    const std::string page = realistic_page();
    const auto get = not_found();
    for (auto _ : state) {
        auto text = vorna::collect::pick_article_text_with("https://unit42.paloaltonetworks.com/loader/", page, get, true);
        auto lead = vorna::collect::extract_lead_text(page);
        auto meta = vorna::collect::extract_page_meta(page);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(lead);
        benchmark::DoNotOptimize(meta);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResearchHostPipeline)->Unit(benchmark::kMillisecond);

/// Runs `extract` over every fixture page per iteration and reports the mean time per page.
template <typename Extract>
void over_real_pages(benchmark::State& state, Extract&& extract)
{
    const auto& pages = bench_pages::real_pages();
    for (auto _ : state) {
        for (const auto& page : pages) {
            auto result = extract(page);
            benchmark::DoNotOptimize(result);
        }
    }
    const auto handled = static_cast<std::int64_t>(state.iterations() * pages.size());
    state.SetItemsProcessed(handled);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_pages::total_bytes(pages)));
    state.counters["ms_per_page"] =
        benchmark::Counter(static_cast<double>(handled) / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["page_kib"] = static_cast<double>(bench_pages::total_bytes(pages)) / 1024.0 / static_cast<double>(pages.size());
}

void BM_RealPagesStoredText(benchmark::State& state)
{
    const auto get = not_found();
    over_real_pages(state, [&get](const bench_pages::Page& page) {
        return vorna::collect::pick_article_text_with(page.link, page.html, get, true);
    });
}
BENCHMARK(BM_RealPagesStoredText)->Unit(benchmark::kMillisecond);

// What a feed task keeps of each page: the text and what its indicators are read from.
void BM_RealPagesPickedArticle(benchmark::State& state)
{
    const auto get = not_found();
    over_real_pages(state, [&get](const bench_pages::Page& page) {
        return vorna::collect::pick_article_with(page.link, page.html, get, true);
    });
}
BENCHMARK(BM_RealPagesPickedArticle)->Unit(benchmark::kMillisecond);

void BM_RealPagesMainText(benchmark::State& state)
{
    over_real_pages(state, [](const bench_pages::Page& page) { return vorna::summarizer::extract_main_text(page.html); });
}
BENCHMARK(BM_RealPagesMainText)->Unit(benchmark::kMillisecond);

void BM_RealPagesParse(benchmark::State& state)
{
    over_real_pages(state, [](const bench_pages::Page& page) { return vorna::html::Document::parse(page.html); });
}
BENCHMARK(BM_RealPagesParse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
