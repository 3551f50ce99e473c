/*
 * Walks UTF-8 text one decoded code point at a time, writing control characters and undecodable
 * bytes as visible escapes and copying all other text byte for byte. The per-line variant splits
 * on line feeds first, so that only those line feeds stay real.
 */
#include "platform/terminal_text.h"

#include <fmt/format.h>

#include "platform/unicode_text.h"

namespace vorna::text {

namespace {

constexpr char32_t DELETE_CHARACTER = 0x7F;
constexpr char32_t LAST_C0 = 0x1F;
constexpr char32_t FIRST_C1 = 0x80;
constexpr char32_t LAST_C1 = 0x9F;

bool is_control(char32_t code_point)
{
    // C0 is 0x00 to 0x1F without the tab, DEL is 0x7F, and C1 is 0x80 to 0x9F.
    return (code_point <= LAST_C0 && code_point != '\t') || code_point == DELETE_CHARACTER ||
           (code_point >= FIRST_C1 && code_point <= LAST_C1);
}

} // namespace

std::string escape_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded decoded = decode_at(text, pos);
        // A genuine U+FFFD takes three bytes in UTF-8, so only a one-byte replacement marks a byte
        // that decodes to nothing.
        const bool invalid_byte = decoded.code_point == REPLACEMENT_CHARACTER && decoded.length == 1;
        if (invalid_byte) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
        } else if (decoded.code_point == '\n') {
            out += "\\n";
        } else if (decoded.code_point == '\r') {
            out += "\\r";
        } else if (is_control(decoded.code_point)) {
            out += decoded.code_point < FIRST_C1 ? fmt::format("\\x{:02x}", static_cast<unsigned>(decoded.code_point))
                                                 : fmt::format("\\u{:04x}", static_cast<unsigned>(decoded.code_point));
        } else {
            // The original bytes are copied rather than re-encoded.
            out.append(text.substr(pos, decoded.length));
        }
        pos += decoded.length;
    }
    return out;
}

std::string escape_controls_per_line(std::string_view text)
{
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        // For example, "a\x1b\nb" becomes the escaped "a" and ESC, then a real line feed, then
        // "b"; a trailing line feed yields an empty last line.
        out +=
            escape_controls(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return out;
        }
        out += '\n';
        start = end + 1;
    }
}

} // namespace vorna::text
