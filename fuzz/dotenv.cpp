// The .env loader's reader. Nothing is applied to the environment.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "platform/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)vorna::dotenv::parse_dotenv(fuzz_text(data, size));
    return 0;
}
