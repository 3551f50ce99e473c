#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

/// A UTC instant at nanosecond precision.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

/// RFC 3339 text in UTC with the offset "+00:00" and a fraction of a second only when it is
/// not zero (3, 6 or 9 digits, as many as needed), e.g. "2024-05-01T10:20:30+00:00".
std::string format_rfc3339(Instant instant);

/// Parses RFC 3339 text with any offset or "Z" and an optional fraction (up to 9 digits);
/// a lower-case "t"/"z" and a blank separator are accepted. Nothing when it does not parse.
std::optional<Instant> parse_rfc3339(std::string_view text);

/// A calendar date and time of day as written in a text, with the offset of its zone.
struct CivilTime {
    int year = 1970;
    unsigned month = 1;
    unsigned day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;           ///< 60 (a leap second) folds into the next minute
    long long nanos = 0;      ///< the fraction of the second, 0 to 999999999
    int offset_minutes = 0;   ///< the zone's offset east of UTC
};

/// The instant that `civil` names. Nothing when the date is not a calendar date or the
/// instant lies outside what an `Instant` holds (from 1677-09-21 to 2262-04-11), so that
/// no reader wraps a far date into a wrong one. The caller checks the time-of-day ranges.
std::optional<Instant> instant_from_civil(const CivilTime& civil);

/// SQLite's own form of an instant: "YYYY-MM-DD HH:MM:SS" in UTC.
std::string format_sqlite_time(Instant instant);

/// Whole days from 0000-01-01, the earliest date SQLite's date functions compute, to the UTC
/// day of `instant`.
std::int64_t days_since_year_zero(Instant instant);

/// The clock seam: the current UTC time. Tests replace it through `set_clock_for_tests`.
Instant now_utc();

/// The sleep seam: waits for `duration`. Tests replace it through `set_sleeper_for_tests`.
void sleep_for(std::chrono::nanoseconds duration);

/// Replaces the clock for the whole process (tests only); an empty function restores it.
void set_clock_for_tests(std::function<Instant()> clock);

/// Replaces the sleeper for the whole process (tests only); an empty function restores it.
void set_sleeper_for_tests(std::function<void(std::chrono::nanoseconds)> sleeper);

} // namespace vorna
