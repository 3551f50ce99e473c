// The bodies of X API answers: recent search, user timeline and user lookup.
#include <cstddef>
#include <cstdint>

#include "collect/twitter_replies.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto body = fuzz_text(data, size);
    (void)vorna::collect::parse_search_reply(body);
    (void)vorna::collect::parse_timeline_reply(body);
    (void)vorna::collect::parse_user_lookup_reply(body);
    return 0;
}
