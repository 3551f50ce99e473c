#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indicators/enrichment.h"
#include "platform/error.h"
#include "store/connection.h"
#include "store/secrets.h"

/// The `enrich-iocs` run: the distinct indicators of the newest rows asked of every provider,
/// one indicator at a time, merged and upserted into `ioc_enrichment`.
namespace vorna::indicators {

/// The providers of one run; the position in the list is the source number ("src#").
using ProviderList = std::vector<std::shared_ptr<const EnrichmentProvider>>;

/// The pause between two indicators' lookups, which paces the requests to the services.
inline constexpr std::chrono::seconds ENRICH_PAUSE{16};

/// The line of a run that no key opens.
inline constexpr std::string_view NO_ENRICHMENT_KEYS_MESSAGE =
    "No VT or URLHaus API keys configured; skipping IOC enrichment.";

/// True when either provider has a key from any source it reads (VT_API_KEY or
/// URLHAUS_AUTH_KEY set, valid UTF-8 and not blank, else the key stored in the secrets file
/// of `config_folder`), or when URLHAUS_API_KEY, still accepted, is set and not blank.
[[nodiscard]] bool enrichment_keys_configured(
    const std::filesystem::path& config_folder = store::default_config_folder());

/// One indicator's answers merged in provider order, and the failure lines
/// "Enrich failed for ({type} {value}), src#{i}: {error}" of the failed lookups.
struct MergedAnswers {
    EnrichmentData data;
    std::vector<std::string> failures;
};

/// Merges the outcomes (index = source number): position 0 gives `vt_score` and `vt_hits`,
/// later positions the URLhaus date, and the first answer with a URLhaus field wins it.
/// `Skipped` is dropped silently.
[[nodiscard]] MergedAnswers merge_answers(std::string_view value, std::string_view ioc_type,
                                          const std::vector<LookupOutcome>& outcomes);

/// The values written to `ioc_enrichment` for one indicator.
struct EnrichmentRow {
    std::optional<std::int32_t> vt_score;
    std::optional<std::int32_t> vt_hits;
    std::optional<std::string> first_seen;
    std::optional<std::int32_t> urlhaus_hit;
    std::optional<std::string> urlhaus_tags;

    bool operator==(const EnrichmentRow&) const = default;
};

/// The row of a merged answer after `keep_earliest_first_seen`: `urlhaus_hit` 1 when any
/// URLhaus date, status, count or reference is known; the tags joined with ",". Nothing
/// when neither `vt_score`, `vt_hits` nor `first_seen` is known (such answers are not stored).
[[nodiscard]] std::optional<EnrichmentRow> enrichment_row(EnrichmentData merged);

/// The run with the two providers of the system (VirusTotal, then URLhaus; URLhaus requests
/// limited to `timeout`, 0 for none). Without a configured key it prints the skip line on
/// standard output and succeeds without touching the store. Each distinct (type, value) of
/// the 70 newest rows is asked once, in the order of its first row, with `ENRICH_PAUSE`
/// between two of them. Each indicator's lookups start with "[{n}/{N}] {type} {value}" on
/// standard error, N counting distinct indicators (the desktop viewer reads its progress
/// from it). Store errors end the run; rows already written stay. When lookups failed and
/// not one request made got an answer, the run fails at its end with one line saying how
/// many failed.
Status run_enrich_iocs(store::StoreConnection& connection, std::chrono::seconds timeout);

/// The run with the providers that `make_providers` builds once the key check has passed.
Status run_enrich_iocs(store::StoreConnection& connection, const std::function<ProviderList()>& make_providers,
                       const std::filesystem::path& config_folder = store::default_config_folder());

} // namespace vorna::indicators
