#include "exchange/taxii.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/console.h"
#include "platform/unicode_text.h"

namespace vorna::exchange {

namespace {

constexpr std::string_view KEY_VARIABLE = "VORNA_TAXII_API_KEY";
constexpr std::string_view DB_PATH_VARIABLE = "VORNA_TI_DB";
constexpr std::string_view NO_DB_PATH_MESSAGE = "VORNA_TI_DB not set and no --db-path given";
constexpr std::string_view INVALID_BIND_MESSAGE = "invalid --bind";

constexpr std::string_view DISCOVERY_TITLE = "VorNA TAXII Discovery";
constexpr std::string_view DISCOVERY_DESCRIPTION = "VorNA TI internal TAXII 2.1 service";
constexpr std::string_view API_ROOT_TITLE = "VorNA TAXII API Root";
constexpr std::string_view API_ROOT_DESCRIPTION = "STIX indicators from local VorNA TI DB";
constexpr std::int64_t MAX_CONTENT_LENGTH = 10'000'000;
constexpr std::string_view STIX_MEDIA_TYPE = "application/stix+json; version=2.1";

/// One collection as the list and the one-collection endpoint describe it.
struct CollectionRecord {
    std::string_view id;
    std::string_view title;
    std::string_view description;
    bool can_read;
    bool can_write;
};

constexpr std::array<CollectionRecord, 2> FIXED_COLLECTIONS = {{
    {CURATED_COLLECTION_ID, "VorNA Curated IOCs", "Indicators curated by VorNA CTI ingestion", true, false},
    {STORED_COLLECTION_ID, "OSINT TAXII IOCs", "Indicators pulled from external TAXII feeds", true, false},
}};

constexpr std::size_t MAX_REQUEST_BODY_BYTES = 64 * 1024;

constexpr std::string_view BEARER_PREFIXES[] = {"Bearer ", "bearer "};
constexpr std::size_t BEARER_PREFIX_LENGTH = 7;

/// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> utf8_variable(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !text::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

/// Compares in time that depends only on the key's length, never on where the texts differ.
bool equals_in_constant_time(std::string_view presented, std::string_view key)
{
    unsigned difference = presented.size() == key.size() ? 0U : 1U;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const unsigned char left = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0U;
        difference |= left ^ static_cast<unsigned char>(key[i]);
    }
    return difference == 0;
}

std::optional<std::uint16_t> parse_port(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 0xFFFF) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(port);
}

tl::unexpected<Error> invalid_bind(std::string reason)
{
    return fail(Error(std::string(INVALID_BIND_MESSAGE), {std::move(reason)}));
}

bool authorized(const TaxiiServerState& state, const std::optional<std::string>& authorization)
{
    return check_bearer_key(authorization, state.api_key ? std::optional<std::string_view>(*state.api_key)
                                                         : std::nullopt);
}

TaxiiResponse unauthorized() { return {401, std::nullopt}; }

/// A JSON body with the given status; 500 without a body when it does not serialize.
template <typename Json>
TaxiiResponse json_response(int status, const Json& value)
{
    try {
        return {status, value.dump()};
    } catch (const std::exception&) {
        return {500, std::nullopt};
    }
}

nlohmann::ordered_json collection_json(const CollectionRecord& record)
{
    nlohmann::ordered_json out;
    out["id"] = record.id;
    out["title"] = record.title;
    out["description"] = record.description;
    out["can_read"] = record.can_read;
    out["can_write"] = record.can_write;
    out["media_types"] = nlohmann::ordered_json::array({STIX_MEDIA_TYPE});
    return out;
}

// ---- Routing --------------------------------------------------------------------------------

enum class Route { Discovery, ApiRoot, Collections, Collection, Objects };

struct RouteMatch {
    Route route;
    std::string_view raw_id;  ///< the id segment as sent (still percent-encoded)
};

constexpr std::string_view COLLECTIONS_PATH = "/taxii2/api/collections";

/// Matches the raw request path against the eight routes: the discovery and API-root paths
/// only with their final slash, the others with or without it; `:id` is one non-empty segment.
std::optional<RouteMatch> match_route(std::string_view path)
{
    if (path == "/taxii2/") {
        return RouteMatch{Route::Discovery, {}};
    }
    if (path == "/taxii2/api/") {
        return RouteMatch{Route::ApiRoot, {}};
    }
    if (path.substr(0, COLLECTIONS_PATH.size()) != COLLECTIONS_PATH) {
        return std::nullopt;
    }
    std::string_view rest = path.substr(COLLECTIONS_PATH.size());
    if (rest.empty() || rest == "/") {
        return RouteMatch{Route::Collections, {}};
    }
    if (rest.front() != '/') {
        return std::nullopt;
    }
    rest.remove_prefix(1);
    const std::string_view id = rest.substr(0, rest.find('/'));
    if (id.empty()) {
        return std::nullopt;
    }
    const std::string_view tail = rest.substr(id.size());
    if (tail.empty() || tail == "/") {
        return RouteMatch{Route::Collection, id};
    }
    if (tail == "/objects" || tail == "/objects/") {
        return RouteMatch{Route::Objects, id};
    }
    return std::nullopt;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/// Percent-decodes (and with `plus_is_blank`, form-decodes) a text; nothing when an escape is
/// malformed or the bytes are not UTF-8.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_blank)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plus_is_blank) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    if (!text::is_valid_utf8(out)) {
        return std::nullopt;
    }
    return out;
}

/// An unsigned 32-bit decimal: an optional "+", then digits only (leading zeros allowed).
std::optional<std::uint32_t> parse_unsigned_32(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

constexpr int METHOD_NOT_ALLOWED = 405;
constexpr std::string_view ALLOWED_METHODS = "GET, HEAD";

void write_response(const TaxiiResponse& answer, httplib::Response& response)
{
    response.status = answer.status;
    if (answer.status == METHOD_NOT_ALLOWED) {
        response.set_header("Allow", std::string(ALLOWED_METHODS));
    }
    if (answer.body) {
        response.set_content(*answer.body, std::string(TAXII_CONTENT_TYPE));
    }
}

/// Installs the routes: one handler ahead of the library's own routing answers every request,
/// so paths are matched as sent and nothing of the library's pattern matching runs.
void build_taxii_router(TaxiiServerState state, httplib::Server& server)
{
    server.set_pre_routing_handler([state = std::move(state)](const httplib::Request& request,
                                                              httplib::Response& response) {
        try {
            std::optional<std::string> authorization;
            if (request.has_header("Authorization")) {
                authorization = request.get_header_value("Authorization");
            }
            write_response(answer_taxii_request(state, request.method, request.target, authorization), response);
        } catch (const std::exception&) {
            response = httplib::Response();
            response.status = 500;
        }
        return httplib::Server::HandlerResponse::Handled;
    });
}

} // namespace

TaxiiResponse answer_taxii_request(const TaxiiServerState& state, std::string_view method, std::string_view target,
                                   const std::optional<std::string>& authorization)
{
    const auto query_start = target.find('?');
    const std::string_view path = target.substr(0, query_start);
    const std::string_view query = query_start == std::string_view::npos ? std::string_view{}
                                                                          : target.substr(query_start + 1);
    const auto match = match_route(path);
    if (!match) {
        return {404, std::nullopt};
    }
    if (method != "GET" && method != "HEAD") {
        return {METHOD_NOT_ALLOWED, std::nullopt};
    }
    switch (match->route) {
    case Route::Discovery:
        return handle_discovery(state, authorization);
    case Route::ApiRoot:
        return handle_api_root(state, authorization);
    case Route::Collections:
        return handle_list_collections(state, authorization);
    case Route::Collection:
    case Route::Objects:
        break;
    }
    const auto id = percent_decode(match->raw_id, false);
    if (!id) {
        return {400, std::nullopt};
    }
    if (match->route == Route::Collection) {
        return handle_get_collection(state, authorization, *id);
    }
    const auto objects_query = visit_objects_query(query);
    if (!objects_query) {
        return {400, std::nullopt};
    }
    return handle_get_objects(state, authorization, *id, *objects_query);
}

std::optional<std::string> taxii_api_key_from_env(const std::optional<std::string>& given)
{
    if (given) {
        return given;
    }
    return utf8_variable(KEY_VARIABLE);
}

Result<TaxiiServerState> resolve_taxii_settings(const cli::TaxiiServeArgs& args)
{
    const auto key = taxii_api_key_from_env(args.api_key);
    std::optional<std::string> db_path = args.db_path;
    if (!db_path) {
        db_path = utf8_variable(DB_PATH_VARIABLE);
    }
    if (!db_path) {
        return fail(std::string(NO_DB_PATH_MESSAGE));
    }
    TaxiiServerState state;
    state.db_path = std::make_shared<const std::string>(std::move(*db_path));
    if (key) {
        state.api_key = std::make_shared<const std::string>(*key);
    }
    state.base_url = std::make_shared<const std::string>("http://" + args.bind);
    return state;
}

Result<BindAddress> parse_bind_address(std::string_view text)
{
    BindAddress address;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return invalid_bind("expected [IPv6 address]:port");
        }
        const std::string host(text.substr(1, close - 1));
        in6_addr parsed{};
        if (inet_pton(AF_INET6, host.c_str(), &parsed) != 1) {
            return invalid_bind("invalid IPv6 address");
        }
        std::array<char, INET6_ADDRSTRLEN> canonical{};
        if (inet_ntop(AF_INET6, &parsed, canonical.data(), canonical.size()) == nullptr) {
            return invalid_bind("invalid IPv6 address");
        }
        address.host = canonical.data();
        port_text = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return invalid_bind("expected an IP address and a port");
        }
        const std::string host(text.substr(0, colon));
        in_addr parsed{};
        if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
            return invalid_bind("invalid IP address syntax");
        }
        std::array<char, INET_ADDRSTRLEN> canonical{};
        if (inet_ntop(AF_INET, &parsed, canonical.data(), canonical.size()) == nullptr) {
            return invalid_bind("invalid IP address syntax");
        }
        address.host = canonical.data();
        port_text = text.substr(colon + 1);
    }
    const auto port = parse_port(port_text);
    if (!port) {
        return invalid_bind("invalid port");
    }
    address.port = *port;
    const bool is_v6 = address.host.find(':') != std::string::npos;
    address.canonical = is_v6 ? fmt::format("[{}]:{}", address.host, address.port)
                              : fmt::format("{}:{}", address.host, address.port);
    return address;
}

bool check_bearer_key(const std::optional<std::string>& authorization, const std::optional<std::string_view>& key)
{
    if (!key) {
        return true;
    }
    if (!authorization) {
        return false;
    }
    const std::string_view value = *authorization;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            return false;
        }
    }
    if (value.size() < BEARER_PREFIX_LENGTH) {
        return false;
    }
    const std::string_view prefix = value.substr(0, BEARER_PREFIX_LENGTH);
    if (prefix != BEARER_PREFIXES[0] && prefix != BEARER_PREFIXES[1]) {
        return false;
    }
    return equals_in_constant_time(value.substr(BEARER_PREFIX_LENGTH), *key);
}

Result<std::string> serialize_taxii_envelope(const TaxiiEnvelope& envelope)
{
    try {
        std::string out = "{\"objects\":[";
        bool first = true;
        for (const auto& object : envelope.objects) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            out += object.dump();
        }
        out += "],\"more\":";
        out += envelope.more ? "true" : "false";
        if (envelope.next) {
            out += ",\"next\":";
            out += nlohmann::json(*envelope.next).dump();
        }
        out.push_back('}');
        return out;
    } catch (const nlohmann::json::exception& error) {
        return fail(fmt::format("cannot serialize the TAXII envelope: {}", error.what()));
    }
}

TaxiiResponse empty_envelope_response()
{
    auto body = serialize_taxii_envelope(TaxiiEnvelope{});
    return {200, body ? *body : std::string()};
}

std::optional<ObjectsQuery> visit_objects_query(std::string_view raw_query)
{
    ObjectsQuery query;
    bool seen_limit = false;
    bool seen_next = false;
    std::size_t start = 0;
    while (start <= raw_query.size()) {
        const auto end = std::min(raw_query.find('&', start), raw_query.size());
        const std::string_view pair = raw_query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) {
            continue;
        }
        const auto equals = pair.find('=');
        const auto key = percent_decode(pair.substr(0, equals), true);
        const auto value =
            percent_decode(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1), true);
        if (!key || !value) {
            return std::nullopt;
        }
        if (*key == "limit") {
            const auto limit = parse_unsigned_32(*value);
            if (seen_limit || !limit) {
                return std::nullopt;
            }
            seen_limit = true;
            query.limit = *limit;
        } else if (*key == "next") {
            if (seen_next) {
                return std::nullopt;
            }
            seen_next = true;
            query.next = *value;
        }
    }
    return query;
}

TaxiiResponse handle_discovery(const TaxiiServerState& state, const std::optional<std::string>& authorization)
{
    if (!authorized(state, authorization)) {
        return unauthorized();
    }
    std::string base = *state.base_url;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    const std::string api_root = base + "/taxii2/api/";
    nlohmann::ordered_json record;
    record["title"] = DISCOVERY_TITLE;
    record["description"] = DISCOVERY_DESCRIPTION;
    record["default"] = api_root;
    record["api_roots"] = nlohmann::ordered_json::array({api_root});
    return json_response(200, record);
}

TaxiiResponse handle_api_root(const TaxiiServerState& state, const std::optional<std::string>& authorization)
{
    if (!authorized(state, authorization)) {
        return unauthorized();
    }
    nlohmann::json document;
    document["description"] = API_ROOT_DESCRIPTION;
    document["max_content_length"] = MAX_CONTENT_LENGTH;
    document["title"] = API_ROOT_TITLE;
    document["versions"] = nlohmann::json::array({"2.1", "2.0"});
    return json_response(200, document);
}

TaxiiResponse handle_list_collections(const TaxiiServerState& state, const std::optional<std::string>& authorization)
{
    if (!authorized(state, authorization)) {
        return unauthorized();
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& record : FIXED_COLLECTIONS) {
        list.push_back(collection_json(record));
    }
    nlohmann::ordered_json body;
    body["collections"] = std::move(list);
    return json_response(200, body);
}

TaxiiResponse handle_get_collection(const TaxiiServerState& state, const std::optional<std::string>& authorization,
                                    const std::string& id)
{
    if (!authorized(state, authorization)) {
        return unauthorized();
    }
    for (const auto& record : FIXED_COLLECTIONS) {
        if (record.id == id) {
            return json_response(200, collection_json(record));
        }
    }
    nlohmann::json not_found;
    not_found["details"] = "collection id not found";
    not_found["title"] = "Not Found";
    return json_response(404, not_found);
}

// ---- The listener ---------------------------------------------------------------------------

Result<std::unique_ptr<TaxiiServer>> TaxiiServer::bind(TaxiiServerState state, const BindAddress& address)
{
    std::unique_ptr<TaxiiServer> server(new TaxiiServer());
    server->m_server = std::make_unique<httplib::Server>();
    // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, with which a second
    // server binds a port that is already taken and silently shares it.
    server->m_server->set_socket_options([](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // No route takes a request body; larger ones are refused before they are read whole.
    server->m_server->set_payload_max_length(MAX_REQUEST_BODY_BYTES);
    build_taxii_router(std::move(state), *server->m_server);

    errno = 0;
    int port = -1;
    if (address.port == 0) {
        port = server->m_server->bind_to_any_port(address.host);
    } else if (server->m_server->bind_to_port(address.host, address.port)) {
        port = address.port;
    }
    if (port < 0) {
        const int code = errno;
        if (code != 0) {
            return fail(std::system_category().message(code));
        }
        return fail(fmt::format("cannot listen on {}", address.canonical));
    }
    server->m_port = port;
    return server;
}

TaxiiServer::~TaxiiServer() { stop(); }

Status TaxiiServer::serve()
{
    m_serving = true;
    if (m_stop_requested) {
        m_serving = false;
        return {};
    }
    const bool ended_cleanly = m_server->listen_after_bind();
    m_serving = false;
    if (!ended_cleanly && !m_stop_requested) {
        return fail("the TAXII server stopped accepting connections");
    }
    return {};
}

void TaxiiServer::stop()
{
    m_stop_requested = true;
    // A serve() that has begun but not yet started listening would miss a stop made now.
    while (m_serving && !m_server->is_running()) {
        std::this_thread::yield();
    }
    m_server->stop();
}

Status serve_taxii(const cli::TaxiiServeArgs& args)
{
    auto state = resolve_taxii_settings(args);
    if (!state) {
        return fail(state.error());
    }
    auto address = parse_bind_address(args.bind);
    if (!address) {
        return fail(address.error());
    }
    console::out_line(fmt::format("Vorna TAXII listening on http://{}", address->canonical));
    auto server = TaxiiServer::bind(std::move(*state), *address);
    if (!server) {
        return fail(server.error());
    }
    return (*server)->serve();
}

} // namespace vorna::exchange
