// What an article page says of itself, and the stored form of its date.
#include <cstddef>
#include <cstdint>

#include "collect/page_meta.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto meta = vorna::collect::extract_page_meta(fuzz_text(data, size));
    if (meta.published) {
        (void)vorna::format_rfc3339(*meta.published);
    }
    return 0;
}
