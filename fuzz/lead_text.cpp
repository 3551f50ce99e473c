// The lead of a research page and the script test that decides whether it is needed.
#include <cstddef>
#include <cstdint>

#include "collect/lead_text.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto page = fuzz_text(data, size);
    (void)vorna::collect::looks_like_script(page);
    (void)vorna::collect::extract_lead_text(page);
    return 0;
}
