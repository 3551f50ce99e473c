// The indicator scan over an article's stored text, and the scan that reuses the lines of a
// text scanned before: both must give the same hits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "ioc_scan/article_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz_text(data, size);
    const auto hits = vorna::ioc_scan::scan_article_iocs(text);
    // The first half (to a line feed, where there is one) is the text scanned first; the
    // whole input is the text scanned after it.
    const auto half = text.substr(0, text.size() / 2);
    const vorna::ioc_scan::ScannedText first{std::string(half)};
    if (first.hits() != vorna::ioc_scan::scan_article_iocs(half) || first.scan(text) != hits) {
        std::abort();
    }
    return 0;
}
