// The indicator scan over an article's stored text, which searches only the lines that may
// hold a value, and the scan that reuses the lines of a text scanned before: both must give
// what the patterns find in the whole text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "ioc_scan/article_scan.h"
#include "ioc_scan/indicator_pattern.h"

namespace {

std::vector<vorna::ioc_scan::ArticleHit> whole_text_hits(std::string_view text)
{
    static const auto patterns = [] {
        std::vector<std::unique_ptr<vorna::ioc_scan::IndicatorPattern>> out;
        out.reserve(vorna::ioc_scan::ARTICLE_IOC_PATTERNS.size());
        for (const auto& entry : vorna::ioc_scan::ARTICLE_IOC_PATTERNS) {
            out.push_back(std::make_unique<vorna::ioc_scan::IndicatorPattern>(entry.pattern));
        }
        return out;
    }();
    std::vector<vorna::ioc_scan::ArticleHit> hits;
    for (std::size_t index = 0; index < patterns.size(); ++index) {
        for (const auto value : patterns[index]->find_all(text)) {
            hits.push_back({vorna::ioc_scan::ARTICLE_IOC_PATTERNS[index].type, std::string(value)});
        }
    }
    return hits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz_text(data, size);
    const auto hits = whole_text_hits(text);
    if (vorna::ioc_scan::scan_article_iocs(text) != hits) {
        std::abort();
    }
    // The first half is the text scanned first; the whole input is the text scanned after it.
    const auto half = text.substr(0, text.size() / 2);
    const vorna::ioc_scan::ScannedText first{std::string(half)};
    if (first.hits() != whole_text_hits(half) || first.scan(text) != hits) {
        std::abort();
    }
    return 0;
}
