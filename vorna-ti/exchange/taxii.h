#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/records.h"
#include "platform/error.h"

namespace httplib {
class Server;
} // namespace httplib

/// The read-only TAXII 2.1 server of `taxii-serve`: settings, the bearer-key check, the
/// routes and their handlers, and the listener.
namespace vorna::exchange {

/// The media type of every response body of the server.
inline constexpr std::string_view TAXII_CONTENT_TYPE = "application/taxii+json;version=2.1";

/// The two fixed collections: curated indicators from the store, and the indicator objects
/// that `taxii-ingest` stored in `stix_objects`.
inline constexpr std::string_view CURATED_COLLECTION_ID = "vorna-public-iocs";
inline constexpr std::string_view STORED_COLLECTION_ID = "osint-taxii-iocs";

/// The key of `taxii-serve`: `given` when present (even empty), else VORNA_TAXII_API_KEY when
/// it is set and valid UTF-8 (an empty value counts), else none. Never fails.
std::optional<std::string> taxii_api_key_from_env(const std::optional<std::string>& given);

/// What every handler shares: immutable texts behind shared handles, so a copy per request
/// copies three handles. A null `api_key` means the server is open.
struct TaxiiServerState {
    std::shared_ptr<const std::string> db_path;
    std::shared_ptr<const std::string> api_key;
    std::shared_ptr<const std::string> base_url;  ///< "http://" and the bind text as typed
};

/// Resolves the key, the store path (`--db-path`, else VORNA_TI_DB) and the base address.
/// Error: "VORNA_TI_DB not set and no --db-path given".
Result<TaxiiServerState> resolve_taxii_settings(const cli::TaxiiServeArgs& args);

/// A listening address: an IPv4 address and port, or a bracketed IPv6 address and port.
struct BindAddress {
    std::string host;       ///< the address without brackets, as the socket layer takes it
    std::uint16_t port = 0;
    std::string canonical;  ///< "127.0.0.1:8080", "[::1]:8080" (short IPv6 form)
};

/// Parses a bind text without resolving names. Error: "invalid --bind" with the reason as
/// its cause.
Result<BindAddress> parse_bind_address(std::string_view text);

/// Whether a request may pass: always without a key; with one, the first Authorization value
/// must be visible ASCII or tabs, "Bearer " or "bearer ", then exactly the key. The key is
/// compared in time that does not depend on where it differs.
[[nodiscard]] bool check_bearer_key(const std::optional<std::string>& authorization,
                                    const std::optional<std::string_view>& key);

/// The body of the objects endpoint.
struct TaxiiEnvelope {
    std::vector<nlohmann::json> objects;
    bool more = false;
    std::optional<std::string> next;
};

/// Compact JSON of an envelope: "objects", "more", then "next" only when present. Error when
/// a value does not serialize (text that is not UTF-8).
Result<std::string> serialize_taxii_envelope(const TaxiiEnvelope& envelope);

/// One answer of a handler. A body goes out with the Content-Type `TAXII_CONTENT_TYPE`; an
/// answer without a body carries no Content-Type.
struct TaxiiResponse {
    int status = 200;
    std::optional<std::string> body;
};

/// 200 with the envelope without objects: {"objects":[],"more":false}.
TaxiiResponse empty_envelope_response();

/// The query of an objects request.
struct ObjectsQuery {
    std::optional<std::uint32_t> limit;
    std::optional<std::string> next;  ///< accepted and ignored
};

/// Reads a raw query text (after "?", form-encoded). Nothing when a pair does not decode
/// (a bad escape or bytes that are not UTF-8), "limit" or "next" is repeated, or "limit" is
/// not an unsigned 32-bit decimal (optional "+", digits only); other keys are ignored.
std::optional<ObjectsQuery> visit_objects_query(std::string_view raw_query);

/// One curated row as a STIX 2.1 indicator (keys sorted, a fresh id, the current time), or
/// nothing when `type` is not one of the eight indicator words.
std::optional<nlohmann::json> ioc_row_to_indicator(std::string_view type, std::string_view value,
                                                   const std::optional<std::string>& seen_at);

/// The JSON value a stored `raw` text holds, or {} when it is not JSON.
nlohmann::json stored_row_to_object(std::string_view raw);

/// The handlers. Each runs the key check first (401 without a body on failure).
TaxiiResponse handle_discovery(const TaxiiServerState& state, const std::optional<std::string>& authorization);
TaxiiResponse handle_api_root(const TaxiiServerState& state, const std::optional<std::string>& authorization);
TaxiiResponse handle_list_collections(const TaxiiServerState& state, const std::optional<std::string>& authorization);
/// 404 with {"details":"collection id not found","title":"Not Found"} for an unknown id.
TaxiiResponse handle_get_collection(const TaxiiServerState& state, const std::optional<std::string>& authorization,
                                    const std::string& id);
/// Opens its own connection on the state's store; store problems give the empty envelope.
TaxiiResponse handle_get_objects(const TaxiiServerState& state, const std::optional<std::string>& authorization,
                                 const std::string& id, const ObjectsQuery& query);

/// Answers one request without a socket: the route of the raw `target` (path and query as
/// sent), the method check (405, to go out with "Allow: GET, HEAD"), the decoding of the id
/// and query, then the handler. `authorization` is the first Authorization header, if any.
TaxiiResponse answer_taxii_request(const TaxiiServerState& state, std::string_view method, std::string_view target,
                                   const std::optional<std::string>& authorization);

/// A bound TAXII server. `serve` answers requests on a pool of threads until `stop`.
class TaxiiServer {
public:
    /// Builds the routes over `state` and binds a listener to `address` (port 0: the system
    /// picks one). Error: the operating system's reason when binding fails.
    static Result<std::unique_ptr<TaxiiServer>> bind(TaxiiServerState state, const BindAddress& address);
    ~TaxiiServer();
    TaxiiServer(const TaxiiServer&) = delete;
    TaxiiServer& operator=(const TaxiiServer&) = delete;

    /// The port the listener is bound to.
    [[nodiscard]] int port() const { return m_port; }

    /// Serves until `stop`; an error when the listener fails. Returns at once after `stop`.
    Status serve();

    /// Ends `serve` from any thread, before or while it runs.
    void stop();

private:
    TaxiiServer() = default;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::atomic<bool> m_serving{false};
    std::atomic<bool> m_stop_requested{false};
};

/// The `taxii-serve` run: settings, routes, address, the banner "Vorna TAXII listening on
/// http://{address}", the listener, then serving until the process ends. Returns only errors.
Status serve_taxii(const cli::TaxiiServeArgs& args);

} // namespace vorna::exchange
