/*
 * Encodes and decodes standard padded Base64 through libsodium, sizing each output string from the
 * input length and then trimming it to the length libsodium reports.
 */
#include "platform/base64.h"

#include <sodium.h>

namespace vorna {

namespace {

constexpr int VARIANT = sodium_base64_VARIANT_ORIGINAL;

} // namespace

std::string base64_encode(std::string_view bytes)
{
    const std::size_t encoded_size = sodium_base64_encoded_len(bytes.size(), VARIANT);
    std::string out(encoded_size, '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      VARIANT);
    // The encoded length counts the terminating NUL.
    out.resize(encoded_size - 1);
    return out;
}

std::optional<std::string> base64_decode(std::string_view text)
{
    // Each 4 characters decode to at most 3 bytes, and 3 spare bytes cover a length that is not a
    // multiple of 4; for example, 6 characters get 6 / 4 * 3 + 3 = 6 bytes of room.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t decoded_size = 0;
    const char* end = nullptr;
    // A null ignore set means no character is skipped, so any blank makes the decode fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &decoded_size, &end, VARIANT) != 0) {
        return std::nullopt;
    }
    // Stopping anywhere before the end of the text means trailing characters, which are refused.
    if (end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(decoded_size);
    return out;
}

} // namespace vorna
