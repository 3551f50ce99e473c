#pragma once

#include <atomic>
#include <cstddef>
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

/// Connections the server serves at once; one more is answered 503 and closed at once.
inline constexpr std::size_t TAXII_MAX_CONNECTIONS = 256;

/// The two fixed collections: curated indicators from the store, and the indicator objects
/// that `taxii-ingest` stored in `stix_objects`.
inline constexpr std::string_view CURATED_COLLECTION_ID = "vorna-public-iocs";
inline constexpr std::string_view STORED_COLLECTION_ID = "osint-taxii-iocs";

/// The key of `taxii-serve` as given: `given` when present (even empty), else
/// VORNA_TAXII_API_KEY when it is set and not empty, whatever bytes it holds, else none.
/// Never fails.
std::optional<std::string> taxii_api_key_from_env(const std::optional<std::string>& given);

/// Read-only connections to the served store, opened on first need and reused by later
/// requests; one is lent to each request that reads the store. Never creates the file.
class StoreReaders;

/// What every handler shares: immutable texts behind shared handles, so a copy per request
/// copies a few handles. A null `api_key` means the server is open. A null `readers` makes
/// each objects request open its own read-only connection.
struct TaxiiServerState {
    std::shared_ptr<const std::string> db_path;
    std::shared_ptr<const std::string> api_key;
    std::shared_ptr<const std::string> base_url; ///< "http://" and the bind text as typed: the base without a Host
    std::shared_ptr<StoreReaders> readers;
};

/// Readers lent at once by default: twice the cores (at least two), so that many connections
/// share a few page caches instead of each holding its own.
std::size_t default_store_reader_bound();

/// A pool of `StoreReaders` over `db_path` for a state: at most `bound` readers are lent at
/// once, and a request waits for one when all are out.
std::shared_ptr<StoreReaders> make_store_readers(const std::string& db_path,
                                                 std::size_t bound = default_store_reader_bound());

/// The most readers that `readers` has had lent at one time.
std::size_t peak_store_readers_in_use(const StoreReaders& readers);

/// Bounds the memory that the page caches of every store reader in this process take together;
/// the serving process calls it once before it serves.
void bound_store_readers_memory();

/// Resolves the key (without white space at its ends), the store path (`--db-path`, else
/// VORNA_TI_DB) and the base address. Errors: "invalid --api-key" or "invalid
/// VORNA_TAXII_API_KEY" for a key that no request can carry so that the key check passes it
/// (empty, only white space, a byte the check refuses, longer than a field line carries, or
/// holding a percent escape the server decodes), its cause saying which; then "VORNA_TI_DB not
/// set and no --db-path given".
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

/// Whether the key check takes `byte` in an Authorization value: printable ASCII (the blank
/// included) and the tab.
[[nodiscard]] constexpr bool authorization_byte_allowed(unsigned char byte)
{
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
}

/// Whether a request may pass: always without a key; with one, the first Authorization value
/// must hold only bytes that `authorization_byte_allowed` takes, "Bearer " or "bearer ", then
/// exactly the key. The key is compared in time that does not depend on where it differs.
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
    std::optional<std::string> allow;  ///< the Allow header of a 405
};

/// 200 with the envelope without objects: {"objects":[],"more":false}.
TaxiiResponse empty_envelope_response();

/// The query of an objects request.
struct ObjectsQuery {
    std::optional<std::uint32_t> limit;
    std::optional<std::string> next;  ///< where the previous page ended, as that page's "next" said
};

/// Reads a raw query text (after "?", form-encoded). Nothing when a pair does not decode
/// (a bad escape or bytes that are not UTF-8), "limit" or "next" is repeated, or "limit" is
/// not an unsigned 32-bit decimal (optional "+", digits only); other keys are ignored.
std::optional<ObjectsQuery> visit_objects_query(std::string_view raw_query);

/// The JSON value a stored `raw` text holds, or {} when it is not JSON.
nlohmann::json stored_row_to_object(std::string_view raw);

/// Where a request says it was sent: its Host header, and the X-Forwarded-Proto header that a
/// proxy in front of the server adds (each the only one of its name, else absent).
struct RequestOrigin {
    std::optional<std::string> host;
    std::optional<std::string> forwarded_proto;
};

/// Whether a Host value is a sane "host[:port]": a name of letters, digits, "-", ".", "_" and
/// "~", an IPv4 address, or a bracketed IPv6 address, then an optional port of 1 to 5 digits
/// up to 65535. Nothing else (no blanks, controls, "@", "/" or other path characters).
[[nodiscard]] bool is_sane_host(std::string_view host);

/// A port number written as decimal digits only, at most 65535; nothing for any other text.
std::optional<std::uint16_t> parse_port(std::string_view text);

/// The base of the addresses the server advertises, without a final "/": "https" when the
/// first X-Forwarded-Proto value is https (any case), else "http"; then "://" and the request's
/// Host when it is sane, else the bind text of `state.base_url`.
std::string advertised_base_url(const TaxiiServerState& state, const RequestOrigin& origin);

/// The handlers. Each runs the key check first (401 without a body on failure). Discovery names
/// the API root under `advertised_base_url`.
TaxiiResponse handle_discovery(const TaxiiServerState& state, const std::optional<std::string>& authorization,
                               const RequestOrigin& origin);
TaxiiResponse handle_api_root(const TaxiiServerState& state, const std::optional<std::string>& authorization);
TaxiiResponse handle_list_collections(const TaxiiServerState& state, const std::optional<std::string>& authorization);
/// A TAXII error message: {"title":...,"description":...,"http_status":"..."} with that status.
TaxiiResponse taxii_error_response(int status, std::string_view title, std::string_view description);

/// 404 with the TAXII error "collection id not found": the answer for an unknown collection on
/// every collection route.
TaxiiResponse unknown_collection_response();

/// 404 with the TAXII error "collection id not found" for an unknown id.
TaxiiResponse handle_get_collection(const TaxiiServerState& state, const std::optional<std::string>& authorization,
                                    const std::string& id);
/// One page of a collection's objects in a stable order: "more" and "next" say whether and
/// where it goes on. 404 for an unknown collection, 400 for a "next" that is not a page of it,
/// 500 (and a "[!] " line on standard error) when the store is missing, unreadable or corrupt.
TaxiiResponse handle_get_objects(const TaxiiServerState& state, const std::optional<std::string>& authorization,
                                 const std::string& id, const ObjectsQuery& query);

/// Answers one request without a socket: the route of the raw `target` (path and query as
/// sent), the method check, the decoding of the id and query, then the handler. `authorization`
/// is the first Authorization header, if any.
TaxiiResponse answer_taxii_request(const TaxiiServerState& state, std::string_view method, std::string_view target,
                                   const std::optional<std::string>& authorization, const RequestOrigin& origin = {});

/// A bound TAXII server. `serve` answers requests on a pool of threads until `stop`.
class TaxiiServer {
public:
    /// Builds the routes over `state` and binds a listener to `address` (port 0: the system
    /// picks one). Error: "cannot listen on {address}" with the operating system's reason.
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

    /// Whether a worker holds the connection from `peer_port` (the client's port) while it
    /// waits for bytes of a request: kept alive between requests, or reading one. Lets a caller
    /// know that a connection it opened has reached that wait.
    [[nodiscard]] bool awaits_bytes_from(int peer_port) const;

private:
    TaxiiServer() = default;
    std::unique_ptr<httplib::Server> m_server;  ///< the server of taxii.cpp with its own connection loop
    int m_port = 0;
    std::atomic<bool> m_serving{false};
    std::atomic<bool> m_stop_requested{false};
};

/// The `taxii-serve` run: settings, routes, address, the listener, then the banner "Vorna TAXII
/// listening on http://{address}" once it is bound, then serving until the process ends.
/// Returns only errors.
Status serve_taxii(const cli::TaxiiServeArgs& args);

} // namespace vorna::exchange
