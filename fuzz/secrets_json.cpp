// secrets.json, read strictly, and the text written back for what it holds.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "store/secrets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto cfg = vorna::store::parse_secret_cfg(fuzz_text(data, size));
    if (cfg) {
        (void)vorna::store::format_secret_cfg(*cfg);
    }
    return 0;
}
