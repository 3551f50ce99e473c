// The objects endpoint of the TAXII server: the only route that reads the store.

#include "exchange/taxii.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exchange/bounded_json.h"
#include "indicators/ioc_export.h"
#include "platform/console.h"
#include "platform/time.h"
#include "platform/unicode_text.h"
#include "platform/uuid.h"
#include "store/connection.h"

namespace vorna::exchange {

namespace {

constexpr std::uint32_t DEFAULT_LIMIT = 1000;
constexpr std::uint32_t MAX_LIMIT = 5000;

/// Curated indicators: stored indicators that enrichment counted more than two detections
/// for. Only the row limit is bound; nothing of the request reaches the statement text.
constexpr std::string_view CURATED_INDICATORS_SQL =
    "SELECT i.type, i.value,\n"
    "COALESCE(i.first_seen_at, i.ingested_at, e.first_seen, e.enriched_at) AS seen_at\n"
    "FROM iocs i\n"
    "JOIN ioc_enrichment e\n"
    "ON e.ioc = i.value\n"
    "AND e.ioc_type = i.type\n"
    "WHERE i.type IN ('domain','ip','url','md5','sha1','sha256','email','cve')\n"
    "AND e.vt_hits IS NOT NULL\n"
    "AND e.vt_hits > 2\n"
    "LIMIT ?1;";

constexpr std::string_view STORED_INDICATORS_SQL = "SELECT raw FROM stix_objects WHERE type = 'indicator' LIMIT ?1";

/// The pattern of each indicator word; {} takes the escaped value.
struct PatternRule {
    std::string_view type;
    std::string_view pattern;
};

constexpr PatternRule PATTERNS[] = {
    {"domain", "[domain-name:value = '{}']"},
    {"ip", "[ipv4-addr:value = '{}']"},
    {"url", "[url:value = '{}']"},
    {"md5", "[file:hashes.MD5 = '{}']"},
    {"sha1", "[file:hashes.'SHA-1' = '{}']"},
    {"sha256", "[file:hashes.'SHA-256' = '{}']"},
    {"email", "[email-addr:value = '{}']"},
    {"cve", "[vulnerability:name = '{}']"},
};

std::int64_t row_limit(const ObjectsQuery& query)
{
    std::uint32_t limit = query.limit.value_or(DEFAULT_LIMIT);
    if (limit == 0) {
        limit = 1;
    }
    return limit > MAX_LIMIT ? MAX_LIMIT : limit;
}

/// A column that holds UTF-8 text; nothing for NULL, numbers, blobs and ill-formed bytes.
std::optional<std::string> text_of(const SQLite::Column& column)
{
    if (!column.isText()) {
        return std::nullopt;
    }
    std::string text = column.getString();
    if (!text::is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

/// The stored indicator objects, or nothing when the statement cannot be prepared or run.
std::optional<std::vector<nlohmann::json>> read_stored_objects(store::StoreConnection& connection,
                                                               std::int64_t limit)
{
    std::unique_ptr<SQLite::Statement> statement;
    try {
        statement = std::make_unique<SQLite::Statement>(connection.db(), std::string(STORED_INDICATORS_SQL));
        statement->bind(1, limit);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<nlohmann::json> objects;
    try {
        while (statement->executeStep()) {
            if (auto raw = text_of(statement->getColumn(0))) {
                objects.push_back(stored_row_to_object(*raw));
            }
        }
    } catch (const std::exception&) {
        // A failing step ends the list; the rows read so far are served.
    }
    return objects;
}

/// The curated indicators; nothing (after a line on standard error) when the statement
/// cannot be prepared or run.
std::optional<std::vector<nlohmann::json>> read_curated_objects(store::StoreConnection& connection,
                                                                std::int64_t limit)
{
    std::unique_ptr<SQLite::Statement> statement;
    try {
        statement = std::make_unique<SQLite::Statement>(connection.db(), std::string(CURATED_INDICATORS_SQL));
    } catch (const std::exception& error) {
        console::err_line(fmt::format("[taxii] prepare failed err={} (table/columns?)", error.what()));
        return std::nullopt;
    }
    try {
        statement->bind(1, limit);
    } catch (const std::exception& error) {
        console::err_line(fmt::format("[taxii] query_map failed err={}", error.what()));
        return std::nullopt;
    }
    std::vector<nlohmann::json> objects;
    try {
        while (statement->executeStep()) {
            const auto type = text_of(statement->getColumn(0));
            const auto value = text_of(statement->getColumn(1));
            const SQLite::Column seen_column = statement->getColumn(2);
            const auto seen_at = text_of(seen_column);
            if (!type || !value || (!seen_at && !seen_column.isNull())) {
                continue;
            }
            if (auto indicator = ioc_row_to_indicator(*type, *value, seen_at)) {
                objects.push_back(std::move(*indicator));
            }
        }
    } catch (const std::exception&) {
        // A failing step ends the list; the rows read so far are served.
    }
    return objects;
}

} // namespace

std::optional<nlohmann::json> ioc_row_to_indicator(std::string_view type, std::string_view value,
                                                   const std::optional<std::string>& seen_at)
{
    const PatternRule* rule = nullptr;
    for (const auto& candidate : PATTERNS) {
        if (candidate.type == type) {
            rule = &candidate;
            break;
        }
    }
    if (rule == nullptr) {
        return std::nullopt;
    }
    const std::string pattern = fmt::format(fmt::runtime(rule->pattern), indicators::escape_stix_string(value));
    const std::string now = format_rfc3339(now_utc());
    nlohmann::json indicator;
    indicator["type"] = "indicator";
    indicator["spec_version"] = "2.1";
    indicator["id"] = "indicator--" + new_uuid_v4();
    indicator["created"] = now;
    indicator["modified"] = now;
    indicator["valid_from"] = seen_at ? *seen_at : now;
    indicator["labels"] = nlohmann::json::array({"malicious-activity"});
    indicator["pattern_type"] = "stix";
    indicator["pattern"] = pattern;
    return indicator;
}

nlohmann::json stored_row_to_object(std::string_view raw)
{
    auto parsed = parse_bounded_json(raw);
    if (!parsed) {
        return nlohmann::json::object();
    }
    return std::move(*parsed);
}

TaxiiResponse handle_get_objects(const TaxiiServerState& state, const std::optional<std::string>& authorization,
                                 const std::string& id, const ObjectsQuery& query)
{
    if (!check_bearer_key(authorization,
                          state.api_key ? std::optional<std::string_view>(*state.api_key) : std::nullopt)) {
        return {401, std::nullopt};
    }
    const std::int64_t limit = row_limit(query);
    auto connection = store::StoreConnection::open(*state.db_path);
    if (!connection) {
        return empty_envelope_response();
    }
    TaxiiEnvelope envelope;
    if (id == STORED_COLLECTION_ID || id == CURATED_COLLECTION_ID) {
        auto objects = id == STORED_COLLECTION_ID ? read_stored_objects(*connection, limit)
                                                  : read_curated_objects(*connection, limit);
        if (!objects) {
            return empty_envelope_response();
        }
        envelope.objects = std::move(*objects);
    }
    auto body = serialize_taxii_envelope(envelope);
    if (!body) {
        return {500, std::nullopt};
    }
    return {200, std::move(*body)};
}

} // namespace vorna::exchange
