// Date texts of feeds and pages: each reader, and the stored form of what it accepts.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "collect/page_meta.h"
#include "fuzz/fuzz_input.h"
#include "web/feed_parser.h"
#include "web/mail_date.h"

namespace {

void store_form(const std::optional<vorna::Instant>& instant)
{
    if (instant) {
        (void)vorna::format_rfc3339(*instant);
        (void)vorna::format_sqlite_time(*instant);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz_text(data, size);
    store_form(vorna::parse_feed_date(text));
    store_form(vorna::parse_rfc2822(text));
    store_form(vorna::parse_rfc2822_day(text));
    store_form(vorna::parse_asctime(text));
    store_form(vorna::parse_spaced_date_time(text));
    store_form(vorna::parse_rfc3339(text));
    store_form(vorna::collect::parse_page_date(text));
    return 0;
}
