// The body of a URLhaus reply, decoded as the record of each endpoint.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "indicators/urlhaus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using vorna::indicators::UrlhausReplyKind;
    const auto body = fuzz_text(data, size);
    for (const auto kind : {UrlhausReplyKind::Url, UrlhausReplyKind::Host, UrlhausReplyKind::Payload}) {
        (void)vorna::indicators::decode_urlhaus_reply(kind, body);
    }
    return 0;
}
