// The indicator scan over an article's stored text.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "ioc_scan/article_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)vorna::ioc_scan::scan_article_iocs(fuzz_text(data, size));
    return 0;
}
