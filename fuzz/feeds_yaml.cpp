// feeds.yaml, as ingest and auto-export read it.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "store/config_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)vorna::store::parse_feeds(fuzz_text(data, size));
    return 0;
}
