// Feed documents as collection reads them: parse under the URL they came from (so relative
// links and xml:base are resolved), pick each entry's link, and write its dates the way the
// store does.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "web/feed_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto feed = vorna::parse_feed(fuzz_text(data, size), "http://feeds.example/news/feed.xml?x=1");
    if (!feed) {
        return 0;
    }
    for (const auto& entry : feed->entries) {
        (void)vorna::entry_link(entry);
        if (entry.published) {
            (void)vorna::format_rfc3339(*entry.published);
        }
        if (entry.updated) {
            (void)vorna::format_rfc3339(*entry.updated);
        }
    }
    return 0;
}
