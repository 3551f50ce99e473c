#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "indicators/enrichment.h"
#include "platform/error.h"
#include "store/secrets.h"

namespace vorna::http {
class Client;
} // namespace vorna::http

/// The URLhaus provider: what the service knows of a URL, a host or a payload hash.
namespace vorna::indicators {

/// The public API's base URL (no trailing slash); URLHAUS_BASE replaces it.
inline constexpr std::string_view URLHAUS_BASE_URL = "https://urlhaus-api.abuse.ch";

/// The notice written once when the provider is built without a key.
inline constexpr std::string_view URLHAUS_NO_KEY_NOTICE =
    "[urlhaus] INFO: No URLHAUS auth key configured; some endpoints may return 401/limited data";

/// The three reply records, one per endpoint.
enum class UrlhausReplyKind { Url, Host, Payload };

/// Where one indicator kind is asked: the endpoint (after "/v1/"), its form field and reply.
struct UrlhausQuery {
    std::string_view endpoint;
    std::string_view form_field;
    UrlhausReplyKind reply;
};

/// The query for an indicator kind ("url"; "ip", "domain", "fqdn", "hostname"; "md5",
/// "sha256"; compared exactly), or nothing for any other word.
[[nodiscard]] std::optional<UrlhausQuery> urlhaus_query(std::string_view ioc_type);

/// A decoded reply: its query status and the answer it gives (filled for "ok", else empty).
struct UrlhausReply {
    std::string query_status;
    EnrichmentData data;
};

/// Decodes a reply body as the record of `kind` and maps a hit to the URLhaus fields.
/// Fails with the decoder's message: a body that is not one JSON object, a missing or
/// non-text `query_status`, a field of the wrong type, a listed field given twice, or a
/// malformed count.
[[nodiscard]] Result<UrlhausReply> decode_urlhaus_reply(UrlhausReplyKind kind, std::string_view body);

/// Asks URLhaus through its own client; holds the key (possibly empty) and the base URL.
class UrlhausProvider final : public EnrichmentProvider {
public:
    /// `client` may be null when it could not be built; lookups then fail with `Other`
    /// carrying `client_error`.
    UrlhausProvider(std::string auth_key, std::string base_url, std::shared_ptr<const http::Client> client,
                    std::string client_error = {});

    /// One form POST with the key in "Auth-Key"; a "[urlhaus]" trace line on standard error
    /// for a decoded reply (never the key). A kind without an endpoint: the empty answer;
    /// blank key, 403 or a body that is empty or HTML: `Skipped`; no reply: `Http`; 401 and
    /// other statuses 400 to 599: `BadStatus`; an undecodable body: `Json`.
    [[nodiscard]] LookupOutcome lookup(std::string_view value, std::string_view ioc_type) const override;

    [[nodiscard]] std::string_view name() const override { return "urlhaus"; }
    /// True for the kinds that have a query: ip, domain, url, md5 and sha256.
    [[nodiscard]] bool asks_about(std::string_view ioc_type) const override;

    [[nodiscard]] const std::string& auth_key() const { return m_auth_key; }
    [[nodiscard]] const std::string& base_url() const { return m_base_url; }

private:
    std::string m_auth_key;
    std::string m_base_url;
    std::shared_ptr<const http::Client> m_client;
    std::string m_client_error;
};

/// The provider with URLHAUS_AUTH_KEY when it is set and not blank, else the key of the
/// secrets file in `config_folder`, else the empty key (then the notice goes to standard
/// error); URLHAUS_BASE exactly as set (even empty), else `URLHAUS_BASE_URL`. Each request
/// may take at most `timeout` (0: no limit), so that a silent server cannot hold the run.
/// Never fails.
std::shared_ptr<UrlhausProvider> new_urlhaus_provider(
    std::chrono::seconds timeout, const std::filesystem::path& config_folder = store::default_config_folder());

} // namespace vorna::indicators
