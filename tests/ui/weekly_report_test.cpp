/*
 * Checks the weekly Markdown report built from a store, and its export to a file. The tests fill a
 * temporary store through SQL, fix the clock the heading reads, and compare the whole report or a
 * piece of it. Item stamps are set relative to the real present because the store's own 'now'
 * decides the seven-day window, while FixedClock only fixes the heading's dates. Further cases
 * cover the ISO-week file name, the reports folder beside the store, and the error text of each
 * failing step.
 */
#include "core/weekly_report.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <date/date.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "shown.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"

namespace vorna::ui {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Dereferences the parse result without a check, so each literal passed here must be valid RFC
// 3339.
Instant at(const std::string& text) { return *parse_rfc3339(text); }

// Fixes the clock that the report's title reads.
using vorna::testing::FixedClock;

/// An RFC 3339 stamp `age` before the real present (SQLite's 'now' decides the window).
std::string ago(std::chrono::nanoseconds age)
{
    return format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) - age);
}

// One items row; empty optionals become NULL columns, and junk fills is_junk, defaulting to 0.
struct Item {
    int id;
    std::string source;
    std::optional<std::string> confidence;
    std::optional<std::string> published;
    std::optional<std::string> first_seen;
    std::string title;
    std::string url;
    std::optional<std::string> summary;
    int junk = 0;
};

void insert_item(store::StoreConnection& connection, const Item& item)
{
    SQLite::Statement insert(connection.db(),
                             "INSERT INTO items(id, source, source_url, item_url, title, confidence, published_at, "
                             "first_seen_at, summary, is_junk) VALUES (?1, ?2, 'https://src', ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    insert.bind(1, item.id);
    insert.bind(2, item.source);
    // item_url is unique; an empty URL is stored as written for one item only.
    insert.bind(3, item.url);
    insert.bind(4, item.title);
    // An absent value leaves its parameter unbound, and SQLite binds unbound parameters as NULL,
    // which is how the tests store a missing confidence, date or summary.
    const auto bind_optional = [&](int index, const std::optional<std::string>& value) {
        if (value) {
            insert.bind(index, *value);
        }
    };
    bind_optional(5, item.confidence);
    bind_optional(6, item.published);
    bind_optional(7, item.first_seen);
    bind_optional(8, item.summary);
    insert.bind(9, item.junk);
    insert.exec();
}

void insert_ioc(store::StoreConnection& connection, int item_id, const std::string& type, const std::string& value,
                const std::string& first_seen)
{
    SQLite::Statement insert(connection.db(), "INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, item_id);
    insert.bind(2, type);
    insert.bind(3, value);
    insert.bind(4, first_seen);
    insert.exec();
}

/// "label (count)" per distinct first-ten-characters of the stamps, in label order.
std::string per_day(const std::vector<std::string>& stamps)
{
    // Keying a std::map on the date part both counts stamps per day and sorts the days, so two
    // stamps on one day and one on the next give "day1 (2), day2 (1)".
    std::map<std::string, int> days;
    for (const auto& stamp : stamps) {
        ++days[stamp.substr(0, 10)];
    }
    std::vector<std::string> parts;
    for (const auto& [day, count] : days) {
        parts.push_back(fmt::format("{} ({})", day, count));
    }
    return fmt::format("{}", fmt::join(parts, ", "));
}

TEST(WeeklyReport, AnEmptyStoreGivesTheHeadingsAndZeroes)
{
    vorna::testing::TempStore store;
    FixedClock clock(at("2025-03-11T10:00:00Z"));

    // With no rows every heading still prints and both percentages show 0.0%, while sections with
    // nothing to list add no lines; the window runs from seven days before the fixed clock to the
    // clock's own day.
    EXPECT_EQ(build_weekly_report(store.path()),
              JobResult("# Weekly Report (UTC) \u2014 2025-03-04 \u2192 2025-03-11\n"
                        "\n## Overview\n"
                        "- Items ingested: 0\n"
                        "- IOCs added: 0\n"
                        "\n## Highlights\n"
                        "\n## Trends\n"
                        "\n## Coverage\n"
                        "- Items with summaries: 0.0%\n"
                        "- Items yielding IOCs: 0.0%\n"));
}

TEST(WeeklyReport, AMissingStoreFailsBeforeAnyQuery)
{
    vorna::testing::TempDir dir;
    const std::string path = (dir / "missing.db").string();

    // The error comes from resolving the path, and the check after it shows the report never
    // creates a store file where none existed.
    EXPECT_EQ(testing::shown(build_weekly_report(path)),
              tl::unexpected(fmt::format("canonicalize({}): No such file or directory", path)));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WeeklyReport, AStoreWithoutItsTablesFailsWithTheCountError)
{
    vorna::testing::TempDir dir;
    const auto path = dir.write("empty.db", "");

    // An empty file opens as a database, so the failure arrives only with the first query, the
    // count over items.
    EXPECT_EQ(testing::shown(build_weekly_report(path.string())),
              tl::unexpected(std::string("count: no such table: items")));
}

TEST(WeeklyReport, SummarisesTheLastSevenDays)
{
    vorna::testing::TempStore store;
    auto& connection = store.connection();
    const std::string h1 = ago(hours(1));
    const std::string h1_30 = ago(minutes(90));
    const std::string h2 = ago(hours(2));
    const std::string h3 = ago(hours(3));
    const std::string h4 = ago(hours(4));
    const std::string almost_week = ago(hours(7 * 24 - 1));
    const std::string old = ago(hours(8 * 24));
    // Item 5 is eight days old and drops out everywhere; item 7 has no published_at and is left
    // out of the item count and the per-day trend, yet its CVE still counts; item 6 is junk but
    // still counts among items, sources and notables, while its CVE and malware family don't.
    const std::vector<Item> items = {
        {1, "alpha", "High", h1, h1, "One", "https://a/1", "a summary"},
        {2, "alpha", "Low", h2, h2, "Two", "", "  "},
        {3, "alpha", "Medium", h3, h3, "Three", "https://a/3", std::nullopt},
        {4, "   ", std::nullopt, almost_week, almost_week, "Four", "https://a/4", std::nullopt},
        {5, "beta", "High", old, old, "Five", "https://a/5", std::nullopt},
        {6, "gamma", "High", h1_30, h1_30, "Six", "https://a/6", std::nullopt, 1},
        {7, "delta", "Low", std::nullopt, h1, "Seven", "https://a/7", std::nullopt},
        {8, "gamma", "Medium", h4, h4, "Eight", "https://a/8", std::nullopt},
    };
    for (const auto& item : items) {
        insert_item(connection, item);
    }
    for (const auto& value : {"a.example", "b.example", "c.example"}) {
        insert_ioc(connection, 1, "domain", value, h1);
    }
    insert_ioc(connection, 3, "ip", "192.0.2.1", h3);
    insert_ioc(connection, 3, "ip", "192.0.2.2", h3);
    insert_ioc(connection, 8, "url", "https://bad.example/x", h4);
    insert_ioc(connection, 5, "md5", "d41d8cd98f00b204e9800998ecf8427e", old);
    // Item 8's technique has an empty name, so it is listed as a bare ID with no dash; T1000
    // belongs to the old item.
    connection.exec("INSERT INTO item_techniques VALUES (1, 'T1566', 'Phishing'), (3, 'T1566', 'Phishing'), "
                    "(8, 'T1059', ''), (5, 'T1000', 'Old')");
    // cve-2024-0001 and CVE-2024-0001 merge into one count of two, so CVE labels are compared
    // without regard to case.
    connection.exec("INSERT INTO item_cves VALUES (1, 'cve-2024-0001'), (7, 'CVE-2024-0001'), (3, 'CVE-2024-0002'), "
                    "(6, 'CVE-2024-9999'), (5, 'CVE-2023-0003')");
    // ' Emotet ' and 'Emotet' merge after trimming, the empty family is dropped, and the junk
    // item's family is left out.
    connection.exec("INSERT INTO item_malware VALUES (1, ' Emotet '), (3, 'Emotet'), (8, ''), (2, 'Qakbot'), "
                    "(6, 'JunkFamily')");
    const auto now = now_utc();
    FixedClock clock(now);

    const auto report = build_weekly_report(store.path());

    ASSERT_TRUE(report.has_value()) << report.error().message;
    const auto day = [](Instant instant) {
        return date::format("%Y-%m-%d", std::chrono::floor<std::chrono::seconds>(instant));
    };
    // Coverage divides by the six counted items: only item 1 has a summary, as item 2's blank one
    // doesn't count, giving 1/6 = 16.7%, and items 1, 3 and 8 have IOCs, giving 3/6 = 50.0%. The
    // blank source of item 4 shows as (unknown).
    const std::string expected =
        fmt::format("# Weekly Report (UTC) \u2014 {} \u2192 {}\n", day(now - hours(7 * 24)), day(now)) +
        "\n## Overview\n"
        "- Items ingested: 6\n"
        "- IOCs added: 6 (domain: 3, ip: 2, url: 1)\n"
        "- Top sources:\n"
        "  - alpha (3)\n"
        "  - gamma (2)\n"
        "  - (unknown) (1)\n"
        "\n## Highlights\n"
        "- Top MITRE techniques:\n"
        "  - T1566 \u2013 Phishing (2)\n"
        "  - T1059 (1)\n"
        "\n- Top CVEs: CVE-2024-0001 (2), CVE-2024-0002 (1)\n"
        "\n- Top malware: Emotet (2), Qakbot (1)\n"
        "\n## Trends\n" +
        fmt::format("- Items/day: {}\n\n", per_day({h1, h1_30, h2, h3, h4, almost_week})) +
        fmt::format("- IOCs/day: {}\n\n", per_day({h1, h1, h1, h3, h3, h4})) +
        "\n## Coverage\n"
        "- Items with summaries: 16.7%\n"
        "- Items yielding IOCs: 50.0%\n"
        "\n## Notables\n"
        "- [One](https://a/1) \u2014 alpha (conf: High) [id:1]\n"
        "- [Six](https://a/6) \u2014 gamma (conf: High) [id:6]\n"
        "- [Three](https://a/3) \u2014 alpha (conf: Medium) [id:3]\n";
    EXPECT_EQ(*report, expected);
}

TEST(WeeklyReport, NotablesWithoutAUrlAndOddConfidencesRankLast)
{
    vorna::testing::TempStore store;
    const std::string h1 = ago(hours(1));
    const std::string h2 = ago(hours(2));
    insert_item(store.connection(), {1, "alpha", "Critical", h1, h1, "Odd", "https://a/1", std::nullopt});
    // The expected order puts the Low item without a URL before the Critical one, so the
    // unrecognised confidence ranks below Low; the empty URL prints the title as plain text
    // instead of a link.
    insert_item(store.connection(), {2, "alpha", "Low", h2, h2, "Linkless", "", std::nullopt});

    const auto report = build_weekly_report(store.path());

    ASSERT_TRUE(report.has_value()) << report.error().message;
    EXPECT_NE(report->find("\n## Notables\n"
                           "- Linkless \u2014 alpha (conf: Low) [id:2]\n"
                           "- [Odd](https://a/1) \u2014 alpha (conf: Critical) [id:1]\n"),
              std::string::npos)
        << *report;
}

TEST(WeeklyReport, TagCountsCompareStampsAsTextFromTheWindowsFirstDay)
{
    // A stamp at the very start of the window's first calendar day lies before the window
    // itself, yet the CVE and malware counts compare text and take it.
    const auto window_start = std::chrono::system_clock::now() - hours(7 * 24);
    const auto first_day = date::floor<date::days>(window_start);
    // Skips when the window opens within a minute of midnight, where the midnight stamp would lie
    // too near the window start for the item count of 0 to be certain.
    if (window_start - first_day < minutes(1)) {
        GTEST_SKIP() << "the window starts too close to midnight";
    }
    vorna::testing::TempStore store;
    const std::string stamp = date::format("%Y-%m-%dT00:00:00Z", first_day);
    insert_item(store.connection(), {1, "alpha", "High", stamp, stamp, "Edge", "https://a/1", std::nullopt});
    store.connection().exec("INSERT INTO item_cves VALUES (1, 'CVE-2024-0001'); INSERT INTO item_malware VALUES (1, 'Emotet')");

    const auto report = build_weekly_report(store.path());

    ASSERT_TRUE(report.has_value()) << report.error().message;
    EXPECT_NE(report->find("- Items ingested: 0\n"), std::string::npos) << *report;
    EXPECT_NE(report->find("\n- Top CVEs: CVE-2024-0001 (1)\n"), std::string::npos) << *report;
    EXPECT_NE(report->find("\n- Top malware: Emotet (1)\n"), std::string::npos) << *report;
}

TEST(WeeklyReport, JoinsLabelCounts)
{
    // Labels are joined exactly as given, so " b " keeps its blanks, and an empty list gives an
    // empty string.
    EXPECT_EQ(join_label_counts({}), "");
    EXPECT_EQ(join_label_counts({{"a", 2}}), "a (2)");
    EXPECT_EQ(join_label_counts({{"a", 2}, {" b ", 1}}), "a (2),  b  (1)");
}

TEST(WeeklyReport, TheFileIsNamedByTheIsoWeek)
{
    struct Case {
        std::string now;
        std::string name;
    };
    // ISO weeks start on Monday and week 1 holds the year's first Thursday, so 2021-01-03 falls in
    // 2020-W53 and 2024-12-30 in 2025-W01; 2025-01-06 at 01:00+02:00 is Sunday 2025-01-05 23:00
    // UTC, so the name follows the UTC date and gives W01, not W02.
    const std::vector<Case> cases = {
        {"2025-01-15T12:00:00Z", "weekly-2025-W03.md"},
        {"2024-03-05T00:00:00Z", "weekly-2024-W10.md"},
        {"2021-01-03T23:59:59Z", "weekly-2020-W53.md"},
        {"2024-12-30T08:00:00Z", "weekly-2025-W01.md"},
        {"2025-01-06T01:00:00+02:00", "weekly-2025-W01.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        EXPECT_EQ(weekly_report_file_name(at(c.now)), c.name);
    }
}

TEST(WeeklyReport, TheExportWritesIntoTheReportsFolderBesideTheStore)
{
    vorna::testing::TempDir dir;
    const auto now = at("2025-01-15T12:00:00Z");
    const auto file = dir / "reports" / "weekly-2025-W03.md";

    using Written = Result<std::filesystem::path>;
    // Both calls aim at the same week's file and succeed although the folder exists after the
    // first; the empty content read back shows the second overwrote the first.
    EXPECT_EQ(write_weekly_markdown(dir / "ti.db", "first", now), Written(file));
    EXPECT_EQ(write_weekly_markdown(dir / "ti.db", "", now), Written(file));

    EXPECT_EQ(vorna::testing::read_file(file), "");
}

TEST(WeeklyReport, AStoreWithoutAFolderExportsIntoTheWorkingFolder)
{
    vorna::testing::TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto written = write_weekly_markdown("ti.db", "text", at("2025-01-15T12:00:00Z"));
    // The working folder is restored before any assertion, since a failing ASSERT returns at once
    // and would leave later tests running inside the temporary folder.
    std::filesystem::current_path(previous);

    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(vorna::testing::read_file(dir / "reports" / "weekly-2025-W03.md"), "text");
}

TEST(WeeklyReport, ExportFailuresNameTheirStep)
{
    vorna::testing::TempDir dir;
    // A plain file named reports keeps the folder from being made, and a folder at the report's
    // own path blocks the write, so each step's error shows.
    dir.write("blocked/reports", "a file where the folder belongs");
    std::filesystem::create_directories(dir / "taken" / "reports" / "weekly-2025-W03.md");
    const auto now = at("2025-01-15T12:00:00Z");

    const auto blocked = write_weekly_markdown(dir / "blocked" / "ti.db", "text", now);
    const auto taken = write_weekly_markdown(dir / "taken" / "ti.db", "text", now);

    ASSERT_FALSE(blocked.has_value());
    // rfind at position 0 only tests that the message starts with the step's name, since the
    // system's reason after it may differ.
    EXPECT_EQ(blocked.error().message.rfind("mkdir reports: ", 0), 0U) << blocked.error().message;
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().message,
              "write " + (dir / "taken" / "reports" / "weekly-2025-W03.md").string() + ": Is a directory");
}

} // namespace
} // namespace vorna::ui
