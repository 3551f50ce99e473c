#pragma once

#include <optional>
#include <string_view>

#include "platform/time.h"

namespace vorna {

/// Parses an RFC 2822 (or RFC 822) date-time such as "Tue, 05 Mar 2024 10:20:30 +0100":
/// optional weekday and comma, one- or two-digit day, English month name (short or full, any
/// case), four- or two-digit year (00-49 read as 20xx, 50-99 as 19xx), time with optional
/// seconds, and a zone: a numeric offset ("+0100", also "+01:00") or GMT, UT, UTC, Z,
/// EST/EDT, CST/CDT, MST/MDT, PST/PDT or a military letter (read as UTC); a trailing
/// comment in parentheses is allowed. Nothing when it does not parse (a missing zone included).
std::optional<Instant> parse_rfc2822(std::string_view text);

/// Parses an RFC 2822 date without a time of day ("Tue, 10 Jun 2003", the weekday optional,
/// years read as `parse_rfc2822` reads them) as midnight UTC of that day. Nothing when it
/// does not parse, and for anything after the year.
std::optional<Instant> parse_rfc2822_day(std::string_view text);

/// Parses the C library's asctime form ("Tue Jun 10 04:00:00 2003", the day also padded with
/// a blank: "Jun  3"), which names no zone, as UTC. Nothing when it does not parse.
std::optional<Instant> parse_asctime(std::string_view text);

/// Parses "YYYY-MM-DD HH:MM:SS" and a numeric offset "+HHMM" (or "+HH:MM") after one blank,
/// exactly so. Nothing when it does not parse.
std::optional<Instant> parse_spaced_date_time(std::string_view text);

} // namespace vorna
