#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "indicators/enrichment.h"
#include "store/secrets.h"

/// The VirusTotal API v3 provider: last-analysis statistics of IP addresses, domains and
/// file hashes, turned into a detection score and a hit count.
namespace vorna::indicators {

/// The service's scheme and host; the API paths follow it directly. Tests point a provider
/// elsewhere through its constructor, and runs of the program through the variable
/// VIRUS_TOTAL_ROOT_VARIABLE when it is set and not empty.
inline constexpr std::string_view VIRUS_TOTAL_BASE_URL = "https://www.virustotal.com";
inline constexpr std::string_view VIRUS_TOTAL_ROOT_VARIABLE = "VORNA_VT_API_ROOT";

/// The user agent and whole-request timeout of the client that each lookup builds.
inline constexpr std::string_view VIRUS_TOTAL_USER_AGENT = "VorNA-TI/0.1";
inline constexpr std::chrono::seconds VIRUS_TOTAL_TIMEOUT{12};

/// The API path before the value for an indicator kind ("ip", "domain", "md5", "sha1",
/// "sha256", compared exactly); nothing for any other word.
[[nodiscard]] std::optional<std::string_view> virus_total_path(std::string_view ioc_type);

/// Reads the body of a 200 reply: `vt_hits` (malicious plus suspicious) and `vt_score`
/// (five points a hit, at most 100) from data.attributes.last_analysis_stats, both absent
/// when that is no object. A body that is not JSON gives the `Json` error.
[[nodiscard]] LookupOutcome parse_virus_total_reply(std::string_view body);

/// Asks VirusTotal; holds the key (possibly empty) and the base URL.
class VirusTotalProvider final : public EnrichmentProvider {
public:
    explicit VirusTotalProvider(std::string api_key, std::string base_url = std::string(VIRUS_TOTAL_BASE_URL));

    /// One GET with the key in "x-apikey"; "[vt]" trace lines on standard error (never the
    /// key). Blank key or a kind without a path, 404 and 429: `Skipped`; no reply: `Http`;
    /// another status than 200: `Http` "VT {status} {address}"; a body that is not JSON: `Json`.
    [[nodiscard]] LookupOutcome lookup(std::string_view value, std::string_view ioc_type) const override;

    [[nodiscard]] const std::string& api_key() const { return m_api_key; }
    [[nodiscard]] const std::string& base_url() const { return m_base_url; }

private:
    std::string m_api_key;
    std::string m_base_url;
};

/// The provider with VT_API_KEY when it is set and not blank (untrimmed), else the key of
/// the secrets file in `config_folder`, else the empty key; its base URL from
/// VIRUS_TOTAL_ROOT_VARIABLE, else VIRUS_TOTAL_BASE_URL. Never fails; prints nothing.
std::shared_ptr<VirusTotalProvider> new_virustotal_provider(
    const std::filesystem::path& config_folder = store::default_config_folder());

} // namespace vorna::indicators
