// The scan of a TAXII request's head for framings that readers of HTTP take apart differently.
// The bytes reach it in the pieces the server's reads happen to give, so its verdict must not
// depend on them: the input is read whole and again in pieces whose sizes come from its own
// first byte, and the two verdicts must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/head_framing.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view head = fuzz_text(data + 1, size - 1);

    vorna::exchange::HeadFraming whole;
    whole.take(head);

    vorna::exchange::HeadFraming pieces;
    for (std::size_t at = 0; at < head.size(); at += piece) {
        pieces.take(head.substr(at, std::min(piece, head.size() - at)));
    }
    if (whole.misframed() != pieces.misframed()) {
        std::abort();
    }
    return 0;
}
