/*
 * Turns an indicator kind into a URLhaus form query, posts it with the key in a header, and
 * decodes the JSON reply into enrichment data. `urlhaus_query` picks the endpoint, form field and
 * reply kind from the `QUERIES` table. `lookup` sends the request, sorts HTTP failures into lookup
 * errors, and passes the body to `decode_urlhaus_reply`. That function parses the body while
 * watching for repeated top-level keys, then decodes each listed field by its shape into a
 * `DecodedFields`. `map_hit` copies those fields into `EnrichmentData` only when the status is
 * "ok". The field tables must keep `query_status` first, because decoding reads it on its own and
 * then walks the rest with `subspan(1)`.
 */
#include "indicators/urlhaus.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/console.h"
#include "platform/dotenv.h"
#include "platform/terminal_text.h"
#include "platform/unicode_text.h"
#include "web/http_client.h"

namespace vorna::indicators {

namespace {

using Json = nlohmann::json;

constexpr std::string_view AUTH_HEADER = "Auth-Key";
constexpr std::string_view BASE_ENV = "URLHAUS_BASE";
constexpr std::string_view UNAUTHORIZED_TEXT = "401 Unauthorized (check URLHAUS_AUTH_KEY)";
constexpr std::string_view PAYLOAD_STATUS = "payload";
constexpr std::string_view OK_STATUS = "ok";
// `read_count` returns this text unchanged when a count is neither null, a non-negative integer
// nor a string.
constexpr std::string_view NUM_OR_STR_MESSAGE = "data did not match any variant of untagged enum NumOrStr";

/// How much of an offending text a decoding message quotes.
constexpr std::size_t QUOTED_BYTES = 64;

// One row of the kind table; `ioc_type` must match the caller's word exactly, with no change of
// case.
struct QueryRow {
    std::string_view ioc_type;
    UrlhausQuery query;
};

// Four host kinds share one endpoint and form field. The kinds are distinct, so the order of the
// rows does not change what `urlhaus_query` finds.
constexpr std::array<QueryRow, 7> QUERIES = {{
    {"url", {"url/", "url", UrlhausReplyKind::Url}},
    {"ip", {"host/", "host", UrlhausReplyKind::Host}},
    {"domain", {"host/", "host", UrlhausReplyKind::Host}},
    {"fqdn", {"host/", "host", UrlhausReplyKind::Host}},
    {"hostname", {"host/", "host", UrlhausReplyKind::Host}},
    {"md5", {"payload/", "md5_hash", UrlhausReplyKind::Payload}},
    {"sha256", {"payload/", "sha256_hash", UrlhausReplyKind::Payload}},
}};

// Text takes a string or null; TextList takes an array of strings or null and fills `tags`; Count
// takes a number or digit string and fills `url_count`; Any is accepted without a check and not
// kept.
enum class FieldShape { Text, TextList, Count, Any };

struct Field {
    std::string_view name;
    FieldShape shape;
};

// The fields of each record in declared order; `query_status` (first) is required.
constexpr std::array<Field, 6> URL_FIELDS = {{
    {"query_status", FieldShape::Text},
    {"url_status", FieldShape::Text},
    {"date_added", FieldShape::Text},
    {"host", FieldShape::Text},
    {"tags", FieldShape::TextList},
    {"urlhaus_reference", FieldShape::Text},
}};

// `DecodedFields` has one tags slot and one count slot, so each table holds at most one TextList
// field and at most one Count field.
constexpr std::array<Field, 5> HOST_FIELDS = {{
    {"query_status", FieldShape::Text},
    {"firstseen", FieldShape::Text},
    {"url_count", FieldShape::Count},
    {"urlhaus_reference", FieldShape::Text},
    {"tags", FieldShape::TextList},
}};

constexpr std::array<Field, 10> PAYLOAD_FIELDS = {{
    {"query_status", FieldShape::Text},
    {"md5_hash", FieldShape::Text},
    {"sha256_hash", FieldShape::Text},
    {"firstseen", FieldShape::Text},
    {"lastseen", FieldShape::Text},
    {"file_type", FieldShape::Text},
    {"signature", FieldShape::Text},
    {"url_count", FieldShape::Count},
    {"urlhaus_download", FieldShape::Text},
    {"virustotal", FieldShape::Any},
}};

// `UrlhausReplyKind::Payload`, and any value outside the enum, falls out of the switch to the
// payload table.
std::span<const Field> fields_of(UrlhausReplyKind kind)
{
    switch (kind) {
    case UrlhausReplyKind::Url:
        return URL_FIELDS;
    case UrlhausReplyKind::Host:
        return HOST_FIELDS;
    case UrlhausReplyKind::Payload:
        break;
    }
    return PAYLOAD_FIELDS;
}

// Used only to name the expected record when the body is JSON but not an object.
std::string_view record_name(UrlhausReplyKind kind)
{
    switch (kind) {
    case UrlhausReplyKind::Url:
        return "struct UrlResp";
    case UrlhausReplyKind::Host:
        return "struct HostResp";
    case UrlhausReplyKind::Payload:
        break;
    }
    return "struct PayloadResp";
}

/// A short description of an unexpected JSON value for decoding messages.
std::string describe(const Json& value)
{
    // Binary and discarded values leave the switch and are described as "value".
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        const auto quoted = text::cut_to_bytes(text, QUOTED_BYTES);
        // When the quoted part is shorter than the text, "..." marks the cut; a 100-byte string
        // shows at most its first 64 bytes.
        return fmt::format("string \"{}{}\"", quoted, quoted.size() < text.size() ? "..." : "");
    }
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return "value";
}

// For example, 5 given for `host` reads: invalid type: integer `5`, expected a string (field
// `host`).
std::string wrong_type(const Json& value, std::string_view expected, std::string_view field)
{
    return fmt::format("invalid type: {}, expected {} (field `{}`)", describe(value), expected, field);
}

/// A count given as a number or as decimal digits (one leading "+" allowed); null is absent.
Result<std::optional<std::uint64_t>> read_count(const Json& value)
{
    // Null means the count is absent, which is not an error.
    if (value.is_null()) {
        return std::optional<std::uint64_t>();
    }
    if (value.is_number_unsigned()) {
        return std::optional<std::uint64_t>(value.get<std::uint64_t>());
    }
    // Negative integers and floating-point numbers reach the string check and fail with the
    // NumOrStr message.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    }
    if (!value.is_string()) {
        return fail(std::string(NUM_OR_STR_MESSAGE));
    }
    std::string_view digits = value.get_ref<const std::string&>();
    if (digits.empty()) {
        return fail("cannot parse integer from empty string");
    }
    // Only one "+" is dropped. A lone "+" leaves nothing and fails as an invalid digit, and "-5"
    // fails the same way.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return fail("invalid digit found in string");
    }
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t number = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The check holds when `number * 10 + digit` still fits. With number 1844674407370955161,
        // digit 5 gives (MAX-5)/10 = 1844674407370955161, so it is accepted and reaches MAX. Digit
        // 6 gives 1844674407370955160, which is smaller than number, so it fails.
        if (number > (MAX - digit) / 10) {
            return fail("number too large to fit in target type");
        }
        number = number * 10 + digit;
    }
    return std::optional<std::uint64_t>(number);
}

/// The decoded fields of one record, by name.
struct DecodedFields {
    // Kept apart from `texts` because it is required and decoded before the loop.
    std::string query_status;
    // The keys view the names in the static field tables, so they outlive the map.
    std::map<std::string_view, std::string> texts;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::uint64_t> url_count;

    // Returns a copy of the value, or nothing when the field was absent or null.
    [[nodiscard]] std::optional<std::string> text(std::string_view name) const
    {
        const auto found = texts.find(name);
        return found == texts.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
};

// An empty Status means success. The Count shape leaves the switch and is handled below.
Status decode_field(const Field& field, const Json& value, DecodedFields& out)
{
    switch (field.shape) {
    case FieldShape::Any:
        return {};
    case FieldShape::Text:
        if (value.is_null()) {
            return {};
        }
        if (!value.is_string()) {
            return fail(wrong_type(value, "a string", field.name));
        }
        // `emplace` does not overwrite. Each name arrives once because repeats of listed keys are
        // rejected before decoding.
        out.texts.emplace(field.name, value.get<std::string>());
        return {};
    case FieldShape::TextList: {
        if (value.is_null()) {
            return {};
        }
        if (!value.is_array()) {
            return fail(wrong_type(value, "a sequence", field.name));
        }
        std::vector<std::string> list;
        list.reserve(value.size());
        for (const auto& entry : value) {
            if (!entry.is_string()) {
                // One non-string entry fails the whole record. The message names the field, not
                // the position of the entry.
                return fail(wrong_type(entry, "a string", field.name));
            }
            list.push_back(entry.get<std::string>());
        }
        out.tags = std::move(list);
        return {};
    }
    case FieldShape::Count:
        break;
    }
    // A null count stores an empty optional, so `url_count` ends up present but empty.
    auto count = read_count(value);
    if (!count) {
        return fail(count.error());
    }
    out.url_count = *count;
    return {};
}

// Takes the fields non-const because `tags` is moved out; the caller must not read `fields.tags`
// afterwards.
EnrichmentData map_hit(UrlhausReplyKind kind, DecodedFields& fields)
{
    EnrichmentData data;
    switch (kind) {
    case UrlhausReplyKind::Url:
        data.urlhaus_status = fields.text("url_status");
        data.urlhaus_first_seen = fields.text("date_added");
        data.urlhaus_tags = std::move(fields.tags);
        data.urlhaus_reference = fields.text("urlhaus_reference");
        break;
    case UrlhausReplyKind::Host:
        data.url_count = fields.url_count;
        data.urlhaus_first_seen = fields.text("firstseen");
        data.urlhaus_tags = std::move(fields.tags);
        data.urlhaus_reference = fields.text("urlhaus_reference");
        break;
    case UrlhausReplyKind::Payload:
        data.url_count = fields.url_count;
        // A payload hit always gets this fixed status text, whatever the reply's own fields say.
        data.urlhaus_status = std::string(PAYLOAD_STATUS);
        data.urlhaus_first_seen = fields.text("firstseen");
        break;
    }
    return data;
}

} // namespace

std::optional<UrlhausQuery> urlhaus_query(std::string_view ioc_type)
{
    for (const auto& row : QUERIES) {
        if (row.ioc_type == ioc_type) {
            return row.query;
        }
    }
    return std::nullopt;
}

// Parses the whole body first, then checks in this order: the root is an object, no key repeats,
// then `query_status`, then each other field. The first failure found in that order is the one
// reported.
Result<UrlhausReply> decode_urlhaus_reply(UrlhausReplyKind kind, std::string_view body)
{
    const auto fields = fields_of(kind);
    // Only names in this kind's table are checked for repeats; other keys may appear any number of
    // times.
    const auto listed = [&](std::string_view name) {
        return std::any_of(fields.begin(), fields.end(), [&](const Field& field) { return field.name == name; });
    };
    // The reader keeps the last of repeated keys, so repeats of listed fields are caught on
    // the way (keys of the top-level object are the ones at depth 1).
    std::set<std::string> seen;
    std::optional<std::string> repeated;
    // At a key event, `parsed` holds the key string. Only the first repeated key is recorded.
    // Returning true keeps every value in the result.
    const auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && !repeated) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (listed(key) && !seen.insert(key).second) {
                repeated = key;
            }
        }
        return true;
    };
    Json root;
    try {
        root = Json::parse(body, watch);
    } catch (const Json::exception& error) {
        // The reader's message quotes the body's last token, which may be most of the body.
        return fail(http::body_excerpt(error.what()));
    }
    // This type error takes precedence over a repeated key found during parsing.
    if (!root.is_object()) {
        return fail(fmt::format("invalid type: {}, expected {}", describe(root), record_name(kind)));
    }
    if (repeated) {
        return fail(fmt::format("duplicate field `{}`", *repeated));
    }

    DecodedFields decoded;
    // Unlike the other text fields, null is rejected here along with every other non-string.
    const auto status = root.find("query_status");
    if (status == root.end()) {
        return fail("missing field `query_status`");
    }
    if (!status->is_string()) {
        return fail(wrong_type(*status, "a string", "query_status"));
    }
    decoded.query_status = status->get<std::string>();
    // Keys missing from the object are skipped; present ones are decoded in table order, stopping
    // at the first bad one.
    for (const auto& field : fields.subspan(1)) {
        const auto found = root.find(std::string(field.name));
        if (found == root.end()) {
            continue;
        }
        if (auto read = decode_field(field, *found, decoded); !read) {
            return fail(read.error());
        }
    }

    UrlhausReply reply;
    reply.query_status = decoded.query_status;
    // Any status other than exactly "ok" leaves `data` default-constructed.
    if (decoded.query_status == OK_STATUS) {
        reply.data = map_hit(kind, decoded);
    }
    return reply;
}

// `client` may be null; `client_error` then becomes the message of every lookup that reaches the
// client check.
UrlhausProvider::UrlhausProvider(std::string auth_key, std::string base_url, std::shared_ptr<const http::Client> client,
                                 std::string client_error)
    : m_auth_key(std::move(auth_key)), m_base_url(std::move(base_url)), m_client(std::move(client)),
      m_client_error(std::move(client_error))
{
}

bool UrlhausProvider::asks_about(std::string_view ioc_type) const { return urlhaus_query(ioc_type).has_value(); }

LookupOutcome UrlhausProvider::lookup(std::string_view value, std::string_view ioc_type) const
{
    // An unknown kind gives empty data rather than an error, before the key or the client is
    // looked at.
    const auto query = urlhaus_query(ioc_type);
    if (!query) {
        return EnrichmentData{};
    }
    if (text::is_blank(m_auth_key)) {
        return LookupError::skipped();
    }
    if (!m_client) {
        return LookupError::other(m_client_error);
    }

    http::Request request;
    request.method = "POST";
    // The base is joined with "/v1/" and then the endpoint, so a base with a trailing slash would
    // produce a double slash.
    request.url = fmt::format("{}/v1/{}", m_base_url, query->endpoint);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.headers.emplace_back(std::string(AUTH_HEADER), m_auth_key);
    request.secret_headers.emplace_back(AUTH_HEADER);
    // The body holds one pair, such as url=<value> or sha256_hash=<value>, form-encoded.
    request.body = http::form_urlencode({{std::string(query->form_field), std::string(value)}});
    auto response = m_client->send(request);
    if (!response) {
        return LookupError::http(response.error().message);
    }
    // Statuses outside 400 to 599, including redirects, go on to body handling.
    if (response->status >= 400 && response->status <= 599) {
        if (response->status == 401) {
            return LookupError::bad_status(std::string(UNAUTHORIZED_TEXT));
        }
        if (response->status == 403) {
            return LookupError::skipped();
        }
        return LookupError::bad_status(http::status_error(*response).message);
    }

    // Error pages (empty, or HTML) count as no answer.
    const std::string_view body = text::trim_start(response->body);
    if (body.empty() || body.front() == '<') {
        return LookupError::skipped();
    }
    auto reply = decode_urlhaus_reply(query->reply, body);
    if (!reply) {
        return LookupError::json(reply.error().message);
    }
    // Control characters in the value or the status are escaped so they cannot act on the
    // terminal.
    console::err_line(
        text::escape_controls(fmt::format("[urlhaus] {} {} -> query_status={}", ioc_type, value, reply->query_status)));
    // For a status other than "ok", this is the empty default data.
    return std::move(reply->data);
}

std::shared_ptr<UrlhausProvider> new_urlhaus_provider(std::chrono::seconds timeout,
                                                      const std::filesystem::path& config_folder)
{
    std::string key = store::read_urlhaus_key(config_folder).value_or(std::string());
    // A set but empty URLHAUS_BASE is kept as the base.
    std::string base = dotenv::utf8_variable(BASE_ENV).value_or(std::string(URLHAUS_BASE_URL));
    if (key.empty()) {
        console::err_line(URLHAUS_NO_KEY_NOTICE);
    }
    // The provider's own client: no user agent of the product's.
    http::ClientOptions options;
    options.timeout = timeout;
    auto client = http::Client::create(std::move(options));
    // A client that cannot be built does not stop construction; the provider carries the message
    // instead.
    if (!client) {
        return std::make_shared<UrlhausProvider>(std::move(key), std::move(base), nullptr, client.error().message);
    }
    return std::make_shared<UrlhausProvider>(std::move(key), std::move(base), std::move(*client));
}

} // namespace vorna::indicators
