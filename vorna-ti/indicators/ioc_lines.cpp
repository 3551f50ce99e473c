/*
 * Turns indicator text as analysts write it into typed values. Each value is trimmed and its
 * defanging undone, then either checked against the pattern of a given kind word or classified by
 * trying the regex validators in a fixed order, with a final hex check whose length picks the hash
 * kind. The compiled patterns are function-local statics, built on first use and shared by
 * classification and validation. parse_ioc_list drives parse_ioc_line over each line, and
 * parse_typed_ioc handles a value given together with a kind word.
 */
#include "indicators/ioc_lines.h"

#include <utility>
#include <vector>

#include <arpa/inet.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/regex.h"
#include "platform/unicode_text.h"

namespace vorna::indicators {

namespace {

/// The refanging replacements, applied one after the other to the whole text.
constexpr std::pair<std::string_view, std::string_view> REFANG_STEPS[] = {
    {"[.]", "."},          {"(.)", "."},         {" dot ", "."}, {"[dot]", "."}, {" . ", "."},
    {"hxxps://", "https://"}, {"hxxp://", "http://"}, {"hxxps", "https"}, {"hxxp", "http"},
    {"[:]", ":"},          {"[/]", "/"},         {"[://]", "://"}, {"[at]", "@"}, {" at ", "@"},
};

// Every octet 0 to 255, at most one or two leading zeros, as the article pattern reads them.
constexpr std::string_view IP_VALIDATOR =
    R"(^(?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?)$)";
constexpr std::string_view URL_VALIDATOR = R"((?i)^(https?|ftp)://[^\s/$.?#].[^\s]*$)";
constexpr std::string_view EMAIL_VALIDATOR = R"((?i)^[A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}$)";
constexpr std::string_view CVE_VALIDATOR = R"((?i)^CVE-\d{4}-\d{4,7}$)";
// Starts with a letter or digit and ends in a dot and two or more letters, with no "@", ":" or
// "/", so URLs and e-mail addresses never match it.
constexpr std::string_view DOMAIN_VALIDATOR = R"((?i)^[a-z0-9][a-z0-9\-\.]+\.[a-z]{2,}$)";
constexpr std::string_view HEX_VALIDATOR = R"((?i)^[0-9a-f]+$)";

// Lengths in hex digits: 16, 20 and 32 bytes written as two digits each.
constexpr std::size_t MD5_LENGTH = 32;
constexpr std::size_t SHA1_LENGTH = 40;
constexpr std::size_t SHA256_LENGTH = 64;

// Used only to list the known kind words in the error message of ioc_type_of_word.
constexpr IocType KNOWN_TYPES[] = {IocType::Domain, IocType::Ip,     IocType::Url,   IocType::Md5,
                                   IocType::Sha1,   IocType::Sha256, IocType::Email, IocType::Cve};

// pattern refers to one of the function-local statics in validators(), which live until the
// program ends.
struct Validator {
    const Regex& pattern;
    IocType type;
};

/// The patterns of the kinds that have one, in the order values are classified.
const std::vector<Validator>& validators()
{
    // Each pattern is compiled once, on the first call; C++ makes this initialisation thread-safe.
    static const Regex ip(IP_VALIDATOR);
    static const Regex url(URL_VALIDATOR);
    static const Regex email(EMAIL_VALIDATOR);
    static const Regex cve(CVE_VALIDATOR);
    static const Regex domain(DOMAIN_VALIDATOR);
    static const std::vector<Validator> table = {
        {ip, IocType::Ip}, {url, IocType::Url}, {email, IocType::Email}, {cve, IocType::Cve}, {domain, IocType::Domain},
    };
    return table;
}

const Regex& hex_pattern()
{
    static const Regex hex(HEX_VALIDATOR);
    return hex;
}

// For example, 40 hex digits give Sha1, while 48 give nothing, so such a value gets no kind.
std::optional<IocType> hash_type_by_length(std::size_t length)
{
    switch (length) {
    case MD5_LENGTH:
        return IocType::Md5;
    case SHA1_LENGTH:
        return IocType::Sha1;
    case SHA256_LENGTH:
        return IocType::Sha256;
    default:
        return std::nullopt;
    }
}

/// An IPv6 address in any of its text forms, an embedded IPv4 tail included; no zone suffix.
bool is_ipv6_address(std::string_view value)
{
    in6_addr address{};
    // The NUL check comes first because c_str would end the text at an embedded NUL, so "::1"
    // followed by a NUL and more bytes would otherwise parse; inet_pton returns 1 only for a valid
    // address.
    return value.find('\0') == std::string_view::npos && inet_pton(AF_INET6, std::string(value).c_str(), &address) == 1;
}

} // namespace

std::string refang_value(std::string_view input)
{
    // Only the ends are trimmed; the inner spaces of " dot " and " at " must survive until their
    // steps run.
    std::string out(text::trim(input));
    for (const auto& [from, to] : REFANG_STEPS) {
        if (out.find(from) != std::string::npos) {
            out = text::replace_all(out, from, to);
        }
    }
    return out;
}

std::optional<IocType> classify_ioc_value(std::string_view value)
{
    // The first matching validator wins, in the order ip, url, email, cve, domain.
    for (const auto& validator : validators()) {
        if (validator.pattern.full_match(value)) {
            return validator.type;
        }
    }
    // Only a value no validator matched is tried as a hash; 32 hex digits give Md5.
    if (hex_pattern().full_match(value)) {
        return hash_type_by_length(value.size());
    }
    return std::nullopt;
}

bool is_valid_ioc_value(IocType type, std::string_view value)
{
    // IPv6 is checked apart from the table because the IPv4 pattern rejects colons.
    if (type == IocType::Ip && is_ipv6_address(value)) {
        return true;
    }
    // The hash kinds have no table entry, so for them the loop ends without returning.
    for (const auto& validator : validators()) {
        if (validator.type == type) {
            return validator.pattern.full_match(value);
        }
    }
    // A hash must be all hex and have the length of exactly the asked kind; 40 digits are valid
    // for sha1 but not for md5.
    return hex_pattern().full_match(value) && hash_type_by_length(value.size()) == type;
}

Result<IocType> ioc_type_of_word(std::string_view type_word)
{
    // The word is looked up trimmed and lower-cased, but the error quotes it as given.
    const auto type = ioc_type_from_word(text::to_lower(text::trim(type_word)));
    if (!type) {
        std::vector<std::string_view> words;
        for (const IocType known : KNOWN_TYPES) {
            words.push_back(ioc_type_word(known));
        }
        // The known words are joined with ", " in the order of KNOWN_TYPES.
        return fail(fmt::format("Unknown IOC type '{}' (known types: {})", type_word, fmt::join(words, ", ")));
    }
    return *type;
}

Result<ParsedIoc> parse_typed_ioc(std::string_view value, std::string_view type_word)
{
    const auto type = ioc_type_of_word(type_word);
    if (!type) {
        return fail(type.error());
    }
    std::string refanged = refang_value(value);
    if (!is_valid_ioc_value(*type, refanged)) {
        return fail(fmt::format("'{}' is not a valid {}", refanged, ioc_type_word(*type)));
    }
    // raw keeps the value exactly as given, before trimming.
    return ParsedIoc{std::move(refanged), std::string(value), *type};
}

std::optional<ParsedIoc> parse_ioc_line(std::string_view line)
{
    const std::string_view trimmed = text::trim(line);
    // The "#" test runs after trimming, so indented comment lines are skipped too.
    if (trimmed.empty() || trimmed.front() == '#') {
        return std::nullopt;
    }
    // Only a line of exactly two comma fields, with a non-empty first field and a known kind word,
    // takes the typed path; "evil[.]com,domain" gives "evil.com" as a domain, while
    // "evil[.]com,foo" is classified whole, comma included, and matches nothing.
    const auto fields = text::split(trimmed, ",");
    if (fields.size() == 2 && !fields[0].empty()) {
        if (const auto type = ioc_type_from_word(text::to_lower(text::trim(fields[1])))) {
            // A typed line passes the same check as a value typed on the command line.
            std::string value = refang_value(fields[0]);
            if (!is_valid_ioc_value(*type, value)) {
                // A known kind with an invalid value drops the line instead of falling back to
                // classification.
                return std::nullopt;
            }
            return ParsedIoc{std::move(value), std::string(fields[0]), *type};
        }
    }
    std::string value = refang_value(trimmed);
    const auto type = classify_ioc_value(value);
    if (!type) {
        return std::nullopt;
    }
    return ParsedIoc{std::move(value), std::string(trimmed), *type};
}

std::vector<ParsedIoc> parse_ioc_list(std::string_view input)
{
    std::vector<ParsedIoc> out;
    // Each line is parsed on its own, and rejected lines are skipped without a message.
    for (const auto line : text::split_lines(input)) {
        if (auto parsed = parse_ioc_line(line)) {
            out.push_back(std::move(*parsed));
        }
    }
    return out;
}

} // namespace vorna::indicators
