// Indicator lines as analysts write them: the list reader, and refang and classify on each
// line alone.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "indicators/ioc_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz_text(data, size);
    (void)vorna::indicators::parse_ioc_list(text);
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        (void)vorna::indicators::classify_ioc_value(vorna::indicators::refang_value(line));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return 0;
}
