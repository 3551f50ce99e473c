#include "web/mail_date.h"

#include <gtest/gtest.h>

#include "support/instant_check.h"

namespace vorna {
namespace {

TEST(MailDateTest, ParsesRfc2822DateTimes)
{
    struct Case {
        const char* text;
        const char* utc; // nullptr: does not parse
    };
    const Case cases[] = {
        {"Tue, 05 Mar 2024 10:20:30 +0000", "2024-03-05T10:20:30+00:00"},
        {"Tue, 5 Mar 2024 10:20:30 GMT", "2024-03-05T10:20:30+00:00"},
        {"05 Mar 2024 10:20:30 -0500", "2024-03-05T15:20:30+00:00"},
        {"Tue, 05 Mar 2024 10:20 PST", "2024-03-05T18:20:00+00:00"},
        {"Tue, 05 Mar 2024 10:20:30 PDT", "2024-03-05T17:20:30+00:00"},
        {"Tue, 05 Mar 2024 10:20:30 EST", "2024-03-05T15:20:30+00:00"},
        {"Tue, 05 Mar 2024 10:20:30 EDT", "2024-03-05T14:20:30+00:00"},
        {"Tue, 05 Mar 2024 10:20:30 CST", "2024-03-05T16:20:30+00:00"},
        {"Tuesday, 05 March 2024 10:20:30 CDT", "2024-03-05T15:20:30+00:00"},
        {"Tue, 05 Mar 2024 10:20:30 MST", "2024-03-05T17:20:30+00:00"},
        {"Tue, 05 Mar 2024 10:20:30 MDT", "2024-03-05T16:20:30+00:00"},
        {"Tue, 05 Mar 2024 10:20:30 UT", "2024-03-05T10:20:30+00:00"},
        {"Tue, 05 Mar 2024 10:20:30 UTC", "2024-03-05T10:20:30+00:00"},
        {"tue, 05 mar 2024 10:20:30 z", "2024-03-05T10:20:30+00:00"},
        {"Tue, 05 Mar 2024 10:20:30 A", "2024-03-05T10:20:30+00:00"},
        {"Tue, 05 Mar 2024 10:20:30 +05:30", "2024-03-05T04:50:30+00:00"},
        {"Tue, 05 Mar 2024 10:20:30 +0000 (Coordinated Universal Time)", "2024-03-05T10:20:30+00:00"},
        {"Tue,05 Mar 2024 10:20:30 +0100", "2024-03-05T09:20:30+00:00"},
        {"  Tue, 05 Mar 2024 10:20:30 +0000\r\n", "2024-03-05T10:20:30+00:00"},
        {"Tue, 05 Mar 24 10:20:30 +0000", "2024-03-05T10:20:30+00:00"},
        {"Fri, 05 Mar 99 10:20:30 +0000", "1999-03-05T10:20:30+00:00"},
        {"Fri, 05 Mar 049 10:20:30 +0000", "1949-03-05T10:20:30+00:00"},
        {"Tue, 05 Mar 2024 9:05:00 +0000", "2024-03-05T09:05:00+00:00"},
        {"Tue, 05 Mar 2024 10:20:30.5 +0000", "2024-03-05T10:20:30.500+00:00"},
        {"Sat, 31 Dec 2016 23:59:60 +0000", "2017-01-01T00:00:00+00:00"},
        {"Mon, 01 Jan 2024 00:30:00 +0100", "2023-12-31T23:30:00+00:00"},
        {"Thu, 29 Feb 2024 12:00:00 +0000", "2024-02-29T12:00:00+00:00"},
        // The weekday is not checked against the date.
        {"Mon, 05 Mar 2024 10:20:30 +0000", "2024-03-05T10:20:30+00:00"},
        {"Tue, 05 Mar 2024 10:20:30", nullptr},
        {"Tue, 05 Mar 2024 10:20:30 CEST", nullptr},
        {"Tue, 05 Mar 2024 10:20:30 J", nullptr},
        {"Tue, 05 Mar 2024 10:20:30 +0000 trailing", nullptr},
        {"Tue, 05 Mar 2024 10:20:30 +2400", nullptr},
        {"Tue, 05 Mar 2024 10:20:30 +000", nullptr},
        {"Tue, 05 Mar 2024 10:20:30 +0000 (unclosed", nullptr},
        {"Wed, 29 Feb 2023 10:20:30 +0000", nullptr},
        {"Tue, 32 Mar 2024 10:20:30 +0000", nullptr},
        {"Tue, 05 Foo 2024 10:20:30 +0000", nullptr},
        {"Tue, 05 Mar 2024 24:00:00 +0000", nullptr},
        {"Tue, 05 Mar 2024 10:60:00 +0000", nullptr},
        {"Tue, 05 Mar 2024 10:20:61 +0000", nullptr},
        {"Tue, 05 Mar 20245 10:20:30 +0000", nullptr},
        {"Xyz, 05 Mar 2024 10:20:30 +0000", nullptr},
        {"05 Mar 2024", nullptr},
        {"2024-03-05T10:20:30Z", nullptr},
        {"2024-03-05 10:20:30 +0000", nullptr},
        {"", nullptr},
        // Dates an instant cannot hold are refused, never wrapped into others.
        {"Mon, 01 Jan 0001 00:00:00 GMT", nullptr},
        {"Sat, 01 Jan 1600 00:00:00 GMT", nullptr},
        {"Mon, 01 Jan 2300 00:00:00 GMT", nullptr},
        {"Fri, 31 Dec 9999 23:59:59 -0500", nullptr},
        {"Sun, 11 Apr 2262 23:00:00 -0100", nullptr},
        {"Sun, 11 Apr 2262 23:00:00 +0000", "2262-04-11T23:00:00+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::expect_instant(parse_rfc2822(c.text), c.utc);
    }
}

} // namespace
} // namespace vorna
