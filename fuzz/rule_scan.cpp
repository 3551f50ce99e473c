// The indicator scans of rule texts and stored articles beyond the article scan: rule mining
// and the CVE and family tagging.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "indicators/rules.h"
#include "indicators/tagging.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz_text(data, size);
    (void)vorna::indicators::scan_rule_text_for_iocs(text);
    (void)vorna::indicators::find_item_tags(text);
    return 0;
}
