#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indicators/ioc_type.h"
#include "platform/error.h"

/// Indicator lines as analysts write them: one value or "value,type" per line, defanged or not.
namespace vorna::indicators {

/// One accepted indicator line.
struct ParsedIoc {
    std::string value; ///< the refanged value; this is what is stored
    std::string raw;   ///< the value as written in the line
    IocType ioc_type = IocType::Domain;

    bool operator==(const ParsedIoc&) const = default;
};

/// Restores a defanged value: trims white space, then applies the fixed literal replacements
/// ("[.]" to ".", "hxxp" to "http", "[at]" to "@" and the rest) in their order.
[[nodiscard]] std::string refang_value(std::string_view text);

/// The kind of a refanged value by the validation patterns (ip, url, email, cve, domain, hash
/// by length: 32 md5, 40 sha1, 64 sha256), or nothing.
[[nodiscard]] std::optional<IocType> classify_ioc_value(std::string_view value);

/// True when the refanged `value` passes the validation pattern of `type` (for the hashes:
/// hexadecimal digits of the kind's length; for ip: an IPv4 address or any IPv6 form).
[[nodiscard]] bool is_valid_ioc_value(IocType type, std::string_view value);

/// The kind named by `type_word` (trimmed, compared without case); an error naming the
/// known kinds when it names none.
[[nodiscard]] Result<IocType> ioc_type_of_word(std::string_view type_word);

/// A value given with a kind word, as `ioc-add VALUE TYPE` gives them: the refanged value
/// under the kind named by `type_word` (trimmed, compared without case), when the value is
/// valid for that kind. Otherwise an error whose message says why: the kind word is unknown,
/// or the value is not valid for the kind.
[[nodiscard]] Result<ParsedIoc> parse_typed_ioc(std::string_view value, std::string_view type_word);

/// One line: nothing for blank and "#" comment lines and for values no pattern accepts. A
/// second field that is a kind word sets the kind; the line gives nothing when the value is
/// not valid for that kind.
[[nodiscard]] std::optional<ParsedIoc> parse_ioc_line(std::string_view line);

/// Every accepted line of `text`, in line order (LF or CRLF line ends); no de-duplication.
[[nodiscard]] std::vector<ParsedIoc> parse_ioc_list(std::string_view text);

} // namespace vorna::indicators
