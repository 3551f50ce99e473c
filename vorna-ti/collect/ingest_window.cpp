/*
 * Builds the previous UTC day as a window, formats its instants, and picks the date an entry is
 * judged by.
 */
#include "collect/ingest_window.h"

#include <chrono>

#include <date/date.h>

namespace vorna::collect {

IngestWindow utc_yesterday_window(Instant now)
{
    const Instant end = date::floor<date::days>(now);
    return IngestWindow{end - std::chrono::seconds(86400), end};
}

std::string format_window_instant(Instant instant)
{
    return date::format("%Y-%m-%d %H:%M:%S UTC", std::chrono::floor<std::chrono::seconds>(instant));
}

std::optional<Instant> entry_date(const FeedEntry& entry)
{
    // A published time wins even over a later updated time.
    if (entry.published) {
        return entry.published;
    }
    return entry.updated;
}

} // namespace vorna::collect
