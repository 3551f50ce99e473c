#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

/// What every enrichment source shares: the answer record, the lookup error and the
/// provider interface that the enrichment run drives.
namespace vorna::indicators {

/// The answer of one lookup, and after merging of all providers for one indicator. An
/// absent field means the provider learned nothing for it; a miss has every field absent.
struct EnrichmentData {
    std::optional<std::int32_t> vt_score;
    std::optional<std::int32_t> vt_hits;
    std::optional<std::string> first_seen;
    std::optional<std::uint64_t> url_count;
    std::optional<std::string> urlhaus_status;
    std::optional<std::string> urlhaus_first_seen;
    std::optional<std::vector<std::string>> urlhaus_tags;
    std::optional<std::string> urlhaus_reference;

    bool operator==(const EnrichmentData&) const = default;
};

/// Why a lookup gave no answer. `Skipped` means the provider does not answer for this
/// indicator and is dropped silently; the other kinds are failures that the run reports.
class LookupError {
public:
    enum class Kind { Skipped, Http, BadStatus, Json, Other };

    static LookupError skipped() { return LookupError(Kind::Skipped, {}); }
    static LookupError http(std::string text) { return LookupError(Kind::Http, std::move(text)); }
    static LookupError bad_status(std::string text) { return LookupError(Kind::BadStatus, std::move(text)); }
    static LookupError json(std::string text) { return LookupError(Kind::Json, std::move(text)); }
    static LookupError other(std::string text) { return LookupError(Kind::Other, std::move(text)); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    /// The carried text (empty for `Skipped`).
    [[nodiscard]] const std::string& detail() const { return m_detail; }
    /// The text shown: "skipped", "http error: {}", "bad http status: {}",
    /// "json decode error: {}" or "other error: {}".
    [[nodiscard]] std::string text() const;

    bool operator==(const LookupError&) const = default;

private:
    LookupError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    std::string m_detail;
};

/// The outcome of one lookup: an answer or an error.
using LookupOutcome = std::variant<EnrichmentData, LookupError>;

/// One enrichment source. Providers are built once per run, never changed afterwards and
/// shared by reference counting; `lookup` may run on several threads at once.
class EnrichmentProvider {
public:
    virtual ~EnrichmentProvider() = default;

    /// Asks the source about one stored indicator: `value` and `ioc_type` exactly as in the
    /// `iocs` row. Blocks until the answer is there; never throws.
    [[nodiscard]] virtual LookupOutcome lookup(std::string_view value, std::string_view ioc_type) const = 0;

    /// A constant text naming the provider; "unknown" unless a provider says otherwise.
    [[nodiscard]] virtual std::string_view name() const { return "unknown"; }

    /// Whether `lookup` asks the service about indicators of `ioc_type`. A kind the service is
    /// not asked about is answered without a request; such an answer tells nothing.
    [[nodiscard]] virtual bool asks_about(std::string_view /*ioc_type*/) const { return true; }

protected:
    EnrichmentProvider() = default;
    EnrichmentProvider(const EnrichmentProvider&) = default;
    EnrichmentProvider& operator=(const EnrichmentProvider&) = default;
};

/// Sets `first_seen` to the smaller (byte-wise) of `first_seen` and `urlhaus_first_seen`;
/// when one of them is absent the other is taken. `urlhaus_first_seen` does not change.
void keep_earliest_first_seen(EnrichmentData& data);

} // namespace vorna::indicators
