#include "indicators/ioc_export.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <SQLiteCpp/SQLiteCpp.h>
#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/console.h"
#include "platform/csv.h"
#include "platform/file_io.h"
#include "platform/time.h"
#include "platform/unicode_text.h"
#include "platform/uuid.h"

namespace vorna::indicators {

namespace {

constexpr std::string_view CSV_QUERY =
    "SELECT i.type, i.value, e.vt_score, e.vt_hits, e.anyrun_tags, e.hybrid_tags, "
    "COALESCE(e.first_seen, i.first_seen_at), e.last_seen "
    "FROM iocs i "
    "LEFT JOIN ioc_enrichment e ON e.ioc = i.value AND e.ioc_type = i.type "
    "ORDER BY i.type, i.value";
constexpr std::string_view STIX_QUERY =
    "SELECT i.value, i.type, e.vt_hits, e.vt_score, COALESCE(e.first_seen, i.first_seen_at) AS first_seen, "
    "e.last_seen "
    "FROM iocs i "
    "LEFT JOIN ioc_enrichment e ON e.ioc = i.value AND e.ioc_type = i.type "
    "WHERE e.vt_hits > 2 "
    "ORDER BY i.id DESC LIMIT 70";

const std::vector<std::string> CSV_HEADER = {"type",        "value",       "vt_score",   "vt_hits",
                                             "anyrun_tags", "hybrid_tags", "first_seen", "last_seen"};
constexpr std::string_view CSV_DONE = "[+] Exported IOC CSV: {}";
constexpr std::string_view STIX_DONE = "[+] Exported STIX 2.1 bundle: {}";

constexpr int CONFIDENCE_ALL = 100;
constexpr int CONFIDENCE_HIGH = 80;
constexpr int CONFIDENCE_MEDIUM = 60;
constexpr int CONFIDENCE_LOW = 30;

/// A nullable integer column that must fit 32 bits; anything else fails the read.
Result<std::optional<std::int32_t>> read_int32(const SQLite::Column& column)
{
    if (column.isNull()) {
        return std::optional<std::int32_t>();
    }
    if (!column.isInteger()) {
        return fail(fmt::format("column {}: expected an integer, found '{}'", column.getName(), column.getString()));
    }
    const std::int64_t value = column.getInt64();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return fail(fmt::format("column {}: {} does not fit in 32 bits", column.getName(), value));
    }
    return std::optional<std::int32_t>(static_cast<std::int32_t>(value));
}

std::string text_or_empty(const SQLite::Column& column) { return column.isNull() ? std::string() : column.getString(); }

/// STIX time stamps: UTC with milliseconds and "Z".
std::string stix_time(Instant instant)
{
    return date::format("%Y-%m-%dT%H:%M:%SZ", std::chrono::floor<std::chrono::milliseconds>(instant));
}

/// Stored first-seen texts come as RFC 3339 or in SQLite's own form (optionally followed by
/// " UTC"); SQLite's form is UTC.
std::optional<Instant> parse_stored_time(std::string_view text)
{
    if (auto parsed = parse_rfc3339(text)) {
        return parsed;
    }
    constexpr std::string_view UTC_SUFFIX = " UTC";
    std::string_view plain = text;
    if (plain.size() > UTC_SUFFIX.size() && plain.substr(plain.size() - UTC_SUFFIX.size()) == UTC_SUFFIX) {
        plain.remove_suffix(UTC_SUFFIX.size());
    }
    return parse_rfc3339(std::string(plain) + "Z");
}

int confidence_of(std::int32_t vt_hits)
{
    if (vt_hits > 19) {
        return CONFIDENCE_ALL;
    }
    if (vt_hits >= 10) {
        return CONFIDENCE_HIGH;
    }
    if (vt_hits >= 5) {
        return CONFIDENCE_MEDIUM;
    }
    return CONFIDENCE_LOW;
}

std::vector<std::string> labels_of(std::string_view type)
{
    if (type == "domain" || type == "url") {
        return {"malicious-activity", "c2"};
    }
    if (type == "ip") {
        return {"malicious-activity"};
    }
    if (type == "md5" || type == "sha1" || type == "sha256") {
        return {"malware"};
    }
    if (type == "email") {
        return {"phishing"};
    }
    return {"vulnerability"};
}

struct StixRow {
    std::string value;
    std::string type;
    std::int32_t vt_hits = 0;
    std::optional<std::int32_t> vt_score;
    std::optional<std::string> first_seen;
};

Result<std::vector<StixRow>> read_stix_rows(store::StoreConnection& connection)
{
    return store::guarded([&]() -> Result<std::vector<StixRow>> {
        SQLite::Statement query(connection.db(), std::string(STIX_QUERY));
        std::vector<StixRow> rows;
        while (query.executeStep()) {
            StixRow row;
            row.value = text_or_empty(query.getColumn(0));
            row.type = text_or_empty(query.getColumn(1));
            auto hits = read_int32(query.getColumn(2));
            if (!hits) {
                return fail(hits.error());
            }
            auto score = read_int32(query.getColumn(3));
            if (!score) {
                return fail(score.error());
            }
            row.vt_hits = hits->value_or(0);
            row.vt_score = *score;
            if (!query.getColumn(4).isNull()) {
                row.first_seen = query.getColumn(4).getString();
            }
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

nlohmann::ordered_json indicator_object(const StixRow& row, const std::string& pattern)
{
    const std::string now = stix_time(now_utc());
    std::string description = fmt::format("VT hits: {}", row.vt_hits);
    if (row.vt_score) {
        description = fmt::format("VT score: {} | {}", *row.vt_score, description);
    }
    // Members in byte order of their names; a property without a value is left out.
    nlohmann::ordered_json object;
    object["confidence"] = confidence_of(row.vt_hits);
    object["created"] = now;
    object["description"] = description;
    if (row.first_seen) {
        if (auto parsed = parse_stored_time(*row.first_seen)) {
            object["first_seen"] = stix_time(*parsed);
        }
    }
    object["id"] = "indicator--" + new_uuid_v4();
    object["labels"] = labels_of(row.type);
    object["modified"] = now;
    object["name"] = fmt::format("IOC {}: {}", row.type, row.value);
    object["pattern"] = pattern;
    object["pattern_type"] = "stix";
    object["spec_version"] = "2.1";
    object["type"] = "indicator";
    object["valid_from"] = now;
    return object;
}

Status write_text_file(const std::filesystem::path& path, const std::string& content)
{
    return replace_file(path, content);
}

} // namespace

Status export_ioc_csv(store::StoreConnection& connection, const std::string& out_path)
{
    auto writer = csv::Writer::create(out_path);
    if (!writer) {
        return fail(writer.error());
    }
    if (auto header = writer->write_record(CSV_HEADER); !header) {
        return header;
    }
    auto written = store::guarded([&]() -> Status {
        SQLite::Statement query(connection.db(), std::string(CSV_QUERY));
        while (query.executeStep()) {
            auto score = read_int32(query.getColumn(2));
            if (!score) {
                return fail(score.error());
            }
            auto hits = read_int32(query.getColumn(3));
            if (!hits) {
                return fail(hits.error());
            }
            const auto number = [](const std::optional<std::int32_t>& value) {
                return value ? std::to_string(*value) : std::string();
            };
            std::vector<std::string> record = {
                text_or_empty(query.getColumn(0)), text_or_empty(query.getColumn(1)), number(*score),
                number(*hits),                     text_or_empty(query.getColumn(4)), text_or_empty(query.getColumn(5)),
                text_or_empty(query.getColumn(6)), text_or_empty(query.getColumn(7)),
            };
            if (auto status = writer->write_record(record); !status) {
                return status;
            }
        }
        return {};
    });
    if (!written) {
        return written;
    }
    if (auto finished = writer->finish(); !finished) {
        return finished;
    }
    console::out_line(fmt::format(CSV_DONE, out_path));
    return {};
}

std::string escape_stix_string(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\'') {
            out += "\\'";
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> stix_pattern(std::string_view type, std::string_view value)
{
    const std::string escaped = escape_stix_string(value);
    if (type == "domain") {
        return fmt::format("[domain-name:value = '{}']", escaped);
    }
    if (type == "ip") {
        const std::string_view object = value.find(':') != std::string_view::npos ? "ipv6-addr" : "ipv4-addr";
        return fmt::format("[{}:value = '{}']", object, escaped);
    }
    if (type == "url") {
        return fmt::format("[url:value = '{}']", escaped);
    }
    if (type == "md5" || type == "sha1" || type == "sha256") {
        const std::string_view algorithm = type == "md5" ? "MD5" : (type == "sha1" ? "SHA-1" : "SHA-256");
        return fmt::format("[file:hashes.'{}' = '{}']", algorithm, escape_stix_string(text::to_lower(value)));
    }
    if (type == "email") {
        return fmt::format("[email-addr:value = '{}']", escaped);
    }
    if (type == "cve") {
        return fmt::format("[vulnerability:name = '{}']", escaped);
    }
    return std::nullopt;
}

Status export_stix_bundle(store::StoreConnection& connection, const std::string& out_path)
{
    auto rows = read_stix_rows(connection);
    if (!rows) {
        return fail(rows.error());
    }
    nlohmann::ordered_json objects = nlohmann::ordered_json::array();
    for (const auto& row : *rows) {
        if (auto pattern = stix_pattern(row.type, row.value)) {
            objects.push_back(indicator_object(row, *pattern));
        }
    }
    nlohmann::ordered_json bundle;
    bundle["type"] = "bundle";
    bundle["id"] = "bundle--" + new_uuid_v4();
    // A bundle's object list is either absent or not empty.
    if (!objects.empty()) {
        bundle["objects"] = std::move(objects);
    }

    const std::filesystem::path path(out_path);
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            return fail(FileWriteError{path, error.message()}.error());
        }
    }
    const std::string json = bundle.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (auto status = write_text_file(path, json); !status) {
        return status;
    }
    console::out_line(fmt::format(STIX_DONE, out_path));
    return {};
}

} // namespace vorna::indicators
