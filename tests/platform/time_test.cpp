/*
 * Tests RFC 3339 handling. format_rfc3339 writes UTC with a +00:00 offset and trims the fraction
 * to whole groups of three digits. parse_rfc3339 accepts either case of T and Z, a space separator
 * and ±hh:mm offsets. It refuses impossible dates, a missing or colonless offset, more than nine
 * fraction digits and instants outside the range it holds.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

#include "support/instant_check.h"

namespace vorna {
namespace {

TEST(Rfc3339, WritesUtcWithTheShortestFraction)
{
    const auto base = *parse_rfc3339("2024-05-01T10:20:30Z");
    struct Case {
        std::chrono::nanoseconds extra;
        const char* expected;
    };
    // Fractions come in groups of three digits: 120 ms gives .120, not .12, and 1 ns needs all
    // nine digits.
    const Case cases[] = {
        {std::chrono::nanoseconds(0), "2024-05-01T10:20:30+00:00"},
        {std::chrono::milliseconds(120), "2024-05-01T10:20:30.120+00:00"},
        {std::chrono::microseconds(123456), "2024-05-01T10:20:30.123456+00:00"},
        {std::chrono::nanoseconds(1), "2024-05-01T10:20:30.000000001+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_rfc3339(base + c.extra), c.expected);
    }
}

TEST(Rfc3339, ParsesOffsetsAndRejectsGarbage)
{
    struct Case {
        const char* text;
        const char* expected; // nullptr: does not parse
    };
    // Offsets are subtracted to reach UTC: 10:20:30+02:00 becomes 08:20:30 and 10:20:30-05:30
    // becomes 15:50:30.
    const Case cases[] = {
        {"2024-03-05T10:20:30.123+02:00", "2024-03-05T08:20:30.123+00:00"},
        {"2024-03-05t10:20:30z", "2024-03-05T10:20:30+00:00"},
        {"2024-03-05 10:20:30-05:30", "2024-03-05T15:50:30+00:00"},
        {"2024-03-05T10:20:30.123456789Z", "2024-03-05T10:20:30.123456789+00:00"},
        {"2024-02-30T10:20:30Z", nullptr},
        {"2024-03-05T10:20:30", nullptr},
        {"2024-03-05T10:20:30+0200", nullptr},
        {"2024-03-05T10:20:30.1234567891Z", nullptr},
        {"garbage", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::expect_instant(parse_rfc3339(c.text), c.expected);
    }
}

TEST(Rfc3339, RefusesDatesAnInstantCannotHold)
{
    struct Case {
        const char* text;
        const char* expected; // nullptr: refused
    };
    // The accepted range matches a signed 64-bit count of nanoseconds from 1970: its largest value
    // is 2262-04-11T23:47:16.854775807, and its smallest lies inside 1677-09-21T00:12:43, so that
    // whole second is refused and 00:12:44 is the first accepted.
    const Case cases[] = {
        {"0001-01-01T00:00:00Z", nullptr},
        {"1600-06-15T12:00:00Z", nullptr},
        {"2300-01-01T00:00:00Z", nullptr},
        {"9999-12-31T23:59:59-05:00", nullptr},
        {"9999-12-31T23:59:59.999999999Z", nullptr},
        // The edges: the first and last whole seconds whose every fraction fits.
        {"1677-09-21T00:12:43Z", nullptr},
        {"1677-09-21T00:12:44Z", "1677-09-21T00:12:44+00:00"},
        {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807+00:00"},
        {"2262-04-11T23:47:16.854775808Z", nullptr},
        {"2262-04-11T23:47:17Z", nullptr},
        // The offset alone carries the instant across an edge.
        {"2262-04-11T23:47:16-00:01", nullptr},
        {"2262-04-12T00:30:00+01:00", "2262-04-11T23:30:00+00:00"},
        {"1677-09-20T23:59:59-01:00", "1677-09-21T00:59:59+00:00"},
        {"1677-09-21T00:12:44+00:01", nullptr},
    };
    // The offset is applied before the range check: 2262-04-11T23:47:16-00:01 is 23:48:16 UTC,
    // past the end, while 1677-09-20T23:59:59-01:00 is 00:59:59 on the 21st, inside the range.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::expect_instant(parse_rfc3339(c.text), c.expected);
    }
}

} // namespace
} // namespace vorna
