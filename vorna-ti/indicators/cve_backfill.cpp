/*
 * Back-fills CVE and malware-family tags for stored non-junk items. All candidates are first read
 * into memory, each as its title, summary and content joined by newlines. They are then scanned
 * inside one transaction: CVE matches go into item_cves, and family names are found either from a
 * fixed list or as a stem plus suffix. The returned count is the sum of rows each insert reports.
 * run_backfill_tags wraps this as a command: it validates DAYS, opens a connection, applies the
 * schema and then runs the back-fill.
 */
#include "indicators/cve_backfill.h"

#include <chrono>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "indicators/tagging.h"
#include "platform/console.h"
#include "platform/regex.h"
#include "platform/time.h"

namespace vorna::indicators {

namespace {

// IFNULL turns missing text fields into empty strings so the three always concatenate. A NULL
// is_junk counts as not junk.
constexpr std::string_view CANDIDATES_SQL = "SELECT id, IFNULL(title,''), IFNULL(summary,''), IFNULL(content,'')\n"
                                            "FROM items\n"
                                            "WHERE IFNULL(is_junk,0)=0";
// Appended only when a window is given. The single ?1 cutoff is used twice, and published_at
// decides when present, otherwise first_seen_at.
constexpr std::string_view WINDOW_SQL = "\nAND (\n"
                                        "(published_at IS NOT NULL AND published_at >= ?1) OR\n"
                                        "(published_at IS NULL     AND first_seen_at >= ?1)\n"
                                        ")";
// UPPER stores a lower-case match under the same text as an upper-case one. OR IGNORE skips rows a
// constraint rejects instead of failing the transaction.
constexpr std::string_view INSERT_UPPER_CVE_SQL =
    "INSERT OR IGNORE INTO item_cves(item_id, cve) VALUES (?1, UPPER(?2))";

constexpr std::string_view BACKFILL_DONE = "Backfill complete. Inserted/ignored {} rows.";
constexpr std::string_view NEGATIVE_DAYS = "error: DAYS must be 0 or more, not {}";
constexpr std::int64_t SECONDS_PER_DAY = 86'400;

struct Candidate {
    std::int64_t id = 0;
    std::string text;
};

// Compiled once on first use and shared by every later call, like the family list below.
const Regex& suffix_regex()
{
    static const Regex pattern(BACKFILL_SUFFIX_PATTERN);
    return pattern;
}

const FamilyNames& backfill_families()
{
    static const FamilyNames names(BACKFILL_FAMILIES);
    return names;
}

Result<std::vector<Candidate>> read_candidates(store::StoreConnection& connection, std::optional<std::int64_t> days)
{
    return store::guarded([&]() -> Result<std::vector<Candidate>> {
        std::string sql(CANDIDATES_SQL);
        if (days) {
            sql += WINDOW_SQL;
        }
        SQLite::Statement query(connection.db(), sql);
        if (days) {
            // With days = 8 the cutoff is now minus 691,200 seconds. days is at most 36,500 here,
            // so the product of 3,153,600,000 fits easily in int64.
            const Instant cutoff = now_utc() - std::chrono::seconds(*days * SECONDS_PER_DAY);
            query.bind(1, format_sqlite_time(cutoff));
        }
        std::vector<Candidate> out;
        // Every row is read before any insert, so this query has finished before the write
        // transaction begins.
        while (query.executeStep()) {
            out.push_back({query.getColumn(0).getInt64(), query.getColumn(1).getString() + "\n" +
                                                              query.getColumn(2).getString() + "\n" +
                                                              query.getColumn(3).getString()});
        }
        return out;
    });
}

} // namespace

Result<std::size_t> backfill_cves_malware(store::StoreConnection& connection, std::optional<std::int64_t> days)
{
    // Checked before the clamp, so -1 fails rather than becoming a window.
    if (days && *days < 0) {
        return fail(fmt::format("the back-fill window must not be negative: {} days", *days));
    }
    // A request of 100,000 days is cut to 36,500.
    if (days && *days > BACKFILL_MAX_DAYS) {
        days = BACKFILL_MAX_DAYS;
    }
    auto candidates = read_candidates(connection, days);
    if (!candidates) {
        return fail(candidates.error());
    }
    return store::guarded([&]() -> Result<std::size_t> {
        auto transaction = store::Transaction::begin_in_turn(connection);
        if (!transaction) {
            return fail(transaction.error());
        }
        // exec() gives the rows changed, so a duplicate dropped by OR IGNORE adds 0.
        std::size_t inserted = 0;
        {
            // These statements live in an inner scope so they are destroyed before commit runs.
            SQLite::Statement insert_cve(connection.db(), std::string(INSERT_UPPER_CVE_SQL));
            SQLite::Statement insert_family(connection.db(), std::string(INSERT_FAMILY_SQL));
            const auto add_family = [&](std::int64_t id, const std::string& family) {
                // Reset before rebinding so a statement already stepped to completion can run
                // again.
                insert_family.reset();
                insert_family.bind(1, id);
                insert_family.bind(2, family);
                inserted += static_cast<std::size_t>(insert_family.exec());
            };
            for (const auto& candidate : *candidates) {
                // Repeats of the same CVE within one article are inserted again and left to OR
                // IGNORE.
                for (const auto match : cve_regex().find_all(candidate.text)) {
                    insert_cve.reset();
                    insert_cve.bind(1, candidate.id);
                    insert_cve.bind(2, std::string(match));
                    inserted += static_cast<std::size_t>(insert_cve.exec());
                }
                for (const auto& family : backfill_families().found_in(candidate.text)) {
                    add_family(candidate.id, family);
                }
                for (const auto& groups : suffix_regex().captures_all(candidate.text)) {
                    // Groups 1 and 2 are the stem and suffix. For example, "Shadow" and "Loader"
                    // join to "ShadowLoader".
                    add_family(candidate.id, std::string(groups[1]) + std::string(groups[2]));
                }
            }
        }
        if (auto committed = transaction->commit(); !committed) {
            return fail(committed.error());
        }
        return inserted;
    });
}

Status check_backfill_days(std::optional<std::int64_t> days)
{
    if (days && *days < 0) {
        return fail(usage_error(fmt::format(NEGATIVE_DAYS, *days)));
    }
    return {};
}

Status run_backfill_tags(const std::string& db_path, std::optional<std::int64_t> days)
{
    // Validated before opening, so a negative DAYS touches no database.
    if (auto usage = check_backfill_days(days); !usage) {
        return usage;
    }
    auto connection = store::StoreConnection::open(db_path);
    if (!connection) {
        return fail(connection.error());
    }
    // The store's own schema script makes the tag tables and their indexes when missing.
    if (auto created = store::apply_schema(*connection); !created) {
        return fail(created.error());
    }
    // An absent DAYS becomes 8, so this command always scans a bounded window.
    auto count = backfill_cves_malware(*connection, days.value_or(BACKFILL_DEFAULT_DAYS));
    if (!count) {
        return fail(count.error());
    }
    console::out_line(fmt::format(BACKFILL_DONE, *count));
    return {};
}

} // namespace vorna::indicators
