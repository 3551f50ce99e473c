/*
 * Writes two exports from the store. One is a CSV of every indicator with its enrichment columns.
 * The other is a STIX 2.1 bundle of the 70 newest indicators whose enrichment has more than 2
 * VirusTotal hits. Each bundle object comes from a `StixIndicatorRow` through `indicator_fields`,
 * which both `stix_indicator` (a JSON object) and `stix_indicator_text` (hand-built JSON text)
 * use, so the two writers must keep the same members in the same order. Indicator ids are
 * name-based UUIDs of item id, type and value, so the same row gets the same id in every export.
 */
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
#include "platform/file_io.h"
#include "platform/terminal_text.h"
#include "platform/time.h"
#include "platform/unicode_text.h"
#include "platform/uuid.h"
#include "web/csv.h"

namespace vorna::indicators {

namespace {

// The LEFT JOIN keeps indicators that have no enrichment, with empty columns. `first_seen` falls
// back to the indicator's own `first_seen_at`. The column positions 0 to 7 are read by index
// below.
constexpr std::string_view CSV_QUERY = "SELECT i.type, i.value, e.vt_score, e.vt_hits, e.anyrun_tags, e.hybrid_tags, "
                                       "COALESCE(e.first_seen, i.first_seen_at), e.last_seen "
                                       "FROM iocs i "
                                       "LEFT JOIN ioc_enrichment e ON e.ioc = i.value AND e.ioc_type = i.type "
                                       "ORDER BY i.type, i.value";
// Driven from the flagged enrichment rows (a partial index holds them) rather than from every
// iocs row: the same rows, found without a walk over the whole indicator table. CROSS JOIN
// fixes that order; each enrichment row finds its indicators by type and value.
const std::string STIX_QUERY = fmt::format("SELECT {} "
                                           "FROM ioc_enrichment e "
                                           "CROSS JOIN iocs i ON e.ioc = i.value AND e.ioc_type = i.type "
                                           "WHERE e.vt_hits > 2 "
                                           "ORDER BY i.id DESC LIMIT 70",
                                           STIX_ROW_COLUMNS);

/// The namespace of the indicator ids: a fixed UUID of this system's own.
const std::string INDICATOR_ID_NAMESPACE = "6f1f3d52-8c0e-4d2a-9a57-2b1c7e4d9f30";

/// The time of objects whose row holds no readable time at all.
constexpr std::string_view NO_TIME_STAMP = "1970-01-01T00:00:00.000Z";
// Same order as the columns of `CSV_QUERY`.
const std::vector<std::string> CSV_HEADER = {"type",        "value",       "vt_score",   "vt_hits",
                                             "anyrun_tags", "hybrid_tags", "first_seen", "last_seen"};
constexpr std::string_view CSV_DONE = "[+] Exported IOC CSV: {}";
constexpr std::string_view STIX_DONE = "[+] Exported STIX 2.1 bundle: {} ({})";
constexpr std::string_view STIX_NONE_FLAGGED = "0 indicators: none has more than 2 VirusTotal hits";

// Chosen by `confidence_of` from the VirusTotal hit count.
constexpr int CONFIDENCE_ALL = 100;
constexpr int CONFIDENCE_HIGH = 80;
constexpr int CONFIDENCE_MEDIUM = 60;
constexpr int CONFIDENCE_LOW = 30;

/// A nullable integer column that must fit 32 bits; anything else fails the read.
Result<std::optional<std::int32_t>> read_int32(const SQLite::Column& column)
{
    // NULL gives an empty value, not a failure. A non-integer or an out-of-range value such as
    // 3000000000 fails the whole export.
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

/// STIX time stamps: UTC with milliseconds and "Z". Written by hand: the objects of a TAXII
/// page need several each, and a stream formatter costs more than the rest of an object.
std::string stix_time(Instant instant)
{
    // Flooring rather than truncating keeps the time of day non-negative for instants before the
    // epoch. An instant 1.5 s after the epoch gives seconds 01 and milliseconds 500.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(instant);
    const auto day = std::chrono::floor<date::days>(millis);
    const date::year_month_day ymd(day);
    const date::hh_mm_ss<std::chrono::milliseconds> clock(millis - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

/// Stored first-seen texts come as RFC 3339 or in SQLite's own form (optionally followed by
/// " UTC"); SQLite's form is UTC.
std::optional<Instant> parse_stored_time(std::string_view text)
{
    // When the first parse fails, a trailing " UTC" is removed (only when more text precedes it)
    // and "Z" is appended to mark UTC. Text that parses neither way gives nothing.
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

// 20 or more hits give 100, 10–19 give 80, 5–9 give 60, and anything lower (including the 0 of a
// missing count) gives 30.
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

// Any other type, such as cve, gets "vulnerability".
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

std::optional<std::string> optional_text(const SQLite::Column& column)
{
    return column.isNull() ? std::nullopt : std::optional<std::string>(column.getString());
}

// Each row's columns start at index 0. One unreadable row fails the whole export.
Result<std::vector<StixIndicatorRow>> read_stix_rows(store::StoreConnection& connection)
{
    return store::guarded([&]() -> Result<std::vector<StixIndicatorRow>> {
        SQLite::Statement query(connection.db(), STIX_QUERY);
        std::vector<StixIndicatorRow> rows;
        while (query.executeStep()) {
            auto row = read_stix_indicator_row(query, 0);
            if (!row) {
                return fail(row.error());
            }
            rows.push_back(std::move(*row));
        }
        return rows;
    });
}

/// The first stored time of the row that parses, in the order of first sight.
std::optional<Instant> first_sight(const StixIndicatorRow& row)
{
    // The four times are tried in this order, and any that does not parse is skipped.
    for (const auto* text : {&row.first_seen_at, &row.ingested_at, &row.enrichment_first_seen, &row.enriched_at}) {
        if (*text) {
            if (auto parsed = parse_stored_time(**text)) {
                return parsed;
            }
        }
    }
    return std::nullopt;
}

/// The values of one indicator object, worked out once for both writers.
struct IndicatorFields {
    int confidence = 0;
    std::string created;
    std::string description;
    std::optional<std::string> first_seen;
    std::string id;
    std::string modified;
    std::string name;
    std::string pattern;
};

// A type without a STIX pattern gives nothing, and the row is left out of the bundle.
std::optional<IndicatorFields> indicator_fields(const StixIndicatorRow& row)
{
    auto pattern = stix_pattern(row.type, row.value);
    if (!pattern) {
        return std::nullopt;
    }
    IndicatorFields fields;
    fields.pattern = std::move(*pattern);
    fields.confidence = confidence_of(row.vt_hits);
    const auto sight = first_sight(row);
    // With no readable time at all, `created` is the fixed epoch text.
    fields.created = sight ? stix_time(*sight) : std::string(NO_TIME_STAMP);
    // A later enrichment changes the description and confidence: a new version of the object.
    fields.modified = fields.created;
    // `modified` moves past `created` only when `enriched_at` parses and is later than the first
    // sight, or when there is no first sight.
    if (row.enriched_at) {
        if (auto enriched = parse_stored_time(*row.enriched_at); enriched && (!sight || *enriched > *sight)) {
            fields.modified = stix_time(*enriched);
        }
    }
    // A score of 12 with 7 hits gives "VT score: 12 | VT hits: 7"; with no score, "VT hits: 7".
    fields.description = row.vt_score ? fmt::format("VT score: {} | VT hits: {}", *row.vt_score, row.vt_hits)
                                      : fmt::format("VT hits: {}", row.vt_hits);
    // The enrichment's date is preferred over the indicator's own. A date that does not parse
    // leaves `first_seen` out.
    const auto& first_seen = row.enrichment_first_seen ? row.enrichment_first_seen : row.first_seen_at;
    if (first_seen) {
        if (auto parsed = parse_stored_time(*first_seen)) {
            fields.first_seen = stix_time(*parsed);
        }
    }
    const auto uuid = uuid_v5(INDICATOR_ID_NAMESPACE, fmt::format("{}\n{}\n{}", row.item_id, row.type, row.value));
    // When `uuid_v5` yields nothing, the id is a random v4 UUID and changes on each export.
    fields.id = "indicator--" + (uuid ? *uuid : new_uuid_v4());
    fields.name = fmt::format("IOC {}: {}", row.type, row.value);
    return fields;
}

/// Room for the fixed part of an indicator's text, so that writing one rarely reallocates.
constexpr std::size_t INDICATOR_TEXT_RESERVE = 400;

/// A JSON string as the JSON library writes it: quotation mark and backslash escaped, control
/// characters as their short escapes or \u00XX, everything else (UTF-8 included) as it is.
void append_json_string(std::string& out, std::string_view text)
{
    constexpr std::string_view HEX = "0123456789abcdef";
    out.push_back('"');
    // Runs of characters that need no escape are copied whole.
    std::size_t plain_from = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // The pending run of plain characters is flushed before the escape that interrupts it.
        out.append(text.substr(plain_from, at - plain_from));
        plain_from = at + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    out.append(text.substr(plain_from));
    out.push_back('"');
}

// The leading comma means this never writes an object's first member. Callers open with
// `confidence` first.
void append_member(std::string& out, std::string_view name, std::string_view value)
{
    out.push_back(',');
    append_json_string(out, name);
    out.push_back(':');
    append_json_string(out, value);
}

Status write_text_file(const std::filesystem::path& path, const std::string& content)
{
    return replace_file(path, content);
}

} // namespace

// The header goes out before the query runs. `finish` is called only after every row is written,
// and the success line follows `finish`.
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
            // Counts must fit 32 bits; a bad value stops the export and returns its message.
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
            // The type word and the counts are the program's own; the value and the tags came
            // from articles and services, and a time may be a service's text as it was sent.
            std::vector<std::string> record = {
                text_or_empty(query.getColumn(0)),
                csv::inert_text(text_or_empty(query.getColumn(1))),
                number(*score),
                number(*hits),
                csv::inert_text(text_or_empty(query.getColumn(4))),
                csv::inert_text(text_or_empty(query.getColumn(5))),
                csv::inert_text(text_or_empty(query.getColumn(6))),
                csv::inert_text(text_or_empty(query.getColumn(7))),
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
    // Errors raised while finishing the file are returned like write errors.
    if (auto finished = writer->finish(); !finished) {
        return finished;
    }
    console::out_line(text::escape_controls(fmt::format(CSV_DONE, out_path)));
    return {};
}

// Patterns quote values in single quotes, so only backslash and the single quote need escaping.
// O'Brien becomes O\'Brien.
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
        // Any value containing ':' is treated as an IPv6 address.
        const std::string_view object = value.find(':') != std::string_view::npos ? "ipv6-addr" : "ipv4-addr";
        return fmt::format("[{}:value = '{}']", object, escaped);
    }
    if (type == "url") {
        return fmt::format("[url:value = '{}']", escaped);
    }
    if (type == "md5" || type == "sha1" || type == "sha256") {
        const std::string_view algorithm = type == "md5" ? "MD5" : (type == "sha1" ? "SHA-1" : "SHA-256");
        // Hash values are lowercased before escaping; other values keep their case.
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

// Expects, from `first` on: item id, type, value, vt_hits, vt_score, and then the four times in
// the order of `times`. The selected columns must come in that order.
Result<StixIndicatorRow> read_stix_indicator_row(const SQLite::Statement& statement, int first)
{
    StixIndicatorRow row;
    row.item_id = statement.getColumn(first).getInt64();
    row.type = text_or_empty(statement.getColumn(first + 1));
    row.value = text_or_empty(statement.getColumn(first + 2));
    auto hits = read_int32(statement.getColumn(first + 3));
    if (!hits) {
        return fail(hits.error());
    }
    // A NULL hit count becomes 0.
    row.vt_hits = hits->value_or(0);
    auto score = read_int32(statement.getColumn(first + 4));
    if (!score) {
        return fail(score.error());
    }
    row.vt_score = *score;
    std::optional<std::string>* times[] = {&row.first_seen_at, &row.ingested_at, &row.enrichment_first_seen,
                                           &row.enriched_at};
    for (int i = 0; i < 4; ++i) {
        *times[i] = optional_text(statement.getColumn(first + 5 + i));
    }
    return row;
}

// `ordered_json` keeps insertion order, so inserting in byte order of the names makes the dump
// match `stix_indicator_text`.
std::optional<nlohmann::ordered_json> stix_indicator(const StixIndicatorRow& row)
{
    auto fields = indicator_fields(row);
    if (!fields) {
        return std::nullopt;
    }
    // Members in byte order of their names; a property without a value is left out.
    nlohmann::ordered_json object;
    object["confidence"] = fields->confidence;
    object["created"] = fields->created;
    object["description"] = std::move(fields->description);
    if (fields->first_seen) {
        object["first_seen"] = std::move(*fields->first_seen);
    }
    object["id"] = std::move(fields->id);
    object["labels"] = labels_of(row.type);
    object["modified"] = std::move(fields->modified);
    object["name"] = std::move(fields->name);
    object["pattern"] = std::move(fields->pattern);
    object["pattern_type"] = "stix";
    object["spec_version"] = "2.1";
    object["type"] = "indicator";
    // `valid_from` repeats `created`.
    object["valid_from"] = std::move(fields->created);
    return object;
}

// Same members, order and values as `stix_indicator`, written as compact JSON text without
// building a JSON object.
std::optional<std::string> stix_indicator_text(const StixIndicatorRow& row)
{
    const auto fields = indicator_fields(row);
    if (!fields) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(INDICATOR_TEXT_RESERVE + fields->name.size() + fields->pattern.size());
    out += "{\"confidence\":";
    out += std::to_string(fields->confidence);
    append_member(out, "created", fields->created);
    append_member(out, "description", fields->description);
    if (fields->first_seen) {
        append_member(out, "first_seen", *fields->first_seen);
    }
    append_member(out, "id", fields->id);
    out += ",\"labels\":[";
    bool first = true;
    for (const auto& label : labels_of(row.type)) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        append_json_string(out, label);
    }
    out.push_back(']');
    append_member(out, "modified", fields->modified);
    append_member(out, "name", fields->name);
    append_member(out, "pattern", fields->pattern);
    // These constant members need no escaping, so they are written as literal text.
    out += R"(,"pattern_type":"stix","spec_version":"2.1","type":"indicator")";
    append_member(out, "valid_from", fields->created);
    out.push_back('}');
    return out;
}

// Rows whose type has no pattern are dropped, so `count` can be smaller than the number of rows
// read. The bundle id is random, so it differs on each export.
Status export_stix_bundle(store::StoreConnection& connection, const std::string& out_path)
{
    auto rows = read_stix_rows(connection);
    if (!rows) {
        return fail(rows.error());
    }
    nlohmann::ordered_json objects = nlohmann::ordered_json::array();
    for (const auto& row : *rows) {
        if (auto object = stix_indicator(row)) {
            objects.push_back(std::move(*object));
        }
    }
    // Taken here because `objects` is moved into the bundle below.
    const std::size_t count = objects.size();
    nlohmann::ordered_json bundle;
    bundle["type"] = "bundle";
    bundle["id"] = "bundle--" + new_uuid_v4();
    // A bundle's object list is either absent or not empty.
    if (!objects.empty()) {
        bundle["objects"] = std::move(objects);
    }

    const std::filesystem::path path(out_path);
    // Missing parent folders are created, and a failure is reported with the path.
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            return fail(FileWriteError{path, error.message()}.error());
        }
    }
    // Indented by 2, with non-ASCII characters kept as they are. Invalid UTF-8 is replaced instead
    // of making `dump` throw.
    const std::string json = bundle.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (auto status = write_text_file(path, json); !status) {
        return status;
    }
    // An empty bundle says why, so that it is not taken for a failed export.
    const std::string held =
        rows->empty() ? std::string(STIX_NONE_FLAGGED) : fmt::format("{} indicator{}", count, count == 1 ? "" : "s");
    console::out_line(text::escape_controls(fmt::format(STIX_DONE, out_path, held)));
    return {};
}

} // namespace vorna::indicators
