#pragma once

#include <chrono>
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

/// SQLite's own form of an instant: "YYYY-MM-DD HH:MM:SS" in UTC.
std::string format_sqlite_time(Instant instant);

/// The clock seam: the current UTC time. Tests replace it through `set_clock_for_tests`.
Instant now_utc();

/// The sleep seam: waits for `duration`. Tests replace it through `set_sleeper_for_tests`.
void sleep_for(std::chrono::nanoseconds duration);

/// Replaces the clock for the whole process (tests only); an empty function restores it.
void set_clock_for_tests(std::function<Instant()> clock);

/// Replaces the sleeper for the whole process (tests only); an empty function restores it.
void set_sleeper_for_tests(std::function<void(std::chrono::nanoseconds)> sleeper);

} // namespace vorna
