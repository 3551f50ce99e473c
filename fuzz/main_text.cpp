// The main text of a page without a usable article container.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "summarizer/main_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)vorna::summarizer::extract_main_text(fuzz_text(data, size));
    return 0;
}
