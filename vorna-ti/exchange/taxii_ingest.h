#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/records.h"
#include "platform/error.h"
#include "web/http_client.h"

/// The TAXII 2.1 client of `taxii-ingest`: discovery, the collection list and the objects of
/// one collection page by page, stored whole into the table `stix_objects`.
namespace vorna::exchange {

/// The table the client fills and the server's second collection reads; created only here.
inline constexpr std::string_view STIX_OBJECTS_TABLE_SQL =
    "CREATE TABLE IF NOT EXISTS stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT)";

/// One entry of a server's collection list.
struct TaxiiCollection {
    std::string id;
    std::optional<std::string> title;
};

/// A server's collection list, in the server's order.
struct CollectionList {
    std::vector<TaxiiCollection> collections;
};

/// The user agent of the client: "VorNA-TI/0.9 (+{contact address})".
std::string taxii_user_agent();

/// The media type a TAXII 2.1 client asks for in its Accept header.
inline constexpr std::string_view TAXII_ACCEPT = "application/taxii+json;version=2.1";

/// One GET of `url` with "Accept: application/taxii+json;version=2.1" (and "Authorization:
/// {authorization}" when given) read as JSON. Errors:
/// the HTTP client's; "HTTP {status line} for {url}: {body}" for a status outside 2xx;
/// "JSON decode failed for {url}: {reason}\nBody: {body}".
Result<nlohmann::json> fetch_taxii_json(const http::Client& client, const std::string& url,
                                        const std::optional<std::string>& authorization);

/// Reads a collection list answer: an object whose "collections" member lists objects with a
/// text "id" and an optional text (or null) "title". Error: what does not fit.
Result<CollectionList> read_collection_list(const nlohmann::json& answer);

/// The first collection titled exactly `title`, else the first one; nothing for an empty list.
std::optional<TaxiiCollection> choose_collection(const CollectionList& list, std::string_view title);

/// The URL of a collection's objects: the API root `api_root` resolved against `server` as a
/// URL reference, then "collections/", the id percent-encoded as one path segment, and
/// "objects/". Error: a server or API root that is not a URL.
Result<std::string> collection_objects_url(const std::string& server, const std::string& api_root,
                                           std::string_view collection_id);

/// Creates `stix_objects` (and its index by type) in the store at `db_path` (no schema
/// script) and, when the answer's "objects" member is an array, replaces a row per object by
/// id in one transaction. Errors: the store's; no row of a failed call stays.
Status store_stix_objects(const std::string& db_path, const nlohmann::json& answer);

/// The `taxii-ingest` run: discovery, collection list, choice, every page of objects, store,
/// with a "[taxii] " line on standard output after each step; `timeout` bounds each request
/// (0: none). The first failure is the run's error; a failure after the first page says that
/// nothing was stored.
Status ingest_taxii(const cli::TaxiiIngest& values, std::chrono::seconds timeout);

} // namespace vorna::exchange
