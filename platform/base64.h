#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorna {

/// Base64 text of `bytes` in the standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);

/// Decodes standard-alphabet Base64 strictly: padding present and canonical, trailing bits
/// zero, no other characters. Nothing when the text is not such Base64.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace vorna
