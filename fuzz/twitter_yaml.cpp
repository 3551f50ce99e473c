// twitter.yaml and the search queries made from it.
#include <cstddef>
#include <cstdint>

#include "collect/twitter_settings.h"
#include "fuzz/fuzz_input.h"

// Builds the search queries only when the text parses, using the parsed language or "en" when none
// is set, so the query builder also sees what the parser accepts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto settings = vorna::collect::parse_twitter_settings(fuzz_text(data, size));
    if (settings) {
        (void)vorna::collect::build_tweet_queries(*settings, settings->lang.value_or("en"));
    }
    return 0;
}
