// feeds.yaml, as start-up, ingest and auto-export read it: the bytes decoded as a feed list
// file is (UTF-8, or UTF-16 with its mark), then the record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/file_io.h"
#include "store/config_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto bytes = fuzz_text(data, size);
    (void)vorna::store::parse_feeds(bytes);
    if (auto text = vorna::decode_text_file(std::string(bytes), vorna::TextEncodings::Utf8OrMarkedUtf16)) {
        (void)vorna::store::parse_feeds(*text);
    }
    return 0;
}
