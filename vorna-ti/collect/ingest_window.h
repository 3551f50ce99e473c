#pragma once

#include <optional>
#include <string>

#include "platform/time.h"
#include "web/feed_entry.h"

namespace vorna::collect {

/// A half-open UTC interval: `start` included, `end` excluded.
struct IngestWindow {
    Instant start;
    Instant end;

    /// True when `instant` lies in [start, end).
    [[nodiscard]] bool contains(Instant instant) const { return instant >= start && instant < end; }
};

/// The whole previous UTC calendar day of `now`: from 00:00:00 UTC yesterday to 00:00:00
/// UTC today, whatever the time of day.
IngestWindow utc_yesterday_window(Instant now);

/// An instant as "YYYY-MM-DD HH:MM:SS UTC".
std::string format_window_instant(Instant instant);

/// The date that the window judges: the entry's published time, else its updated time.
std::optional<Instant> entry_date(const FeedEntry& entry);

} // namespace vorna::collect
