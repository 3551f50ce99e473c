/*
 * Tests the ingest window, which turns the current instant into the previous UTC calendar day as a
 * half-open range. It also tests how an entry's date is chosen, and extract_page_meta, which reads
 * title, author and publish date from raw HTML by exact, case-sensitive matching. Expected dates
 * are written as RFC 3339 text and parsed by at, so window checks compare instants. A published
 * date is compared after both sides are formatted back to RFC 3339.
 */
#include <gtest/gtest.h>

#include "collect/ingest_window.h"
#include "collect/page_meta.h"

namespace vorna::collect {
namespace {

// Dereferences without checking, so every literal passed in must be valid RFC 3339.
Instant at(const char* text) { return *parse_rfc3339(text); }

TEST(IngestWindow, IsThePreviousUtcCalendarDay)
{
    struct Case {
        const char* now;
        const char* start;
        const char* end;
    };
    // The window runs from midnight UTC of the day before now's UTC date to midnight of now's UTC
    // date. Exact midnight and the last millisecond of a day therefore give the same window, and
    // month ends, year ends and leap days roll over: 20:00 UTC on 29 February 2024 yields 28 to 29
    // February.
    const Case cases[] = {
        {"2025-03-01T00:30:00Z", "2025-02-28T00:00:00Z", "2025-03-01T00:00:00Z"},
        {"2025-03-01T23:59:59.999Z", "2025-02-28T00:00:00Z", "2025-03-01T00:00:00Z"},
        {"2025-03-01T00:00:00Z", "2025-02-28T00:00:00Z", "2025-03-01T00:00:00Z"},
        {"2024-03-01T05:00:00+09:00", "2024-02-28T00:00:00Z", "2024-02-29T00:00:00Z"}, // 20:00 UTC the day before
        {"2025-01-01T12:00:00Z", "2024-12-31T00:00:00Z", "2025-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        const auto window = utc_yesterday_window(at(c.now));
        EXPECT_EQ(window.start, at(c.start));
        EXPECT_EQ(window.end, at(c.end));
    }
}

TEST(IngestWindow, IncludesItsStartAndExcludesItsEnd)
{
    const auto window = utc_yesterday_window(at("2025-03-01T00:30:00Z"));
    struct Case {
        const char* date;
        bool inside;
    };
    // The start is inside and the end outside, down to nanoseconds. An offset is applied before
    // comparing, which moves the last case onto the 27th.
    const Case cases[] = {
        {"2025-02-28T00:00:00Z", true},        {"2025-02-28T23:59:59Z", true},
        {"2025-02-28T23:59:59.999999999Z", true}, {"2025-03-01T00:00:00Z", false},
        {"2025-02-27T23:59:59Z", false},       {"2025-02-28T01:00:00+02:00", false}, // 23:00 UTC the day before
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(window.contains(at(c.date)), c.inside);
    }
    // Window bounds print as date, a space, time and a literal UTC suffix rather than in RFC 3339
    // form.
    EXPECT_EQ(format_window_instant(window.start), "2025-02-28 00:00:00 UTC");
    EXPECT_EQ(format_window_instant(window.end), "2025-03-01 00:00:00 UTC");
}

TEST(IngestWindow, EntryDateIsPublishedElseUpdated)
{
    FeedEntry entry;
    // With neither date set there is no entry date.
    EXPECT_FALSE(entry_date(entry));
    entry.updated = at("2025-02-28T10:00:00Z");
    EXPECT_EQ(entry_date(entry), at("2025-02-28T10:00:00Z"));
    // Published wins even though it is older than updated, so the choice is by field, not by
    // recency.
    entry.published = at("2025-01-01T10:00:00Z");
    EXPECT_EQ(entry_date(entry), at("2025-01-01T10:00:00Z"));
}

TEST(PageMeta, ReadsTitleAuthorAndDateFromTheMarkup)
{
    struct Case {
        const char* name;
        const char* html;
        std::optional<std::string> title;
        std::optional<std::string> author;
        std::optional<std::string> published; // RFC 3339
    };
    // og:title beats the title element, and both are trimmed. A blank og:title still gives an
    // empty title rather than falling back. The property attribute must come before content, tag
    // and attribute names must be lowercase, and the title tag must be bare. A value ends at the
    // first quote of either kind, and character references stay as written.
    const Case cases[] = {
        {"nothing", "<html><body><p>x</p></body></html>", std::nullopt, std::nullopt, std::nullopt},
        {"open graph wins over the title element",
         R"(<title>Plain</title><meta property="og:title" content="  Graph title "><meta name="author" content=" Ann Lee ">)",
         "Graph title", "Ann Lee", std::nullopt},
        {"blank open graph title is still a title", R"(<meta property='og:title' content='   '><title>Plain</title>)", "",
         std::nullopt, std::nullopt},
        {"content before property does not match", R"(<meta content="Graph" property="og:title"><title> Plain </title>)",
         "Plain", std::nullopt, std::nullopt},
        {"title element with attributes or capitals does not match",
         R"(<TITLE>Caps</TITLE><title lang="en">Attr</title>)", std::nullopt, std::nullopt, std::nullopt},
        {"a value stops at either quote", R"(<meta property="og:title" content="Bob's story">)", "Bob", std::nullopt,
         std::nullopt},
        {"references are not decoded", R"(<title>Tom &amp; Jerry</title>)", "Tom &amp; Jerry", std::nullopt, std::nullopt},
        {"name in capitals does not match", R"(<META name="author" content="X"><meta NAME="author" content="Y">)",
         std::nullopt, std::nullopt, std::nullopt},
        {"rfc 3339 with offset",
         R"(<meta property="article:published_time" content="2024-03-05T10:20:30+02:00">)", std::nullopt, std::nullopt,
         "2024-03-05T08:20:30Z"},
        {"rfc 2822 with weekday",
         R"(<meta property="article:published_time" content="Tue, 05 Mar 2024 10:20:30 -0500">)", std::nullopt,
         std::nullopt, "2024-03-05T15:20:30Z"},
        {"date, time and numeric offset",
         R"(<meta property="article:published_time" content="2024-03-05 10:20:30 +0000">)", std::nullopt, std::nullopt,
         "2024-03-05T10:20:30Z"},
        {"date only", R"(<meta property="article:published_time" content="2024-03-05">)", std::nullopt, std::nullopt,
         std::nullopt},
        {"no offset", R"(<meta property="article:published_time" content="2024-03-05T10:20:30">)", std::nullopt,
         std::nullopt, std::nullopt},
        {"json-ld only", R"(<script type="application/ld+json">{"datePublished" : "2024-03-05T10:20:30Z"}</script>)",
         std::nullopt, std::nullopt, "2024-03-05T10:20:30Z"},
        {"year 4048 is no date", R"(<meta property="article:published_time" content="4048-01-01T00:00:00Z">)",
         std::nullopt, std::nullopt, std::nullopt},
        {"year 1600 is no date", R"(<meta property="article:published_time" content="1600-01-01 00:00:00 +0000">)",
         std::nullopt, std::nullopt, std::nullopt},
        {"year 9999 in rfc 2822 is no date",
         R"(<meta property="article:published_time" content="Fri, 31 Dec 9999 23:59:59 -0500">)", std::nullopt,
         std::nullopt, std::nullopt},
        {"json-ld year 0001 is no date", R"(<script>{"datePublished":"0001-01-01T00:00:00Z"}</script>)", std::nullopt,
         std::nullopt, std::nullopt},
        {"unreadable meta hides json-ld",
         R"(<meta property="article:published_time" content="yesterday"><script>{"datePublished":"2024-03-05T10:20:30Z"}</script>)",
         std::nullopt, std::nullopt, std::nullopt},
    };
    // Dates are read as RFC 3339, RFC 2822 or a date, time and numeric offset, and normalised to
    // UTC. A missing offset or time gives no date, and years far in the past or future are
    // rejected. JSON-LD datePublished is used only when there is no published_time meta at all, so
    // an unreadable meta value blocks it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto meta = extract_page_meta(c.html);
        EXPECT_EQ(meta.title, c.title);
        EXPECT_EQ(meta.author, c.author);
        if (c.published) {
            // ASSERT ends this case when the date is missing, so the dereference below never reads
            // an empty optional.
            ASSERT_TRUE(meta.published.has_value());
            EXPECT_EQ(format_rfc3339(*meta.published), format_rfc3339(at(c.published->c_str())));
        } else {
            EXPECT_FALSE(meta.published.has_value());
        }
    }
}

} // namespace
} // namespace vorna::collect
