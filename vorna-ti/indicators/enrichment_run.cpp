/*
 * Reads the 70 newest indicator rows, keeps each (type, value) pair once, and for each pair asks
 * every provider at the same time, merges the outcomes and upserts one row into `ioc_enrichment`.
 * `run_enrich_iocs` drives it: key check, `make_providers`, `read_indicators`,
 * `distinct_indicators`, then for each indicator a pause, a progress line, `ask_all`,
 * `merge_answers`, `count_answers`, `enrichment_row` and `write_row`. One prepared upsert
 * statement is reused for every indicator of the run. Failed lookups and answers are counted
 * across the run, and only the end of the run judges them.
 */
#include "indicators/enrichment_run.h"

#include <cstdlib>
#include <exception>
#include <future>
#include <set>
#include <system_error>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "indicators/urlhaus.h"
#include "indicators/virus_total.h"
#include "platform/console.h"
#include "platform/terminal_text.h"
#include "platform/time.h"
#include "platform/unicode_text.h"

namespace vorna::indicators {

namespace {

/// A name that opened the key check before the providers' own names did; still accepted.
constexpr std::string_view ACCEPTED_URLHAUS_VARIABLE = "URLHAUS_API_KEY";

/// Before each indicator's lookups: its place in the run, its type and value. With a pause
/// of 16 s between indicators, a run of 70 takes some 19 minutes; this is how far it has come.
constexpr std::string_view LOOKUP_LINE = "[{}/{}] {} {}";

// Newest first by id, so `distinct_indicators` keeps each pair at its newest row and the run asks
// the newest indicators first.
constexpr std::string_view SELECT_SQL = "SELECT value, type FROM iocs ORDER BY id DESC LIMIT 70";

// COALESCE keeps a stored value wherever the new parameter is NULL, so a run that learned less
// never erases an earlier answer. For example, a stored vt_score of 5 with a new NULL stays 5.
// `enriched_at` is refreshed on every write.
constexpr std::string_view UPSERT_SQL =
    "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_score, vt_hits, first_seen, urlhaus_hit, urlhaus_tags, enriched_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CURRENT_TIMESTAMP) "
    "ON CONFLICT(ioc, ioc_type) DO UPDATE SET "
    "vt_score = COALESCE(excluded.vt_score, ioc_enrichment.vt_score), "
    "vt_hits = COALESCE(excluded.vt_hits, ioc_enrichment.vt_hits), "
    "first_seen = COALESCE(excluded.first_seen, ioc_enrichment.first_seen), "
    "urlhaus_hit = COALESCE(excluded.urlhaus_hit, ioc_enrichment.urlhaus_hit), "
    "urlhaus_tags = COALESCE(excluded.urlhaus_tags, ioc_enrichment.urlhaus_tags), "
    "enriched_at = CURRENT_TIMESTAMP";

// One `iocs` row as read: both fields come from text columns.
struct Indicator {
    std::string value;
    std::string type;
};

/// Each (type, value) once, at its first place: the answers land in one row per pair, so a
/// repeat would only spend the services' quota on asking again.
std::vector<Indicator> distinct_indicators(std::vector<Indicator> rows)
{
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<Indicator> distinct;
    distinct.reserve(rows.size());
    for (auto& row : rows) {
        if (seen.emplace(row.type, row.value).second) {
            distinct.push_back(std::move(row));
        }
    }
    return distinct;
}

// Used here only for the legacy variable name; unset, non-UTF-8 or blank counts as not configured.
bool configured(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr && text::is_valid_utf8(value) && !text::is_blank(value);
}

// The first outcome that knows a field keeps it; later providers never overwrite it.
template <typename T>
void take_if_absent(std::optional<T>& target, const std::optional<T>& source)
{
    if (!target && source) {
        target = source;
    }
}

/// One lookup that cannot throw: an escaped exception becomes an `Other` failure.
LookupOutcome ask(const EnrichmentProvider& provider, std::string_view value, std::string_view type)
{
    // `lookup` is declared never to throw; this still turns any escaped exception into a reported
    // failure instead of ending the thread or the run.
    try {
        return provider.lookup(value, type);
    } catch (const std::exception& error) {
        return LookupError::other(error.what());
    } catch (...) {
        return LookupError::other("unknown failure");
    }
}

/// Asks every provider at once and gives the outcomes in provider order. The first provider
/// runs on the caller's thread; a thread that cannot be started runs its lookup here too.
std::vector<LookupOutcome> ask_all(const ProviderList& providers, const Indicator& indicator)
{
    // Slot 0 of `pending` is never filled. `outcomes` starts as `Skipped` everywhere so that every
    // slot holds a value before it is assigned. The lambdas hold `provider` and `indicator` by
    // reference, and each future is waited on before this function returns.
    std::vector<std::optional<std::future<LookupOutcome>>> pending(providers.size());
    std::vector<LookupOutcome> outcomes(providers.size(), LookupError::skipped());
    for (std::size_t i = 1; i < providers.size(); ++i) {
        try {
            pending[i] = std::async(std::launch::async, [&provider = *providers[i], &indicator]() {
                return ask(provider, indicator.value, indicator.type);
            });
        } catch (const std::system_error&) {
            // `std::async` reports a thread it cannot start with `std::system_error`. The emptied
            // slot makes the next loop run that lookup inline.
            pending[i].reset();
        }
    }
    // Runs provider 0, and any provider without a future, on this thread while the started threads
    // work.
    for (std::size_t i = 0; i < providers.size(); ++i) {
        if (pending[i]) {
            continue;
        }
        outcomes[i] = ask(*providers[i], indicator.value, indicator.type);
    }
    // Results are collected by index, not by finishing order, so position i always holds provider
    // i's outcome. That is the source number that `merge_answers` relies on.
    for (std::size_t i = 1; i < providers.size(); ++i) {
        if (pending[i]) {
            outcomes[i] = pending[i]->get();
        }
    }
    return outcomes;
}

// Both columns must be text. A NULL or numeric `value` or `type` fails the whole read, naming the
// column's index and name.
Result<std::vector<Indicator>> read_indicators(store::StoreConnection& connection)
{
    return store::guarded([&]() -> Result<std::vector<Indicator>> {
        SQLite::Statement select(connection.db(), std::string(SELECT_SQL));
        std::vector<Indicator> indicators;
        while (select.executeStep()) {
            for (int index = 0; index < 2; ++index) {
                const auto column = select.getColumn(index);
                if (!column.isText()) {
                    return fail(fmt::format("Invalid column type at index: {}, name: {}", index, column.getName()));
                }
            }
            indicators.push_back(Indicator{select.getColumn(0).getString(), select.getColumn(1).getString()});
        }
        return indicators;
    });
}

// An absent value binds NULL, which the upsert's COALESCE turns into "keep the stored value".
template <typename T>
void bind_optional(SQLite::Statement& statement, int index, const std::optional<T>& value)
{
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bind(index);
    }
}

// The statement is shared across indicators. Resetting it and clearing its bindings first keeps
// nothing from the previous indicator, and the reset after `exec` leaves it ready for the next
// one.
Status write_row(SQLite::Statement& upsert, const Indicator& indicator, const EnrichmentRow& row)
{
    return store::guarded([&]() -> Status {
        upsert.reset();
        upsert.clearBindings();
        upsert.bind(1, indicator.value);
        upsert.bind(2, indicator.type);
        bind_optional(upsert, 3, row.vt_score);
        bind_optional(upsert, 4, row.vt_hits);
        bind_optional(upsert, 5, row.first_seen);
        bind_optional(upsert, 6, row.urlhaus_hit);
        bind_optional(upsert, 7, row.urlhaus_tags);
        upsert.exec();
        upsert.reset();
        return {};
    });
}

/// The answers to requests that were made: an indicator kind a provider is not asked about is
/// answered without one, and that answer proves nothing about the service.
std::size_t count_answers(const ProviderList& providers, const Indicator& indicator,
                          const std::vector<LookupOutcome>& outcomes)
{
    // Only data from a provider that `asks_about` this type counts. An ip indicator answered
    // without a request by a provider that does not ask about ips adds nothing.
    std::size_t answers = 0;
    for (std::size_t position = 0; position < outcomes.size(); ++position) {
        if (std::holds_alternative<EnrichmentData>(outcomes[position]) &&
            providers[position]->asks_about(indicator.type)) {
            ++answers;
        }
    }
    return answers;
}

// A stored key counts only when it is present and not blank.
bool has_key(const std::optional<std::string>& key) { return key && !text::is_blank(*key); }

} // namespace

// Checks the legacy variable, then the VirusTotal key, then the URLhaus key, and stops at the
// first one found.
bool enrichment_keys_configured(const std::filesystem::path& config_folder)
{
    return configured(ACCEPTED_URLHAUS_VARIABLE) || has_key(store::read_virus_total_key(config_folder)) ||
           has_key(store::read_urlhaus_key(config_folder));
}

// `into` starts with every field absent, so the first outcome to know a field fills it. Each
// non-Skipped error adds one line, numbered by its position.
MergedAnswers merge_answers(std::string_view value, std::string_view ioc_type,
                            const std::vector<LookupOutcome>& outcomes)
{
    MergedAnswers merged;
    EnrichmentData& into = merged.data;
    for (std::size_t position = 0; position < outcomes.size(); ++position) {
        if (const auto* error = std::get_if<LookupError>(&outcomes[position])) {
            if (error->kind() != LookupError::Kind::Skipped) {
                merged.failures.push_back(
                    fmt::format("Enrich failed for ({} {}), src#{}: {}", ioc_type, value, position, error->text()));
            }
            continue;
        }
        const auto& answer = std::get<EnrichmentData>(outcomes[position]);
        // Only position 0 supplies `vt_score` and `vt_hits`; these fields from later providers are
        // ignored.
        if (position == 0) {
            into.vt_score = answer.vt_score;
            into.vt_hits = answer.vt_hits;
            take_if_absent(into.first_seen, answer.first_seen);
        } else if (!into.urlhaus_first_seen) {
            // A later provider's date goes to `urlhaus_first_seen`, never to `first_seen`, so that
            // `keep_earliest_first_seen` can pick between the two. When the answer has neither
            // date the field stays absent, and the next provider may still fill it.
            into.urlhaus_first_seen = answer.urlhaus_first_seen ? answer.urlhaus_first_seen : answer.first_seen;
        }
        take_if_absent(into.url_count, answer.url_count);
        take_if_absent(into.urlhaus_status, answer.urlhaus_status);
        take_if_absent(into.urlhaus_tags, answer.urlhaus_tags);
        take_if_absent(into.urlhaus_reference, answer.urlhaus_reference);
    }
    return merged;
}

// The earliest date is chosen first, so a URLhaus date alone can make `first_seen` known. For
// example, a URLhaus answer with a status and a date but no VirusTotal answer yields a row with
// `urlhaus_hit` 1. The same answer without a date yields nothing.
std::optional<EnrichmentRow> enrichment_row(EnrichmentData merged)
{
    keep_earliest_first_seen(merged);
    if (!merged.vt_score && !merged.vt_hits && !merged.first_seen) {
        return std::nullopt;
    }
    EnrichmentRow row;
    row.vt_score = merged.vt_score;
    row.vt_hits = merged.vt_hits;
    row.first_seen = merged.first_seen;
    // Otherwise `urlhaus_hit` stays NULL, never 0, so the upsert keeps whatever was stored.
    if (merged.url_count || merged.urlhaus_status || merged.urlhaus_first_seen || merged.urlhaus_reference) {
        row.urlhaus_hit = 1;
    }
    if (merged.urlhaus_tags) {
        // A known but empty tag list is written as an empty string, not NULL.
        row.urlhaus_tags = fmt::format("{}", fmt::join(*merged.urlhaus_tags, ","));
    }
    return row;
}

// The order matters: `merge_answers` takes the VirusTotal fields from position 0 and the URLhaus
// date from later positions.
Status run_enrich_iocs(store::StoreConnection& connection, std::chrono::seconds timeout)
{
    return run_enrich_iocs(connection, [timeout] {
        ProviderList providers;
        providers.push_back(new_virustotal_provider());
        providers.push_back(new_urlhaus_provider(timeout));
        return providers;
    });
}

Status run_enrich_iocs(store::StoreConnection& connection, const std::function<ProviderList()>& make_providers,
                       const std::filesystem::path& config_folder)
{
    // The check comes before `make_providers`, so no provider is built when no key is configured.
    if (!enrichment_keys_configured(config_folder)) {
        console::out_line(NO_ENRICHMENT_KEYS_MESSAGE);
        return {};
    }
    // Built once and used for every indicator of the run.
    const ProviderList providers = make_providers();

    auto rows = read_indicators(connection);
    if (!rows) {
        return fail(rows.error());
    }
    const std::vector<Indicator> indicators = distinct_indicators(std::move(*rows));
    // A statement that cannot be prepared ends the run before any lookup is made.
    auto prepared = store::guarded([&]() -> Result<std::unique_ptr<SQLite::Statement>> {
        return std::make_unique<SQLite::Statement>(connection.db(), std::string(UPSERT_SQL));
    });
    if (!prepared) {
        return fail(prepared.error());
    }
    SQLite::Statement& upsert = **prepared;

    std::size_t failed_lookups = 0;
    std::size_t answers = 0;
    std::size_t position = 0;
    for (const auto& indicator : indicators) {
        if (position > 0) {
            // Only between indicators: the services' rate limit counts requests, and a run
            // that has nothing more to ask has nothing to wait for.
            sleep_for(ENRICH_PAUSE);
        }
        ++position;
        // Type and value are stored text and may hold control characters; they are escaped before
        // reaching the terminal.
        console::err_line(text::escape_controls(
            fmt::format(LOOKUP_LINE, position, indicators.size(), indicator.type, indicator.value)));
        const auto outcomes = ask_all(providers, indicator);
        const auto merged = merge_answers(indicator.value, indicator.type, outcomes);
        for (const auto& line : merged.failures) {
            console::err_line(text::escape_controls(line));
        }
        failed_lookups += merged.failures.size();
        answers += count_answers(providers, indicator, outcomes);
        // A store error returns at once, and the remaining indicators are not asked.
        if (const auto row = enrichment_row(merged.data)) {
            if (auto written = write_row(upsert, indicator, *row); !written) {
                return written;
            }
        }
    }
    // Skipped lookups are neither: a run whose lookups were all skipped has not failed.
    if (failed_lookups > 0 && answers == 0) {
        // For example, 3 failures and no answers end with "every enrichment lookup failed (3
        // failed, none answered)". A single answer anywhere in the run makes it succeed.
        return fail(fmt::format("every enrichment lookup failed ({} failed, none answered)", failed_lookups));
    }
    return {};
}

} // namespace vorna::indicators
