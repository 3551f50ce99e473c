#include "exchange/taxii_ingest.h"

#include <chrono>
#include <cstddef>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exchange/bounded_json.h"
#include "platform/console.h"
#include "platform/terminal_text.h"
#include "store/connection.h"
#include "store/sites.h"
#include "web/json_member.h"
#include "web/url.h"

namespace vorna::exchange {

namespace {

/// Whole collections come in one answer (the public ATT&CK collection is tens of MiB), so
/// this client takes far larger bodies than the shared one.
constexpr std::size_t MAX_TAXII_BODY_BYTES = std::size_t{256} << 20;

/// Pages of one collection: a bound, so that a server that never says "more": false ends.
constexpr std::size_t MAX_PAGES = 100'000;

constexpr std::string_view STIX_OBJECTS_TYPE_INDEX_SQL =
    "CREATE INDEX IF NOT EXISTS idx_stix_objects_type ON stix_objects(type)";

constexpr std::string_view INSERT_STIX_OBJECT_SQL =
    "INSERT OR REPLACE INTO stix_objects (id, type, raw) VALUES (?1, ?2, ?3)";

/// The "objects" array of an objects answer, or nothing.
const nlohmann::json* objects_array(const nlohmann::json& answer)
{
    if (!answer.is_object()) {
        return nullptr;
    }
    const auto found = answer.find("objects");
    if (found == answer.end() || !found->is_array()) {
        return nullptr;
    }
    return &*found;
}

Result<nlohmann::json> fetch_discovery(const http::Client& client, const std::string& server,
                                       const std::optional<std::string>& authorization)
{
    return fetch_taxii_json(client, server, authorization);
}

Result<CollectionList> fetch_collection_list(const http::Client& client, const std::string& url,
                                             const std::optional<std::string>& authorization)
{
    auto answer = fetch_taxii_json(client, url, authorization);
    if (!answer) {
        return fail(answer.error());
    }
    return read_collection_list(*answer);
}

/// Whether a character stays as it is in a path segment: RFC 3986's unreserved ones.
bool is_unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string encode_path_segment(std::string_view segment)
{
    constexpr std::string_view HEX = "0123456789ABCDEF";
    std::string out;
    for (const char c : segment) {
        if (is_unreserved(c)) {
            out.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0x0F]);
        }
    }
    // "." and ".." alone would be read as path steps.
    if (out == "." || out == "..") {
        out = out == "." ? "%2E" : "%2E%2E";
    }
    return out;
}

/// Every page of a collection's objects, following "more" and "next"; the objects in order.
Result<nlohmann::json> fetch_collection_objects(const http::Client& client, const std::string& url,
                                                const std::optional<std::string>& authorization)
{
    nlohmann::json objects = nlohmann::json::array();
    std::optional<std::string> next;
    for (std::size_t page = 1;; ++page) {
        const std::string page_url = next ? url + "?" + http::form_urlencode({{"next", *next}}) : url;
        auto answer = fetch_taxii_json(client, page_url, authorization);
        if (!answer) {
            if (page == 1) {
                return fail(answer.error());
            }
            return fail(answer.error().with_context(fmt::format(
                "the pull stopped after {} objects in {} pages; nothing was stored", objects.size(), page - 1)));
        }
        if (const nlohmann::json* list = objects_array(*answer)) {
            for (auto& object : *list) {
                objects.push_back(std::move(object));
            }
        }
        const auto more = answer->is_object() ? answer->find("more") : answer->end();
        if (!answer->is_object() || more == answer->end() || !more->is_boolean() || !more->get<bool>()) {
            return objects;
        }
        const std::string following = json_text_member(*answer, "next");
        if (following.empty() || following == next) {
            return fail(Error(fmt::format("the pull stopped after {} objects in {} pages; nothing was stored",
                                          objects.size(), page),
                              {fmt::format("the server said more objects follow but gave no new \"next\" at {}",
                                           page_url)}));
        }
        if (page == MAX_PAGES) {
            return fail(fmt::format("the pull stopped after {} pages; nothing was stored", page));
        }
        next = following;
    }
}

} // namespace

std::string taxii_user_agent() { return fmt::format("VorNA-TI/0.9 (+{})", sites::PRODUCT_CONTACT_ADDRESS); }

Result<nlohmann::json> fetch_taxii_json(const http::Client& client, const std::string& url,
                                        const std::optional<std::string>& authorization)
{
    http::Headers headers;
    headers.emplace_back("Accept", std::string(TAXII_ACCEPT));
    if (authorization) {
        headers.emplace_back("Authorization", *authorization);
    }
    auto response = client.get(url, headers);
    if (!response) {
        return fail(response.error());
    }
    if (response->status < 200 || response->status > 299) {
        return fail(fmt::format("HTTP {} for {}: {}", http::status_line(response->status), url, response->body));
    }
    auto json = parse_bounded_json(response->body);
    if (!json) {
        return fail(fmt::format("JSON decode failed for {}: {}\nBody: {}", url, json.error().message, response->body));
    }
    return std::move(*json);
}

Result<CollectionList> read_collection_list(const nlohmann::json& answer)
{
    if (!answer.is_object()) {
        return fail(fmt::format("invalid collection list: expected an object, found {}", answer.type_name()));
    }
    const auto collections = answer.find("collections");
    if (collections == answer.end()) {
        return fail("invalid collection list: missing member \"collections\"");
    }
    if (!collections->is_array()) {
        return fail(fmt::format("invalid collection list: \"collections\" is {}, expected an array",
                                collections->type_name()));
    }
    CollectionList list;
    std::size_t index = 0;
    for (const auto& entry : *collections) {
        if (!entry.is_object()) {
            return fail(fmt::format("invalid collection list: collection {} is {}, expected an object", index,
                                    entry.type_name()));
        }
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string()) {
            return fail(fmt::format("invalid collection list: collection {} has no text member \"id\"", index));
        }
        TaxiiCollection collection;
        collection.id = id->get<std::string>();
        const auto title = entry.find("title");
        if (title != entry.end() && !title->is_null()) {
            if (!title->is_string()) {
                return fail(fmt::format("invalid collection list: collection {} has a \"title\" that is {}, "
                                        "expected a text or null",
                                        index, title->type_name()));
            }
            collection.title = title->get<std::string>();
        }
        list.collections.push_back(std::move(collection));
        ++index;
    }
    return list;
}

std::optional<TaxiiCollection> choose_collection(const CollectionList& list, std::string_view title)
{
    for (const auto& collection : list.collections) {
        if (collection.title && *collection.title == title) {
            return collection;
        }
    }
    if (list.collections.empty()) {
        return std::nullopt;
    }
    return list.collections.front();
}

Result<std::string> collection_objects_url(const std::string& server, const std::string& api_root,
                                           std::string_view collection_id)
{
    auto root = resolve_url_reference(server, api_root);
    if (!root) {
        return fail(root.error());
    }
    std::string url = std::move(*root);
    if (url.empty() || url.back() != '/') {
        url.push_back('/');
    }
    return url + "collections/" + encode_path_segment(collection_id) + "/objects/";
}

Status store_stix_objects(const std::string& db_path, const nlohmann::json& answer)
{
    auto connection = store::StoreConnection::open(db_path);
    if (!connection) {
        return fail(connection.error());
    }
    auto created = connection->exec(STIX_OBJECTS_TABLE_SQL);
    if (!created) {
        return created;
    }
    // The server pages through the indicators of this table by type.
    if (auto indexed = connection->exec(STIX_OBJECTS_TYPE_INDEX_SQL); !indexed) {
        return indexed;
    }
    const nlohmann::json* objects = objects_array(answer);
    if (objects == nullptr) {
        return {};
    }
    return store::guarded([&]() -> Status {
        auto transaction = store::Transaction::begin(*connection);
        if (!transaction) {
            return fail(transaction.error());
        }
        {
            SQLite::Statement insert(connection->db(), std::string(INSERT_STIX_OBJECT_SQL));
            for (const auto& object : *objects) {
                insert.bind(1, json_text_member(object, "id"));
                insert.bind(2, json_text_member(object, "type"));
                insert.bind(3, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
                insert.exec();
                insert.reset();
                insert.clearBindings();
            }
        }
        return transaction->commit();
    });
}

Status ingest_taxii(const cli::TaxiiIngest& values, std::chrono::seconds timeout)
{
    http::ClientOptions options;
    options.user_agent = taxii_user_agent();
    options.timeout = timeout;
    options.max_body_bytes = MAX_TAXII_BODY_BYTES;
    auto client = http::Client::create(std::move(options));
    if (!client) {
        return fail(client.error());
    }
    std::optional<std::string> authorization;
    if (!values.api_key.empty()) {
        authorization = "Bearer " + values.api_key;
    }

    auto discovery = fetch_discovery(**client, values.server, authorization);
    if (!discovery) {
        return fail(discovery.error());
    }
    console::out_line(text::escape_controls(fmt::format("[taxii] connected to {}", values.server)));

    auto root = resolve_url_reference(values.server, values.api_root);
    if (!root) {
        return fail(root.error());
    }
    if (root->empty() || root->back() != '/') {
        root->push_back('/');
    }
    auto list = fetch_collection_list(**client, *root + "collections/", authorization);
    if (!list) {
        return fail(list.error());
    }
    const auto chosen = choose_collection(*list, values.collection);
    if (!chosen) {
        return fail("no collection found");
    }
    console::out_line(text::escape_controls(fmt::format("[taxii] using collection: {}", chosen->id)));

    auto objects_url = collection_objects_url(values.server, values.api_root, chosen->id);
    if (!objects_url) {
        return fail(objects_url.error());
    }
    auto objects = fetch_collection_objects(**client, *objects_url, authorization);
    if (!objects) {
        return fail(objects.error());
    }
    console::out_line(fmt::format("[taxii] pulled {} objects", objects->size()));

    nlohmann::json answer = nlohmann::json::object();
    answer["objects"] = std::move(*objects);
    auto stored = store_stix_objects(values.db_path, answer);
    if (!stored) {
        return stored;
    }
    console::out_line(text::escape_controls(fmt::format("[taxii] stored into {}", values.db_path)));
    return {};
}

} // namespace vorna::exchange
