/*
 * Answers TAXII requests without a socket. `answer_taxii_request` splits the raw target into path
 * and query, matches the still-encoded path to a route, refuses methods other than GET and HEAD,
 * then percent-decodes the collection id and the objects query before calling a handler. Every
 * handler here runs the bearer-key check first and builds a `TaxiiResponse` whose body is
 * optional; `json_response` turns a body that does not serialize into a bare 500. Discovery names
 * its API root from `advertised_base_url`, which trusts the Host header only when `is_sane_host`
 * accepts it. The collections come from a fixed table rather than the store.
 */
#include "exchange/taxii.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/unicode_text.h"
#include "web/url.h"

namespace vorna::exchange {

namespace {

constexpr std::string_view DISCOVERY_TITLE = "VorNA TAXII Discovery";
constexpr std::string_view DISCOVERY_DESCRIPTION = "VorNA TI internal TAXII 2.1 service";
constexpr std::string_view API_ROOT_TITLE = "VorNA TAXII API Root";
constexpr std::string_view API_ROOT_DESCRIPTION = "STIX indicators from local VorNA TI DB";
// Only advertised, as "max_content_length" in the API-root document.
constexpr std::int64_t MAX_CONTENT_LENGTH = 10'000'000;
constexpr std::string_view NOT_FOUND_TITLE = "Not Found";
constexpr std::string_view NOT_FOUND_DESCRIPTION = "collection id not found";
constexpr std::string_view STIX_MEDIA_TYPE = "application/stix+json; version=2.1";

/// One collection as the list and the one-collection endpoint describe it.
struct CollectionRecord {
    // Views of string literals and constants with static storage, so the constexpr table below
    // never dangles.
    std::string_view id;
    std::string_view title;
    std::string_view description;
    bool can_read;
    bool can_write;
};

// The list endpoint gives the collections in this order, and `handle_get_collection` finds one by
// exact byte equality of its id.
constexpr std::array<CollectionRecord, 2> FIXED_COLLECTIONS = {{
    {CURATED_COLLECTION_ID, "VorNA Curated IOCs", "Indicators curated by VorNA CTI ingestion", true, false},
    {STORED_COLLECTION_ID, "OSINT TAXII IOCs", "Indicators pulled from external TAXII feeds", true, false},
}};

// Both prefixes are 7 bytes, `BEARER_PREFIX_LENGTH`; only these two casings pass, so "BEARER key"
// is refused.
constexpr std::string_view BEARER_PREFIXES[] = {"Bearer ", "bearer "};
constexpr std::size_t BEARER_PREFIX_LENGTH = 7;

/// Compares in time that depends only on the key's length, never on where the texts differ.
bool equals_in_constant_time(std::string_view presented, std::string_view key)
{
    // A length mismatch sets a bit before the loop, so a prefix of the key never matches. The loop
    // always runs over the key's length and reads a missing presented byte as 0: key "abc" against
    // "ab" starts at 1 and stays non-zero.
    unsigned difference = presented.size() == key.size() ? 0U : 1U;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const unsigned char left = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0U;
        difference |= left ^ static_cast<unsigned char>(key[i]);
    }
    return difference == 0;
}

// A null `api_key` becomes an absent key, which `check_bearer_key` treats as an open server.
bool authorized(const TaxiiServerState& state, const std::optional<std::string>& authorization)
{
    return check_bearer_key(authorization, state.api_key ? std::optional<std::string_view>(*state.api_key)
                                                         : std::nullopt);
}

// 401 with neither a body nor an Allow header.
TaxiiResponse unauthorized() { return {401, std::nullopt, std::nullopt}; }

/// A JSON body with the given status; 500 without a body when it does not serialize.
template <typename Json>
TaxiiResponse json_response(int status, const Json& value)
{
    // `dump` throws when a string is not UTF-8; nlohmann's exceptions derive from
    // `std::exception`, so that case becomes 500.
    try {
        return {status, value.dump(), std::nullopt};
    } catch (const std::exception&) {
        return {500, std::nullopt, std::nullopt};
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

// `raw_id` views the target given to `answer_taxii_request` and must not outlive it.
struct RouteMatch {
    Route route;
    std::string_view raw_id;  ///< the id segment as sent (still percent-encoded)
};

constexpr std::string_view COLLECTIONS_PATH = "/taxii2/api/collections";

/// Matches the raw request path against the eight routes: the discovery and API-root paths
/// only with their final slash, the others with or without it; `:id` is one non-empty segment.
std::optional<RouteMatch> match_route(std::string_view path)
{
    // Exact matches: "/taxii2" lacks the slash, fails the collections prefix below and ends as
    // 404.
    if (path == "/taxii2/") {
        return RouteMatch{Route::Discovery, {}};
    }
    if (path == "/taxii2/api/") {
        return RouteMatch{Route::ApiRoot, {}};
    }
    // A prefix test only, so "/taxii2/api/collectionsX" passes here and is refused by the slash
    // check below.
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
    // The id runs to the next slash. "/taxii2/api/collections/abc/objects/" gives rest
    // "abc/objects/", id "abc" and tail "/objects/", so Objects; "//" gives an empty id and no
    // route.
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

// -1 marks a non-hex byte; callers test for a negative value.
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
            // An escape needs two more bytes: for "%4" the size is 2 and 0+2 >= 2 refuses it;
            // "%41" has size 3 and passes.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            // "%2F" gives 2*16+15 = 47, '/'. Decoding happens after routing, so such a slash never
            // splits a path segment.
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plus_is_blank) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    // The whole decoded text is checked, so "%FF" alone makes the pair or id undecodable and the
    // request a 400.
    if (!text::is_valid_utf8(out)) {
        return std::nullopt;
    }
    return out;
}

/// Longest Host value taken: a DNS name of 253 characters, a colon and five digits.
constexpr std::size_t MAX_HOST_LENGTH = 253 + 6;
// Bounds the digits before parsing, so a zero-padded "000080" is refused although `parse_port`
// would read 80.
constexpr std::size_t MAX_PORT_DIGITS = 5;
constexpr std::string_view PLAIN_SCHEME = "http";
constexpr std::string_view TLS_SCHEME = "https";

/// A port after the host: 1 to 5 digits, at most 65535.
bool is_sane_port(std::string_view digits)
{
    // An empty port fails in `parse_port`, so "host:" is refused; "65536" fails its range check.
    return digits.size() <= MAX_PORT_DIGITS && parse_port(digits).has_value();
}

/// The first value of a comma-separated header list without its blanks.
std::string_view first_list_value(std::string_view value) { return text::trim(value.substr(0, value.find(','))); }

/// An unsigned 32-bit decimal: an optional "+", then digits only (leading zeros allowed).
std::optional<std::uint32_t> parse_unsigned_32(std::string_view text)
{
    // A lone "+" leaves an empty text and fails; "-1" fails on its first byte.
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
        // Checked after each digit, so the 64-bit value never overflows: "4294967296" is refused
        // on its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

// "0" is accepted as port 0. The check after each digit keeps the 32-bit sum below overflow.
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

bool is_sane_host(std::string_view host)
{
    // The length bound comes first, so no longer text reaches the parsers.
    if (host.empty() || host.size() > MAX_HOST_LENGTH) {
        return false;
    }
    std::string_view port;
    // The text between the brackets is copied into a std::string because `inet_pton` needs a
    // terminated string. "[::1]" passes, "[::1]x" fails, and "[::1]:" fails on its empty port.
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        const std::string address(host.substr(1, close - 1));
        in6_addr parsed{};
        if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
            return false;
        }
        const std::string_view rest = host.substr(close + 1);
        if (rest.empty()) {
            return true;
        }
        if (rest.front() != ':') {
            return false;
        }
        port = rest.substr(1);
    } else {
        // Without brackets the name ends at the first colon and may hold only unreserved URL
        // characters, which IPv4 digits and dots are. A bare "::1" has an empty name and fails;
        // "a:b:c" fails on the port "b:c".
        const auto colon = host.find(':');
        const std::string_view name = host.substr(0, colon);
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_url_unreserved)) {
            return false;
        }
        if (colon == std::string_view::npos) {
            return true;
        }
        port = host.substr(colon + 1);
    }
    return is_sane_port(port);
}

std::string advertised_base_url(const TaxiiServerState& state, const RequestOrigin& origin)
{
    std::string_view scheme = PLAIN_SCHEME;
    // Only the first list value counts, trimmed and lower-cased: "HTTPS, http" gives https.
    if (origin.forwarded_proto && text::ascii_lower(first_list_value(*origin.forwarded_proto)) == TLS_SCHEME) {
        scheme = TLS_SCHEME;
    }
    std::string_view authority;
    // `state.base_url` must be set, because it is dereferenced whenever the Host header is absent
    // or refused.
    if (origin.host && is_sane_host(*origin.host)) {
        authority = *origin.host;
    } else {
        // The bind text as typed, behind the scheme prefix the settings gave it.
        authority = *state.base_url;
        const auto separator = authority.find("://");
        if (separator != std::string_view::npos) {
            authority.remove_prefix(separator + 3);
        }
    }
    std::string base = fmt::format("{}://{}", scheme, authority);
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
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
    // Every byte is checked before the prefix, so a control byte anywhere refuses the value even
    // when the key matches.
    for (const char byte : value) {
        if (!authorization_byte_allowed(static_cast<unsigned char>(byte))) {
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
    // Nothing is trimmed after the prefix, so "Bearer  key" with two blanks compares " key" and
    // fails.
    return equals_in_constant_time(value.substr(BEARER_PREFIX_LENGTH), *key);
}

Result<std::string> serialize_taxii_envelope(const TaxiiEnvelope& envelope)
{
    try {
        // Written by hand so the keys come as objects, more, next; a default nlohmann::json object
        // would sort them alphabetically.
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
            // `next` goes through a JSON string so its quotes and controls are escaped; text that
            // is not UTF-8 throws and is caught below.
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
    // When serializing fails, the 200 goes out with an empty body rather than an error status.
    auto body = serialize_taxii_envelope(TaxiiEnvelope{});
    return {200, body ? *body : std::string(), std::nullopt};
}

std::optional<ObjectsQuery> visit_objects_query(std::string_view raw_query)
{
    ObjectsQuery query;
    bool seen_limit = false;
    bool seen_next = false;
    std::size_t start = 0;
    // `<=` lets the final pair be read. An empty query makes one empty pair and ends; "a&&b" and a
    // final "&" yield empty pairs, which are skipped.
    while (start <= raw_query.size()) {
        const auto end = std::min(raw_query.find('&', start), raw_query.size());
        const std::string_view pair = raw_query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) {
            continue;
        }
        const auto equals = pair.find('=');
        // A pair without "=" has an empty value, so "limit" alone fails to parse and "next" alone
        // sets an empty `next`. Unknown keys must still decode, or the whole query is refused.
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

TaxiiResponse answer_taxii_request(const TaxiiServerState& state, std::string_view method, std::string_view target,
                                   const std::optional<std::string>& authorization, const RequestOrigin& origin)
{
    // The path stays encoded for routing; only the id and query are decoded later.
    const auto query_start = target.find('?');
    const std::string_view path = target.substr(0, query_start);
    const std::string_view query = query_start == std::string_view::npos ? std::string_view{}
                                                                          : target.substr(query_start + 1);
    const auto match = match_route(path);
    // The route is checked before the method, so POST to an unknown path gets 404, not 405.
    if (!match) {
        return {404, std::nullopt, std::nullopt};
    }
    // Checked before any handler, so a POST to a known route without the key gets 405 rather than
    // 401.
    if (method != "GET" && method != "HEAD") {
        return {405, std::nullopt, std::string("GET, HEAD")};
    }
    switch (match->route) {
    case Route::Discovery:
        return handle_discovery(state, authorization, origin);
    case Route::ApiRoot:
        return handle_api_root(state, authorization);
    case Route::Collections:
        return handle_list_collections(state, authorization);
    case Route::Collection:
    case Route::Objects:
        break;
    }
    // Path decoding keeps "+" as itself; only the query treats it as a blank.
    const auto id = percent_decode(match->raw_id, false);
    if (!id) {
        return {400, std::nullopt, std::nullopt};
    }
    if (match->route == Route::Collection) {
        return handle_get_collection(state, authorization, *id);
    }
    // Only the objects route reads the query; on the collection route it is ignored.
    const auto objects_query = visit_objects_query(query);
    if (!objects_query) {
        return {400, std::nullopt, std::nullopt};
    }
    return handle_get_objects(state, authorization, *id, *objects_query);
}

TaxiiResponse taxii_error_response(int status, std::string_view title, std::string_view description)
{
    nlohmann::ordered_json error;
    error["title"] = title;
    error["description"] = description;
    // A string ("404"), not a number.
    error["http_status"] = std::to_string(status);
    return json_response(status, error);
}

TaxiiResponse unknown_collection_response()
{
    return taxii_error_response(404, NOT_FOUND_TITLE, NOT_FOUND_DESCRIPTION);
}

TaxiiResponse handle_discovery(const TaxiiServerState& state, const std::optional<std::string>& authorization,
                               const RequestOrigin& origin)
{
    if (!authorized(state, authorization)) {
        return unauthorized();
    }
    const std::string api_root = advertised_base_url(state, origin) + "/taxii2/api/";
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
    // A sorted-key nlohmann::json; the keys are set in the same alphabetical order in which they
    // are written out.
    nlohmann::json document;
    document["description"] = API_ROOT_DESCRIPTION;
    document["max_content_length"] = MAX_CONTENT_LENGTH;
    document["title"] = API_ROOT_TITLE;
    document["versions"] = nlohmann::json::array({TAXII_CONTENT_TYPE});
    return json_response(200, document);
}

TaxiiResponse handle_list_collections(const TaxiiServerState& state, const std::optional<std::string>& authorization)
{
    if (!authorized(state, authorization)) {
        return unauthorized();
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Built from the table each time, in the table's order.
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
    return unknown_collection_response();
}

} // namespace vorna::exchange
