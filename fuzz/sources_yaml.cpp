// sources.yaml and the start-up map built from it.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "store/config_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto sources = vorna::store::parse_sources(fuzz_text(data, size));
    if (sources) {
        (void)vorna::store::build_source_meta_map(*sources);
    }
    return 0;
}
