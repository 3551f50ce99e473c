// The body of a VirusTotal reply.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "indicators/virus_total.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)vorna::indicators::parse_virus_total_reply(fuzz_text(data, size));
    return 0;
}
