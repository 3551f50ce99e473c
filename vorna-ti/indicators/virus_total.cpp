/*
 * Maps an indicator kind to a VirusTotal v3 path and fetches that object with one GET. It reads
 * the malicious and suspicious counts of its last analysis into a hit count and a capped score.
 * `lookup` builds a fresh client on every call, writes a trace line for each reply, and sorts
 * statuses into lookup errors. It then hands the raw body to `parse_virus_total_reply`, which also
 * works on a body alone. The provider keeps only its key and base URL between calls.
 */
#include "indicators/virus_total.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/console.h"
#include "platform/dotenv.h"
#include "platform/terminal_text.h"
#include "platform/unicode_text.h"
#include "web/http_client.h"
#include "web/url.h"

namespace vorna::indicators {

namespace {

using Json = nlohmann::json;

constexpr std::string_view API_KEY_HEADER = "x-apikey";

/// Five points a hit; the score stops at 100.
constexpr std::int32_t POINTS_PER_HIT = 5;
constexpr std::int32_t MAX_SCORE = 100;

struct PathRow {
    std::string_view ioc_type;
    std::string_view path;
};

// The three hash kinds share the files path; the kind word must match exactly.
constexpr std::array<PathRow, 5> PATHS = {{
    {"ip", "/api/v3/ip_addresses/"},
    {"domain", "/api/v3/domains/"},
    {"md5", "/api/v3/files/"},
    {"sha1", "/api/v3/files/"},
    {"sha256", "/api/v3/files/"},
}};

/// A count of the statistics object: an integer within signed 64 bits, else 0; then the
/// low 32 bits of it.
std::int32_t stats_count(const Json& stats, const char* name)
{
    // A missing key, a float or a string counts as 0. Unsigned values above the signed 64-bit
    // maximum count as 0 as well. The rest are cut to their low 32 bits, so 4294967301 (2^32 + 5)
    // gives 5 and -1 stays -1.
    const auto found = stats.find(name);
    if (found == stats.end() || !found->is_number_integer()) {
        return 0;
    }
    std::uint64_t bits = 0;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return 0;
        }
        bits = value;
    } else {
        bits = static_cast<std::uint64_t>(found->get<std::int64_t>());
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

std::string shown(std::optional<std::int32_t> value)
{
    // Shows a score or hit count in the trace as "Some(25)" or "None".
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

} // namespace

std::optional<std::string_view> virus_total_path(std::string_view ioc_type)
{
    for (const auto& row : PATHS) {
        if (row.ioc_type == ioc_type) {
            return row.path;
        }
    }
    return std::nullopt;
}

LookupOutcome parse_virus_total_reply(std::string_view body)
{
    Json root;
    try {
        root = Json::parse(body);
    } catch (const Json::exception& error) {
        // The reader's message quotes the body's last token, which may be most of the body.
        return LookupError::json(http::body_excerpt(error.what()));
    }
    // A level that is not an object stops the walk on that node, and a missing key clears it.
    // Either way the object check below returns empty data.
    const Json* node = &root;
    for (const char* key : {"data", "attributes", "last_analysis_stats"}) {
        if (!node->is_object()) {
            break;
        }
        const auto found = node->find(key);
        if (found == node->end()) {
            node = nullptr;
            break;
        }
        node = &*found;
    }
    EnrichmentData data;
    if (node == nullptr || !node->is_object()) {
        return data;
    }
    // The counts are cast back to unsigned so the addition wraps instead of overflowing a signed
    // integer.
    const auto malicious = static_cast<std::uint32_t>(stats_count(*node, "malicious"));
    const auto suspicious = static_cast<std::uint32_t>(stats_count(*node, "suspicious"));
    // Counts wrap like the 32-bit arithmetic they are reported in.
    const auto hits = static_cast<std::int32_t>(malicious + suspicious);
    // For 3 malicious and 2 suspicious: 5 hits and 25 points. For 30 hits: 150 points, capped to
    // 100.
    const auto points = static_cast<std::int32_t>(static_cast<std::uint32_t>(hits) * POINTS_PER_HIT);
    data.vt_hits = hits;
    data.vt_score = points < MAX_SCORE ? points : MAX_SCORE;
    return data;
}

VirusTotalProvider::VirusTotalProvider(std::string api_key, std::string base_url)
    : m_api_key(std::move(api_key)), m_base_url(std::move(base_url))
{
}

LookupOutcome VirusTotalProvider::lookup(std::string_view value, std::string_view ioc_type) const
{
    // Both skip checks run before any client is built, so a skipped lookup makes no request.
    if (text::is_blank(m_api_key)) {
        return LookupError::skipped();
    }
    const auto path = virus_total_path(ioc_type);
    if (!path) {
        return LookupError::skipped();
    }
    http::ClientOptions options;
    options.user_agent = std::string(VIRUS_TOTAL_USER_AGENT);
    options.timeout = VIRUS_TOTAL_TIMEOUT;
    // A client is built on every call with the fixed user agent and timeout.
    auto client = http::Client::create(std::move(options));
    if (!client) {
        return LookupError::other(client.error().message);
    }

    http::Request request;
    // The value is encoded as one path segment and appended directly after the base and the path.
    request.url = m_base_url + std::string(*path) + encode_path_segment(value);
    request.headers.emplace_back(std::string(API_KEY_HEADER), m_api_key);
    request.secret_headers.emplace_back(API_KEY_HEADER);
    auto response = (*client)->send(request);
    if (!response) {
        return LookupError::http(response.error().message);
    }

    // This trace line is written for every reply, before its status is sorted.
    const std::string status = http::status_line(response->status);
    console::err_line(text::escape_controls(fmt::format("[vt] {} {} -> http_status={}", ioc_type, value, status)));
    if (response->status == 404 || response->status == 429) {
        return LookupError::skipped();
    }
    if (response->status != 200) {
        return LookupError::http(fmt::format("VT {} {}", status, http::display_url(request.url)));
    }

    // The reply is read as JSON bytes whatever charset it declares.
    auto outcome = parse_virus_total_reply(response->raw_body);
    // The score line is written only when the body decoded; a JSON error adds no second line.
    if (const auto* data = std::get_if<EnrichmentData>(&outcome)) {
        console::err_line(text::escape_controls(fmt::format("[vt] {} {} -> vt_score={} vt_hits={}", ioc_type, value,
                                                            shown(data->vt_score), shown(data->vt_hits))));
    }
    return outcome;
}

std::shared_ptr<VirusTotalProvider> new_virustotal_provider(const std::filesystem::path& config_folder)
{
    std::string base = dotenv::utf8_variable(VIRUS_TOTAL_ROOT_VARIABLE).value_or(std::string());
    // Unlike the URLhaus base, a set but empty variable falls back to the default.
    if (base.empty()) {
        base = std::string(VIRUS_TOTAL_BASE_URL);
    }
    return std::make_shared<VirusTotalProvider>(store::read_virus_total_key(config_folder).value_or(std::string()),
                                                std::move(base));
}

} // namespace vorna::indicators
