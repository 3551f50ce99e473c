/*
 * Reads twitter.yaml into TwitterSettings and builds the search jobs from it. The YAML reader
 * parses the text and repeated keys are refused. Each top-level key is then picked by the type its
 * value resolves to under the YAML core schema: scalar_type follows a core tag when there is one,
 * and otherwise resolve_plain tests the text for null, bool, int and float, falling back to
 * string. Values of the wrong type are dropped silently; only an integer max_results above 255
 * fails. The bearer chain goes command line, then file, then TWITTER_BEARER.
 */
#include "collect/twitter_settings.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include <fmt/format.h>

#include "platform/dotenv.h"
#include "platform/file_io.h"
#include "web/yaml_reader.h"

namespace vorna::collect {

namespace {

constexpr std::string_view CORE_TAG_PREFIX = "tag:yaml.org,2002:";
constexpr std::string_view BEARER_VARIABLE = "TWITTER_BEARER";

/// The type a scalar resolves to in the YAML core schema.
enum class ScalarType { Null, Bool, Int, Float, String };

// rfind starting at position 0 is a prefix test: only a tag that begins with the core prefix
// matches.
bool is_core_tag(const std::string& tag) { return tag.rfind(CORE_TAG_PREFIX, 0) == 0; }

bool in(std::string_view text, std::initializer_list<std::string_view> words)
{
    for (const auto word : words) {
        if (text == word) {
            return true;
        }
    }
    return false;
}

bool digits_in(std::string_view text, int base)
{
    if (text.empty()) {
        return false;
    }
    for (const char ch : text) {
        // For bases up to 10 a digit runs from '0' to the base minus one, so base 8 accepts '0' to
        // '7'; base 16 uses isxdigit and takes either case. Empty text is never digits, so a lone
        // "+" fails.
        const bool digit = base == 16 ? std::isxdigit(static_cast<unsigned char>(ch)) != 0
                                      : ch >= '0' && ch < static_cast<char>('0' + base);
        if (!digit) {
            return false;
        }
    }
    return true;
}

/// [-+]?[0-9]+, 0o[0-7]+ or 0x[0-9a-fA-F]+.
bool looks_like_int(std::string_view text)
{
    // The prefix is checked before any sign, so "-0x1F" is not an int. "0x" with nothing after
    // falls through to the decimal test and fails there.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'x')) {
        return digits_in(text.substr(2), text[1] == 'o' ? 8 : 16);
    }
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    return digits_in(text, 10);
}

/// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, infinities and NaN.
bool looks_like_float(std::string_view text)
{
    // NaN takes no sign, while a signed infinity such as "-.inf" passes the second check after the
    // sign is removed.
    if (in(text, {".nan", ".NaN", ".NAN"})) {
        return true;
    }
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    if (in(text, {".inf", ".Inf", ".INF"})) {
        return true;
    }
    // For "1.5e-3" the mantissa is "1.5" and the power "-3", which loses its sign and passes as
    // "3". An exponent with no digits, as in "1e", fails.
    const auto exponent = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, exponent);
    if (exponent != std::string_view::npos) {
        std::string_view power = text.substr(exponent + 1);
        if (!power.empty() && (power.front() == '-' || power.front() == '+')) {
            power.remove_prefix(1);
        }
        if (!digits_in(power, 10)) {
            return false;
        }
    }
    const auto point = mantissa.find('.');
    if (point == std::string_view::npos) {
        return digits_in(mantissa, 10);
    }
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction = mantissa.substr(point + 1);
    // ".5" needs fraction digits, while "5." is allowed an empty fraction; a lone "." fails both
    // ways.
    if (whole.empty()) {
        return digits_in(fraction, 10);
    }
    return digits_in(whole, 10) && (fraction.empty() || digits_in(fraction, 10));
}

ScalarType resolve_plain(std::string_view text)
{
    // The order decides overlaps: "" and "~" are null before any number test, and "12" is tested
    // as an int before the float test, which would also accept it.
    if (in(text, {"", "~", "null", "Null", "NULL"})) {
        return ScalarType::Null;
    }
    if (in(text, {"true", "True", "TRUE", "false", "False", "FALSE"})) {
        return ScalarType::Bool;
    }
    if (looks_like_int(text)) {
        return ScalarType::Int;
    }
    if (looks_like_float(text)) {
        return ScalarType::Float;
    }
    return ScalarType::String;
}

/// The type of a scalar node: a core tag decides; "!" makes a string; any other tag is
/// looked through; untagged quoted or block text is a string.
ScalarType scalar_type(const yaml::Node& node)
{
    // The non-specific "!" tag forces a string whatever the text, so a value 42 tagged "!" stays a
    // string.
    if (node.tag == "!") {
        return ScalarType::String;
    }
    if (is_core_tag(node.tag)) {
        const std::string_view name = std::string_view(node.tag).substr(CORE_TAG_PREFIX.size());
        if (name == "str") {
            return ScalarType::String;
        }
        if (name == "null") {
            return ScalarType::Null;
        }
        // An explicit int, float or bool tag still needs text of that form.
        const ScalarType written = resolve_plain(node.value);
        // A float tag accepts int text and gives Float, so !!float 3 is a float. A tag that does
        // not fit its text, such as !!int abc, resolves to Null, and every reader then treats the
        // key as absent.
        if ((name == "int" && written == ScalarType::Int) || (name == "bool" && written == ScalarType::Bool) ||
            (name == "float" && (written == ScalarType::Float || written == ScalarType::Int))) {
            return name == "float" ? ScalarType::Float : written;
        }
        return ScalarType::Null;
    }
    return node.plain ? resolve_plain(node.value) : ScalarType::String;
}

const yaml::Node* string_node(const yaml::NodePtr& node)
{
    // Keys go through the same test, so only a key that resolves to a string can name a setting; a
    // plain key such as 123 never matches.
    if (node && node->kind == yaml::NodeKind::Scalar && scalar_type(*node) == ScalarType::String) {
        return node.get();
    }
    return nullptr;
}

/// The value of `key` at the top level of a mapping root, or nullptr.
yaml::NodePtr top_level(const yaml::NodePtr& root, std::string_view key)
{
    if (!root || root->kind != yaml::NodeKind::Mapping) {
        return nullptr;
    }
    // Entries are scanned in order and the first match is returned; repeated keys were already
    // refused by parse_twitter_settings.
    for (const auto& [name, value] : root->entries) {
        const yaml::Node* text = string_node(name);
        if (text != nullptr && text->value == key) {
            return value;
        }
    }
    return nullptr;
}

std::optional<std::string> read_string(const yaml::NodePtr& root, std::string_view key)
{
    const yaml::Node* text = string_node(top_level(root, key));
    return text != nullptr ? std::optional<std::string>(text->value) : std::nullopt;
}

std::vector<std::string> read_string_list(const yaml::NodePtr& root, std::string_view key)
{
    std::vector<std::string> list;
    const auto node = top_level(root, key);
    if (!node || node->kind != yaml::NodeKind::Sequence) {
        return list;
    }
    for (const auto& item : node->items) {
        // Items that are not strings, such as numbers or nested lists, are skipped without a
        // report: [a, 1, b] gives a and b.
        if (const yaml::Node* text = string_node(item)) {
            list.push_back(text->value);
        }
    }
    return list;
}

std::optional<bool> read_bool(const yaml::NodePtr& root, std::string_view key)
{
    const auto node = top_level(root, key);
    if (!node || node->kind != yaml::NodeKind::Scalar || scalar_type(*node) != ScalarType::Bool) {
        return std::nullopt;
    }
    // A Bool scalar has non-empty text, and of the six accepted spellings only the true ones start
    // with t or T.
    return node->value.front() == 't' || node->value.front() == 'T';
}

/// A non-negative integer key: nothing when absent, negative or of another type; an error
/// above 255 (the page size is held in 8 bits and must not wrap).
Result<std::optional<std::uint8_t>> read_page_size(const yaml::NodePtr& root, std::string_view key)
{
    const auto node = top_level(root, key);
    if (!node || node->kind != yaml::NodeKind::Scalar || scalar_type(*node) != ScalarType::Int) {
        return std::optional<std::uint8_t>();
    }
    std::string_view text = node->value;
    int base = 10;
    // The text has already passed looks_like_int, so after the prefix only the digits of that base
    // remain: "0o377" reads as 255 in base 8.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'x')) {
        base = text[1] == 'o' ? 8 : 16;
        text.remove_prefix(2);
    } else if (text.front() == '-') {
        text.remove_prefix(1);
        if (text.find_first_not_of('0') != std::string_view::npos) {
            return std::optional<std::uint8_t>();
        }
    } else if (text.front() == '+') {
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    // from_chars reads into 64 bits before the range check, so "0x100" (256) and an overflowing
    // "99999999999999999999" both give the out-of-range error, naming the text as written.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || value > std::numeric_limits<std::uint8_t>::max()) {
        return fail(fmt::format("{} {} in twitter.yaml is out of range (0 to 255)", key, node->value));
    }
    return std::optional<std::uint8_t>(static_cast<std::uint8_t>(value));
}

} // namespace

Result<TwitterSettings> parse_twitter_settings(std::string_view text, std::string_view source)
{
    auto document = yaml::parse_document(text, source);
    if (!document) {
        return fail(document.error());
    }
    // Repeated keys are refused before any value is read, which is what lets top_level stop at the
    // first match.
    if (auto unique = yaml::reject_repeated_keys(*document); !unique) {
        return fail(unique.error());
    }
    const yaml::NodePtr& root = *document;
    TwitterSettings settings;
    settings.bearer = read_string(root, "bearer");
    settings.hashtags = read_string_list(root, "hashtags");
    settings.accounts = read_string_list(root, "accounts");
    settings.users = read_string_list(root, "users");
    settings.lang = read_string(root, "lang");
    // max_results is the only key whose value can fail the parse once the YAML itself is valid.
    auto page_size = read_page_size(root, "max_results");
    if (!page_size) {
        return fail(page_size.error());
    }
    settings.max_results = *page_size;
    settings.exclude_retweets = read_bool(root, "exclude_retweets");
    settings.exclude_replies = read_bool(root, "exclude_replies");
    return settings;
}

Result<TwitterSettings> read_twitter_settings(const std::string& path)
{
    auto content = read_text_file(path);
    if (!content) {
        return fail(content.error());
    }
    return parse_twitter_settings(*content, path);
}

std::optional<std::string> pick_bearer_option(const std::optional<std::string>& cli_bearer,
                                              const TwitterSettings& settings)
{
    return cli_bearer ? cli_bearer : settings.bearer;
}

std::optional<std::string> bearer_from_env(std::optional<std::string> bearer)
{
    if (bearer) {
        return bearer;
    }
    // Reached only when neither the command line nor the file gave a token.
    return dotenv::utf8_variable(BEARER_VARIABLE);
}

std::vector<TweetQuery> build_tweet_queries(const TwitterSettings& settings, std::string_view lang)
{
    std::vector<TweetQuery> queries;
    queries.reserve(settings.hashtags.size() + settings.accounts.size());
    for (const auto& hashtag : settings.hashtags) {
        // Hashtags and accounts go in as written: hashtag "rust" with lang "en" gives label
        // "twitter:#rust" and query "#rust lang:en", and account "x" gives "twitter:@x" and
        // "from:x lang:en".
        queries.push_back(TweetQuery{fmt::format("twitter:#{}", hashtag), fmt::format("#{} lang:{}", hashtag, lang)});
    }
    for (const auto& account : settings.accounts) {
        queries.push_back(TweetQuery{fmt::format("twitter:@{}", account), fmt::format("from:{} lang:{}", account, lang)});
    }
    return queries;
}

} // namespace vorna::collect
