#pragma once

#include <string>
#include <string_view>

namespace vorna {

/// Decodes `bytes` written in the character set `charset` (a label as found in a Content-Type,
/// any case) to well-formed UTF-8. A leading byte-order mark wins over the label and is dropped;
/// an empty or unknown label means UTF-8; bytes the charset cannot decode become U+FFFD (one per
/// maximal ill-formed subpart for UTF-8).
std::string decode_to_utf8(std::string_view bytes, std::string_view charset);

} // namespace vorna
