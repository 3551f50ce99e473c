#include "exchange/taxii_ingest.h"

#include <chrono>
#include <cstddef>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exchange/bounded_json.h"
#include "platform/console.h"
#include "platform/sites.h"
#include "store/connection.h"

namespace vorna::exchange {

namespace {

/// Whole collections come in one answer (the public ATT&CK collection is tens of MiB), so
/// this client takes far larger bodies than the shared one.
constexpr std::size_t MAX_TAXII_BODY_BYTES = std::size_t{256} << 20;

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

/// A member that is a JSON text, else the empty text.
std::string text_member(const nlohmann::json& object, const char* name)
{
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return {};
    }
    return found->get<std::string>();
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

Result<nlohmann::json> fetch_collection_objects(const http::Client& client, const std::string& url,
                                                const std::optional<std::string>& authorization)
{
    return fetch_taxii_json(client, url, authorization);
}

} // namespace

std::string taxii_user_agent() { return fmt::format("VorNA-TI/0.9 (+{})", sites::PRODUCT_CONTACT_ADDRESS); }

Result<nlohmann::json> fetch_taxii_json(const http::Client& client, const std::string& url,
                                        const std::optional<std::string>& authorization)
{
    http::Headers headers;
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
                insert.bind(1, text_member(object, "id"));
                insert.bind(2, text_member(object, "type"));
                insert.bind(3, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
                insert.exec();
                insert.reset();
                insert.clearBindings();
            }
        }
        return transaction->commit();
    });
}

Status ingest_taxii(const cli::TaxiiIngest& values)
{
    http::ClientOptions options;
    options.user_agent = taxii_user_agent();
    options.timeout = std::chrono::seconds(0);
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
    console::out_line(fmt::format("[taxii] connected to {}", values.server));

    auto list = fetch_collection_list(**client, values.server + values.api_root + "collections", authorization);
    if (!list) {
        return fail(list.error());
    }
    const auto chosen = choose_collection(*list, values.collection);
    if (!chosen) {
        return fail("no collection found");
    }
    console::out_line(fmt::format("[taxii] using collection: {}", chosen->id));

    const std::string objects_url = values.server + values.api_root + "collections/" + chosen->id + "/objects";
    auto answer = fetch_collection_objects(**client, objects_url, authorization);
    if (!answer) {
        return fail(answer.error());
    }
    const nlohmann::json* objects = objects_array(*answer);
    console::out_line(fmt::format("[taxii] pulled {} objects", objects == nullptr ? 0 : objects->size()));

    auto stored = store_stix_objects(values.db_path, *answer);
    if (!stored) {
        return stored;
    }
    console::out_line(fmt::format("[taxii] stored into {}", values.db_path));
    return {};
}

} // namespace vorna::exchange
