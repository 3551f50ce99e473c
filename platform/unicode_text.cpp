#include "platform/unicode_text.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

namespace vorna::text {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

bool is_ascii(std::string_view text)
{
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0x80U) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

Decoded decode_at(std::string_view text, std::size_t pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80U) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2U && lead <= 0xDFU) {
        length = 2;
        code_point = lead & 0x1FU;
        minimum = 0x80;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        length = 3;
        code_point = lead & 0x0FU;
        minimum = 0x800;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        length = 4;
        code_point = lead & 0x07U;
        minimum = 0x10000;
    } else {
        return {REPLACEMENT_CHARACTER, 1};
    }
    if (pos + length > text.size()) {
        return {REPLACEMENT_CHARACTER, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if (!is_continuation(next)) {
            return {REPLACEMENT_CHARACTER, 1};
        }
        code_point = (code_point << 6U) | (next & 0x3FU);
    }
    if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return {REPLACEMENT_CHARACTER, 1};
    }
    return {code_point, length};
}

Decoded decode_before(std::string_view text, std::size_t end)
{
    // Step back over at most three continuation bytes and check that the sequence found
    // covers exactly up to `end`; otherwise the last byte stands alone.
    std::size_t start = end - 1;
    std::size_t steps = 0;
    while (start > 0 && steps < 3 && is_continuation(static_cast<unsigned char>(text[start]))) {
        --start;
        ++steps;
    }
    const Decoded decoded = decode_at(text, start);
    if (start + decoded.length == end) {
        return decoded;
    }
    return {REPLACEMENT_CHARACTER, 1};
}

void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0U | (code_point >> 6U));
        out += static_cast<char>(0x80U | (code_point & 0x3FU));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0U | (code_point >> 12U));
        out += static_cast<char>(0x80U | ((code_point >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (code_point & 0x3FU));
    } else {
        out += static_cast<char>(0xF0U | (code_point >> 18U));
        out += static_cast<char>(0x80U | ((code_point >> 12U) & 0x3FU));
        out += static_cast<char>(0x80U | ((code_point >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (code_point & 0x3FU));
    }
}

bool is_valid_utf8(std::string_view text)
{
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII, which make up most of a page, are checked eight bytes at a time.
        std::uint64_t block = 0;
        if (text.size() - pos >= sizeof block) {
            std::memcpy(&block, text.data() + pos, sizeof block);
            if ((block & HIGH_BITS) == 0) {
                pos += sizeof block;
                continue;
            }
        }
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80U) {
            ++pos;
            continue;
        }
        const Decoded decoded = decode_at(text, pos);
        if (decoded.code_point == REPLACEMENT_CHARACTER && decoded.length == 1) {
            return false;
        }
        pos += decoded.length;
    }
    return true;
}

std::string make_valid_utf8(std::string_view text)
{
    if (is_valid_utf8(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded decoded = decode_at(text, pos);
        if (decoded.code_point == REPLACEMENT_CHARACTER && decoded.length == 1) {
            append_utf8(out, REPLACEMENT_CHARACTER);
        } else {
            out.append(text.substr(pos, decoded.length));
        }
        pos += decoded.length;
    }
    return out;
}

std::string_view skip_byte_order_mark(std::string_view text)
{
    if (text.starts_with(UTF8_BYTE_ORDER_MARK)) {
        text.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
    }
    return text;
}

std::optional<std::string> utf16_to_utf8(std::string_view bytes, ByteOrder order)
{
    constexpr char32_t HIGH_SURROGATE_FIRST = 0xD800;
    constexpr char32_t LOW_SURROGATE_FIRST = 0xDC00;
    constexpr char32_t SURROGATE_END = 0xE000;
    constexpr char32_t SUPPLEMENTARY_FIRST = 0x10000;
    constexpr unsigned SURROGATE_BITS = 10;
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto unit_at = [&](std::size_t pos) {
        const auto first = static_cast<unsigned char>(bytes[pos]);
        const auto second = static_cast<unsigned char>(bytes[pos + 1]);
        return order == ByteOrder::LittleEndian ? static_cast<char32_t>(first | (second << 8U))
                                                : static_cast<char32_t>((first << 8U) | second);
    };
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (std::size_t pos = 0; pos < bytes.size(); pos += 2) {
        const char32_t unit = unit_at(pos);
        if (unit < HIGH_SURROGATE_FIRST || unit >= SURROGATE_END) {
            append_utf8(out, unit);
            continue;
        }
        if (unit >= LOW_SURROGATE_FIRST || pos + 2 >= bytes.size()) {
            return std::nullopt;
        }
        const char32_t low = unit_at(pos + 2);
        if (low < LOW_SURROGATE_FIRST || low >= SURROGATE_END) {
            return std::nullopt;
        }
        append_utf8(out, SUPPLEMENTARY_FIRST + ((unit - HIGH_SURROGATE_FIRST) << SURROGATE_BITS) +
                             (low - LOW_SURROGATE_FIRST));
        pos += 2;
    }
    return out;
}

bool is_white_space(char32_t code_point)
{
    if (code_point < 0x80) {
        return code_point == ' ' || (code_point >= 0x09 && code_point <= 0x0D);
    }
    return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

bool is_alphabetic(char32_t code_point)
{
    if (code_point < 0x80) {
        return (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z');
    }
    return u_isUAlphabetic(static_cast<UChar32>(code_point)) != 0;
}

bool is_uppercase(char32_t code_point)
{
    if (code_point < 0x80) {
        return code_point >= 'A' && code_point <= 'Z';
    }
    return u_isUUppercase(static_cast<UChar32>(code_point)) != 0;
}

bool is_lowercase(char32_t code_point)
{
    if (code_point < 0x80) {
        return code_point >= 'a' && code_point <= 'z';
    }
    return u_isULowercase(static_cast<UChar32>(code_point)) != 0;
}

bool is_alphanumeric(char32_t code_point)
{
    if (code_point < 0x80) {
        return is_alphabetic(code_point) || (code_point >= '0' && code_point <= '9');
    }
    if (is_alphabetic(code_point)) {
        return true;
    }
    const auto category = u_charType(static_cast<UChar32>(code_point));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

namespace {

// Every character of the eight scripts by its script extensions, so that a mark shared by
// Hiragana and Katakana counts as theirs; their digits stay digits. Then the full-width forms
// and the ideographic symbols and punctuation that are neither letters, marks nor numbers.
constexpr std::string_view UNSPACED_BREAKS_SET =
    R"([[[[:scx=Hani:][:scx=Hira:][:scx=Kana:][:scx=Hang:][:scx=Thai:][:scx=Laoo:][:scx=Khmr:][:scx=Mymr:]])"
    R"(-[:Nd:]][[\u3000-\u303F\uFF01-\uFF65]-[[:L:][:M:][:N:]]]])";
constexpr std::string_view WORD_CHARACTERS_SET = "[[:L:][:M:][:Nd:][:Pc:]]";
// Arabic and Hebrew write their one-letter words (and, by, to, the) onto the word that follows:
// their letters and marks, not their digits.
constexpr std::string_view PROCLITIC_SCRIPTS_SET = "[[[:scx=Arab:][:scx=Hebr:]]-[:Nd:]]";

std::vector<CodePointRange> ranges_of(const icu::UnicodeSet& set)
{
    std::vector<CodePointRange> out;
    out.reserve(static_cast<std::size_t>(set.getRangeCount()));
    for (std::int32_t i = 0; i < set.getRangeCount(); ++i) {
        out.push_back({static_cast<char32_t>(set.getRangeStart(i)), static_cast<char32_t>(set.getRangeEnd(i))});
    }
    return out;
}

icu::UnicodeSet property_set(std::string_view pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size()))),
        status);
    if (U_FAILURE(status)) {
        throw std::logic_error("invalid character set '" + std::string(pattern) + "': " + u_errorName(status));
    }
    return set;
}

} // namespace

const std::vector<CodePointRange>& unspaced_script_breaks()
{
    static const std::vector<CodePointRange> ranges = ranges_of(property_set(UNSPACED_BREAKS_SET));
    return ranges;
}

const std::vector<CodePointRange>& spaced_word_characters()
{
    static const std::vector<CodePointRange> ranges = [] {
        icu::UnicodeSet words = property_set(WORD_CHARACTERS_SET);
        words.removeAll(property_set(UNSPACED_BREAKS_SET));
        words.removeAll(property_set(PROCLITIC_SCRIPTS_SET));
        return ranges_of(words);
    }();
    return ranges;
}

std::string_view trim_start(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded decoded = decode_at(text, pos);
        if (!is_white_space(decoded.code_point)) {
            break;
        }
        pos += decoded.length;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0) {
        const Decoded decoded = decode_before(text, end);
        if (!is_white_space(decoded.code_point)) {
            break;
        }
        end -= decoded.length;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string to_lower(std::string_view text)
{
    if (is_ascii(text)) {
        return ascii_lower(text);
    }
    const icu::UnicodeString wide =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString lowered(wide);
    lowered.toLower(icu::Locale::getRoot());
    std::string out;
    lowered.toUTF8String(out);
    return out;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::size_t find_ignore_ascii_case(std::string_view text, std::string_view needle)
{
    if (needle.size() > text.size()) {
        return std::string_view::npos;
    }
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (equals_ignore_ascii_case(text.substr(i, needle.size()), needle)) {
            return i;
        }
    }
    return std::string_view::npos;
}

bool is_char_boundary(std::string_view text, std::size_t pos)
{
    if (pos == 0 || pos >= text.size()) {
        return pos <= text.size();
    }
    return !is_continuation(static_cast<unsigned char>(text[pos]));
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t end = max_bytes;
    while (end > 0 && !is_char_boundary(text, end)) {
        --end;
    }
    return text.substr(0, end);
}

std::vector<std::string_view> split_words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < text.size()) {
        const Decoded decoded = decode_at(text, pos);
        if (is_white_space(decoded.code_point)) {
            if (start != std::string_view::npos) {
                words.push_back(text.substr(start, pos - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += decoded.length;
    }
    if (start != std::string_view::npos) {
        words.push_back(text.substr(start));
    }
    return words;
}

std::size_t word_count(std::string_view text)
{
    std::size_t count = 0;
    bool in_word = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        bool space = false;
        if (byte < 0x80U) {
            space = is_white_space(byte);
            ++pos;
        } else {
            const Decoded decoded = decode_at(text, pos);
            space = is_white_space(decoded.code_point);
            pos += decoded.length;
        }
        if (space) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++count;
        }
    }
    return count;
}

std::size_t count_letters(std::string_view text)
{
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Markup is mostly ASCII, whose letters are the Latin ones alone.
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) {
                ++count;
            }
            ++pos;
            continue;
        }
        const Decoded decoded = decode_at(text, pos);
        if (is_alphabetic(decoded.code_point)) {
            ++count;
        }
        pos += decoded.length;
    }
    return count;
}

std::size_t char_count(std::string_view text)
{
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        pos += decode_at(text, pos).length;
        ++count;
    }
    return count;
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> pieces;
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    return pieces;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    if (from.empty()) {
        return std::string(text);
    }
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(from, start);
        if (found == std::string_view::npos) {
            out.append(text.substr(start));
            break;
        }
        out.append(text.substr(start, found - start));
        out.append(to);
        start = found + from.size();
    }
    return out;
}

std::string join_words(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const auto word : split_words(text)) {
        if (!out.empty()) {
            out += ' ';
        }
        out.append(word);
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out.append(separator);
        }
        out.append(parts[i]);
    }
    return out;
}

} // namespace vorna::text
