/*
 * Builds the weekly Markdown report from the store and writes it into a "reports" folder beside
 * the store. build_weekly_report opens the canonical store path and runs the counts, type
 * breakdown, sources and per-day trends first; a failure in any of these fails the whole job.
 * Highlights, coverage and notables fall back to empty or zero. Each query helper runs its
 * statement inside store::guarded, with read_rows for many rows and read_single for one row.
 * write_weekly_markdown names the file by ISO week and writes it through AtomicFile.
 */
#include "core/weekly_report.h"

#include <system_error>

#include <SQLiteCpp/SQLiteCpp.h>
#include <date/date.h>
#include <date/iso_week.h>
#include <fmt/format.h>

#include "core/cli_runner.h"
#include "core/column_reads.h"
#include "platform/file_io.h"
#include "platform/unicode_text.h"

namespace vorna::ui {

namespace {

// This is 7 × 86400 seconds. It sets only the start day in the heading; the queries compute their
// own window with SQLite's '-7 day'.
constexpr auto WEEK = std::chrono::seconds(604800);
// This label replaces a blank source label. A NULL source already arrives from the query as
// '(unknown)'.
constexpr std::string_view UNKNOWN_SOURCE = "(unknown)";
constexpr std::string_view REPORTS_FOLDER = "reports";

// datetime() is applied on both sides so that stamps in different text forms compare as times. A
// stamp SQLite cannot read gives NULL and is not counted.
constexpr const char* ITEMS_COUNT_SQL =
    "SELECT COUNT(*) FROM items WHERE datetime(published_at) >= datetime('now','-7 day')";
constexpr const char* IOCS_COUNT_SQL =
    "SELECT COUNT(*) FROM iocs WHERE datetime(first_seen_at) >= datetime('now','-7 day')";
constexpr const char* IOC_TYPES_SQL =
    "SELECT type, COUNT(*) FROM iocs WHERE datetime(first_seen_at) >= datetime('now','-7 day') "
    "GROUP BY type ORDER BY COUNT(*) DESC";
// GROUP BY source puts every NULL source into one group, which COALESCE labels '(unknown)'.
constexpr const char* TOP_SOURCES_SQL =
    "SELECT COALESCE(source,'(unknown)'), COUNT(*) AS n FROM items "
    "WHERE datetime(published_at) >= datetime('now','-7 day') GROUP BY source ORDER BY n DESC LIMIT 5";
// The day is the first ten characters of the stamp, the YYYY-MM-DD part when stamps have that
// form. Days with no rows are left out rather than shown as zero.
constexpr const char* ITEMS_PER_DAY_SQL =
    "SELECT substr(published_at,1,10) AS day, COUNT(*) FROM items "
    "WHERE datetime(published_at) >= datetime('now','-7 day') GROUP BY day ORDER BY day";
constexpr const char* IOCS_PER_DAY_SQL =
    "SELECT substr(first_seen_at,1,10) AS day, COUNT(*) FROM iocs "
    "WHERE datetime(first_seen_at) >= datetime('now','-7 day') GROUP BY day ORDER BY day";
// Grouping by both id and name means one id stored under two names yields two rows.
constexpr const char* TOP_TECHNIQUES_SQL =
    "SELECT it.technique_id, COALESCE(it.technique_name,''), COUNT(*) AS n "
    "FROM item_techniques it JOIN items i ON i.id = it.item_id "
    "WHERE datetime(i.published_at) >= datetime('now','-7 day') "
    "GROUP BY it.technique_id, it.technique_name ORDER BY n DESC LIMIT 5";
// The CVE and malware counts compare the stored stamps as text, and fall back to the
// first-seen time of items without a publication time.
constexpr const char* TOP_CVES_SQL =
    "SELECT UPPER(ic.cve) AS cve, COUNT(*) AS n FROM item_cves ic JOIN items i ON i.id = ic.item_id "
    "WHERE ((i.published_at IS NOT NULL AND i.published_at >= datetime('now','-7 day')) "
    "OR (i.published_at IS NULL AND i.first_seen_at >= datetime('now','-7 day'))) "
    "AND IFNULL(i.is_junk,0)=0 GROUP BY UPPER(ic.cve) ORDER BY n DESC, cve ASC LIMIT 5;";
// HAVING drops families that are empty after trimming. Ties are broken by name, so the top five
// stay stable.
constexpr const char* TOP_MALWARE_SQL =
    "SELECT TRIM(im.family) AS family, COUNT(*) AS n FROM item_malware im JOIN items i ON i.id = im.item_id "
    "WHERE ((i.published_at IS NOT NULL AND i.published_at >= datetime('now','-7 day')) "
    "OR (i.published_at IS NULL AND i.first_seen_at >= datetime('now','-7 day'))) "
    "AND IFNULL(i.is_junk,0)=0 GROUP BY TRIM(im.family) HAVING family <> '' AND family IS NOT NULL "
    "ORDER BY n DESC, family ASC LIMIT 5;";
// The 100.0 forces real division. NULLIF turns a week with no items into NULL instead of dividing
// by zero, and query_percentage reads that NULL as 0. For example, 3 summarised items out of 4
// give 75.0.
constexpr const char* SUMMARY_COVERAGE_SQL =
    "SELECT 100.0 * SUM(CASE WHEN summary IS NOT NULL AND length(trim(summary))>0 THEN 1 ELSE 0 END) "
    "/ NULLIF(COUNT(*),0) FROM items WHERE datetime(published_at) >= datetime('now','-7 day')";
// DISTINCT counts an item with many IOCs once; for example, 2 of 8 items having IOCs gives 25.0.
constexpr const char* IOC_COVERAGE_SQL =
    "SELECT 100.0 * COUNT(DISTINCT i.id) / NULLIF((SELECT COUNT(*) FROM items "
    "WHERE datetime(published_at) >= datetime('now','-7 day')),0) "
    "FROM items i JOIN iocs x ON x.item_id = i.id WHERE datetime(i.published_at) >= datetime('now','-7 day')";
// Confidence ranks as High 3, Medium 2, Low 1 and anything else 0. Ties go to the newer
// publication time, and at most three rows are returned.
constexpr const char* NOTABLE_ITEMS_SQL =
    "SELECT id, COALESCE(title,''), COALESCE(item_url,''), COALESCE(source,''), COALESCE(confidence,'') "
    "FROM items WHERE datetime(published_at) >= datetime('now','-7 day') "
    "ORDER BY CASE confidence WHEN 'High' THEN 3 WHEN 'Medium' THEN 2 WHEN 'Low' THEN 1 ELSE 0 END DESC, "
    "published_at DESC LIMIT 3";

/// Runs `sql` and reads every row with `read`; the first failure ends it.
template <typename T, typename Read>
Result<std::vector<T>> read_rows(store::StoreConnection& connection, const std::string& sql, Read read)
{
    // The statement is built inside guarded, so exceptions from prepare and step become the
    // store's error instead of escaping.
    return store::guarded([&]() -> Result<std::vector<T>> {
        SQLite::Statement query(connection.db(), sql);
        std::vector<T> rows;
        while (query.executeStep()) {
            auto row = read(query);
            if (!row) {
                return fail(row.error());
            }
            rows.push_back(std::move(*row));
        }
        return rows;
    });
}

/// Runs `sql` and reads its first row with `read`; a statement without rows is an error.
template <typename T, typename Read>
Result<T> read_single(store::StoreConnection& connection, const std::string& sql, Read read)
{
    return store::guarded([&]() -> Result<T> {
        SQLite::Statement query(connection.db(), sql);
        // An empty result gives store::no_rows_error rather than a default value.
        if (!query.executeStep()) {
            return fail(store::no_rows_error());
        }
        return read(query);
    });
}

std::string format_day(Instant instant)
{
    return date::format("%Y-%m-%d", std::chrono::floor<std::chrono::seconds>(instant));
}

// The error is discarded, so a failed query reads as no rows.
template <typename T>
T value_or_empty(Result<T> result)
{
    return result ? std::move(*result) : T{};
}

} // namespace

// The error is restated with a "count: " prefix.
Result<std::int64_t> query_count(store::StoreConnection& connection, const std::string& sql)
{
    auto count = read_single<std::int64_t>(connection, sql,
                                           [](const SQLite::Statement& row) { return columns::integer(row, 0); });
    if (!count) {
        return fail(restated(fmt::format("count: {}", count.error().message), count.error()));
    }
    return count;
}

Result<std::vector<LabelCount>> query_label_counts(store::StoreConnection& connection, const std::string& sql)
{
    // Each row has its label in column 0 and its count in column 1. A column of the wrong kind
    // fails the whole list.
    return read_rows<LabelCount>(connection, sql, [](const SQLite::Statement& row) -> Result<LabelCount> {
        auto label = columns::text(row, 0);
        if (!label) {
            return fail(label.error());
        }
        auto count = columns::integer(row, 1);
        if (!count) {
            return fail(count.error());
        }
        return LabelCount{std::move(*label), *count};
    });
}

Result<std::vector<TechniqueCount>> query_top_techniques(store::StoreConnection& connection)
{
    const auto read = [](const SQLite::Statement& row) -> Result<TechniqueCount> {
        auto id = columns::text(row, 0);
        auto name = columns::text(row, 1);
        auto count = columns::integer(row, 2);
        // When several columns fail, the first failing one in the order id, name, count is
        // reported.
        if (!id || !name || !count) {
            return fail(!id ? id.error() : !name ? name.error() : count.error());
        }
        return TechniqueCount{std::move(*id), std::move(*name), *count};
    };
    return read_rows<TechniqueCount>(connection, TOP_TECHNIQUES_SQL, read);
}

Result<double> query_percentage(store::StoreConnection& connection, const std::string& sql)
{
    // A NULL result, as when the week has no items, becomes 0.0.
    auto value = read_single<double>(connection, sql, [](const SQLite::Statement& row) -> Result<double> {
        auto number = columns::optional_real(row, 0);
        if (!number) {
            return fail(number.error());
        }
        return number->value_or(0.0);
    });
    if (!value) {
        return fail(restated(fmt::format("float: {}", value.error().message), value.error()));
    }
    return value;
}

Result<std::vector<NotableItem>> query_notable_items(store::StoreConnection& connection)
{
    const auto read = [](const SQLite::Statement& row) -> Result<NotableItem> {
        auto id = columns::integer(row, 0);
        if (!id) {
            return fail(id.error());
        }
        NotableItem item{*id, {}, {}, {}, {}};
        // The pointers follow the SELECT order, so columns 1 to 4 fill title, url, source and
        // confidence.
        std::string* fields[] = {&item.title, &item.url, &item.source, &item.confidence};
        for (int index = 1; index <= 4; ++index) {
            auto value = columns::text(row, index);
            if (!value) {
                return fail(value.error());
            }
            *fields[index - 1] = std::move(*value);
        }
        return item;
    };
    return read_rows<NotableItem>(connection, NOTABLE_ITEMS_SQL, read);
}

// For example, [{"a",2},{"b",1}] gives "a (2), b (1)", and an empty list gives "".
std::string join_label_counts(const std::vector<LabelCount>& rows)
{
    std::string joined;
    for (const auto& row : rows) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += fmt::format("{} ({})", row.label, row.count);
    }
    return joined;
}

JobResult build_weekly_report(std::string db_path)
{
    std::error_code error;
    // canonical needs the path to exist, so a missing store fails here with the operating system's
    // message.
    const auto canonical = std::filesystem::canonical(db_path, error);
    if (error) {
        return fail(fmt::format("canonicalize({}): {}", db_path, error.message()));
    }
    auto opened = store::StoreConnection::open(canonical.string());
    if (!opened) {
        return fail(
            restated(fmt::format("open db '{}': {}", canonical.string(), opened.error().message), opened.error()));
    }
    auto& connection = *opened;

    auto items = query_count(connection, ITEMS_COUNT_SQL);
    if (!items) {
        return fail(items.error());
    }
    auto iocs = query_count(connection, IOCS_COUNT_SQL);
    if (!iocs) {
        return fail(iocs.error());
    }
    auto ioc_types = query_label_counts(connection, IOC_TYPES_SQL);
    if (!ioc_types) {
        return fail(ioc_types.error());
    }
    auto sources = query_label_counts(connection, TOP_SOURCES_SQL);
    if (!sources) {
        return fail(sources.error());
    }
    auto items_per_day = query_label_counts(connection, ITEMS_PER_DAY_SQL);
    if (!items_per_day) {
        return fail(items_per_day.error());
    }
    auto iocs_per_day = query_label_counts(connection, IOCS_PER_DAY_SQL);
    if (!iocs_per_day) {
        return fail(iocs_per_day.error());
    }
    // The highlights and coverage never fail the report: a failed query counts as empty.
    const auto techniques = value_or_empty(query_top_techniques(connection));
    const auto cves = value_or_empty(query_label_counts(connection, TOP_CVES_SQL));
    const auto malware = value_or_empty(query_label_counts(connection, TOP_MALWARE_SQL));
    const double summary_coverage = query_percentage(connection, SUMMARY_COVERAGE_SQL).value_or(0.0);
    const double ioc_coverage = query_percentage(connection, IOC_COVERAGE_SQL).value_or(0.0);
    const auto notables = value_or_empty(query_notable_items(connection));

    // Only the heading uses these two times; the queries take their window from SQLite's clock.
    const Instant end = now_utc();
    const Instant start = now_utc() - WEEK;

    std::string report = fmt::format("# Weekly Report (UTC) \u2014 {} \u2192 {}\n", format_day(start), format_day(end));
    report += "\n## Overview\n";
    report += fmt::format("- Items ingested: {}\n", *items);
    // The type breakdown in parentheses is added only when at least one type row exists.
    if (!ioc_types->empty()) {
        std::vector<std::string> kinds;
        for (const auto& row : *ioc_types) {
            kinds.push_back(fmt::format("{}: {}", row.label, row.count));
        }
        report += fmt::format("- IOCs added: {} ({})\n", *iocs, text::join(kinds, ", "));
    } else {
        report += fmt::format("- IOCs added: {}\n", *iocs);
    }
    if (!sources->empty()) {
        report += "- Top sources:\n";
        for (const auto& row : *sources) {
            // A blank source label is shown as UNKNOWN_SOURCE.
            const std::string_view label = text::is_blank(row.label) ? UNKNOWN_SOURCE : std::string_view(row.label);
            report += fmt::format("  - {} ({})\n", label, row.count);
        }
    }

    report += "\n## Highlights\n";
    if (!techniques.empty()) {
        report += "- Top MITRE techniques:\n";
        for (const auto& row : techniques) {
            // A technique with an empty name shows only its id and count, as in "T1059 (4)".
            const auto line = row.name.empty() ? fmt::format("{} ({})", row.id, row.count)
                                               : fmt::format("{} \u2013 {} ({})", row.id, row.name, row.count);
            report += fmt::format("  - {}\n", line);
        }
    }
    if (!cves.empty()) {
        report += fmt::format("\n- Top CVEs: {}\n", join_label_counts(cves));
    }
    if (!malware.empty()) {
        report += fmt::format("\n- Top malware: {}\n", join_label_counts(malware));
    }

    report += "\n## Trends\n";
    if (!items_per_day->empty()) {
        report += fmt::format("- Items/day: {}\n\n", join_label_counts(*items_per_day));
    }
    if (!iocs_per_day->empty()) {
        report += fmt::format("- IOCs/day: {}\n\n", join_label_counts(*iocs_per_day));
    }

    report += "\n## Coverage\n";
    report += fmt::format("- Items with summaries: {:.1f}%\n", summary_coverage);
    report += fmt::format("- Items yielding IOCs: {:.1f}%\n", ioc_coverage);

    if (!notables.empty()) {
        report += "\n## Notables\n";
        for (const auto& item : notables) {
            // An item with a URL becomes a Markdown link; without one, its title is shown as plain
            // text.
            if (!item.url.empty()) {
                report += fmt::format("- [{}]({}) \u2014 {} (conf: {}) [id:{}]\n", item.title, item.url, item.source,
                                      item.confidence, item.id);
            } else {
                report += fmt::format("- {} \u2014 {} (conf: {}) [id:{}]\n", item.title, item.source, item.confidence,
                                      item.id);
            }
        }
    }
    return report;
}

std::string weekly_report_file_name(Instant now)
{
    // The ISO week-numbering year is used, which can differ from the calendar year for days around
    // the turn of the year.
    const iso_week::year_weeknum_weekday week{date::floor<date::days>(now)};
    // The week number is padded to two digits, so week 3 gives "W03".
    return fmt::format("weekly-{}-W{:02}.md", static_cast<int>(week.year()), static_cast<unsigned>(week.weeknum()));
}

Result<std::filesystem::path> write_weekly_markdown(const std::filesystem::path& db_path, std::string_view text,
                                                    Instant now)
{
    // A bare file name has an empty parent, so "." is used and the reports folder is created in
    // the current folder.
    const auto folder = db_path.parent_path().empty() ? std::filesystem::path(".") : db_path.parent_path();
    const auto reports = folder / std::string(REPORTS_FOLDER);
    std::error_code error;
    std::filesystem::create_directories(reports, error);
    if (error) {
        return fail(fmt::format("mkdir reports: {}", error.message()));
    }
    // The returned path is made absolute.
    const auto file = std::filesystem::absolute(reports / weekly_report_file_name(now), error);
    // The report appears only once whole: a full disk leaves last run's report, or none.
    const auto refused = [&](const FileWriteError& failure) {
        return fail(fmt::format("write {}: {}", file.string(), failure.reason));
    };
    // The steps run in the order create, write, commit. Each failure is reported with the file's
    // path and the reason.
    auto out = AtomicFile::create(file);
    if (!out) {
        return refused(out.error());
    }
    if (auto written = out->write(text); !written) {
        return refused(written.error());
    }
    if (auto committed = out->commit(); !committed) {
        return refused(committed.error());
    }
    return file;
}

} // namespace vorna::ui
