/*
 * Decodes fetched bytes to well-formed UTF-8 by choosing a decoder from the byte-order mark and
 * then the label. UTF-8 input and empty labels go to a byte walker that replaces each maximal
 * ill-formed subpart. Labels read as Windows-1252 go to a table decoder. Other plain labels go to
 * iconv, and its output is checked again. Unknown or unplain labels fall back to the UTF-8 path,
 * so the function never fails.
 */
#include "web/charset.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>

#include <iconv.h>

#include "platform/unicode_text.h"

namespace vorna {

namespace {

// This is the UTF-8 encoding of U+FFFD, which is written once for each undecodable part.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined map to the C1
// controls of the same value, as browsers do.
constexpr std::array<char16_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Labels that browsers read as Windows-1252: pages labelled Latin-1 or ASCII routinely carry
// its punctuation in 0x80..0x9F.
constexpr std::array<std::string_view, 15> WINDOWS_1252_LABELS = {
    "windows-1252", "cp1252",       "x-cp1252", "iso-8859-1", "iso8859-1",
    "iso_8859-1",   "iso-ir-100",   "latin1",   "l1",         "cp819",
    "ibm819",       "us-ascii",     "ascii",    "ansi_x3.4-1968", "iso_8859-1:1987",
};

constexpr std::size_t MAX_LABEL_LENGTH = 40;
constexpr std::string_view LABEL_CHARACTERS = "abcdefghijklmnopqrstuvwxyz0123456789-_.:";

constexpr std::array<std::string_view, 3> UTF8_LABELS = {"utf-8", "utf8", "unicode-1-1-utf-8"};

/// Length of the well-formed sequence at `pos`, or 0 with `consumed` set to the length of the
/// maximal ill-formed subpart (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t pos, std::size_t& consumed)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(pos);
    consumed = 1;
    if (lead < 0x80) {
        return 1;
    }
    // `low` and `high` bound only the second byte. Every later byte must lie in 0x80..0xBF.
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // Leads 0x80..0xC1 and 0xF5..0xFF fall to the final else and are ill-formed, with one byte
    // consumed. 0xC0 and 0xC1 could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // 0xE0 needs a second byte of at least 0xA0 to shut out overlong three-byte forms. 0xED
        // stops at 0x9F, which keeps out the surrogate range.
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // 0xF0 needs at least 0x90, which shuts out overlong forms, and 0xF4 stops at 0x8F, which
        // keeps the code point at or below U+10FFFF.
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= bytes.size()) {
            return 0;
        }
        const std::uint8_t next = byte(pos + i);
        const std::uint8_t lo = i == 1 ? low : 0x80;
        const std::uint8_t hi = i == 1 ? high : 0xBF;
        if (next < lo || next > hi) {
            return 0;
        }
        // `consumed` grows with each valid continuation byte, so a failure covers the lead and the
        // good bytes before the bad one. "E0 80" gives consumed 1, because 0x80 is below 0xA0. The
        // 0x80 is then read as its own bad lead, so the two bytes give two replacements.
        consumed = i + 1;
    }
    return length;
}

std::string lower_trimmed(std::string_view text)
{
    // Labels such as ` "UTF-8" ` from a Content-Type parameter arrive quoted or padded. They come
    // out as "utf-8".
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '"' || text.front() == '\'')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '"' || text.back() == '\'')) {
        text.remove_suffix(1);
    }
    return text::ascii_lower(text);
}

std::string decode_windows_1252(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
            out += c;
        } else if (b < 0xA0) {
            text::append_utf8(out, WINDOWS_1252_HIGH[b - 0x80]);
        } else {
            // Bytes 0xA0..0xFF are written as the code point with the same value.
            text::append_utf8(out, b);
        }
    }
    return out;
}

// This deleter closes the iconv handle on every return path of decode_with_iconv, including early
// breaks.
struct IconvCloser {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};

/// Converts through iconv; nothing when iconv does not know the charset.
bool decode_with_iconv(std::string_view bytes, const std::string& charset, std::string& out)
{
    iconv_t raw = iconv_open("UTF-8", charset.c_str());
    // iconv_open signals an unknown or unsupported conversion by returning (iconv_t)-1. The caller
    // then falls back to treating the bytes as UTF-8.
    if (raw == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    const std::unique_ptr<void, IconvCloser> handle(raw);
    out.clear();
    out.reserve(bytes.size() + bytes.size() / 2);
    std::array<char, 16384> chunk{};
    // iconv takes a non-const input pointer but does not write through it.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* out_ptr = chunk.data();
        std::size_t out_left = chunk.size();
        const std::size_t rc = iconv(raw, &in, &in_left, &out_ptr, &out_left);
        // Whatever was converted before an error is appended before errno is checked, so no output
        // is lost when iconv stops partway.
        out.append(chunk.data(), chunk.size() - out_left);
        if (rc != static_cast<std::size_t>(-1)) {
            continue;
        }
        // E2BIG means only that the 16 KiB chunk filled up. The loop then goes round again with an
        // empty chunk and the input pointer already advanced.
        if (errno == E2BIG) {
            continue;
        }
        out += REPLACEMENT;
        // For EILSEQ, one input byte is skipped and the shift state is reset, and conversion goes
        // on after the bad byte. Any other errno, including EINVAL for a truncated final sequence,
        // ends the loop after one replacement.
        if (errno == EILSEQ) {
            ++in;
            --in_left;
            iconv(raw, nullptr, nullptr, nullptr, nullptr);
        } else {
            break; // EINVAL: an incomplete sequence at the end
        }
    }
    char* out_ptr = chunk.data();
    std::size_t out_left = chunk.size();
    // A call with a null input writes any closing shift sequence that a stateful encoding still
    // needs.
    iconv(raw, nullptr, nullptr, &out_ptr, &out_left);
    out.append(chunk.data(), chunk.size() - out_left);
    return true;
}

std::string replace_ill_formed(std::string_view bytes)
{
    // Valid input is copied whole, which skips the walk through each sequence.
    if (text::is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + 16);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = sequence_length(bytes, pos, consumed);
        if (length == 0) {
            out += REPLACEMENT;
            pos += consumed;
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

} // namespace

std::string decode_to_utf8(std::string_view bytes, std::string_view charset)
{
    std::string label = lower_trimmed(charset);
    // A UTF-8 byte-order mark wins over any label, even a label that names another charset.
    if (bytes.starts_with(text::UTF8_BYTE_ORDER_MARK)) {
        return replace_ill_formed(bytes.substr(text::UTF8_BYTE_ORDER_MARK.size()));
    }
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        label = "utf-16le";
        bytes.remove_prefix(2);
    } else if (bytes.substr(0, 2) == "\xFE\xFF") {
        label = "utf-16be";
        bytes.remove_prefix(2);
    } else if (label == "utf-16") {
        label = "utf-16le";
    }
    for (const std::string_view known : UTF8_LABELS) {
        if (label == known) {
            return replace_ill_formed(bytes);
        }
    }
    if (label.empty()) {
        return replace_ill_formed(bytes);
    }
    // These labels never reach iconv, so bytes 0x80..0x9F come out as Windows-1252 punctuation
    // even when the label says Latin-1 or ASCII.
    for (const std::string_view known : WINDOWS_1252_LABELS) {
        if (label == known) {
            return decode_windows_1252(bytes);
        }
    }
    // Only plain charset names reach iconv: no suffixes such as "//IGNORE", no paths.
    const bool plain_name = label.size() <= MAX_LABEL_LENGTH && label.find_first_not_of(LABEL_CHARACTERS) == std::string::npos;
    std::string out;
    // A label with '/' or capitals after lowering, or one longer than 40 characters, fails the
    // plain-name check. For example, "utf-8//ignore" is decoded as UTF-8 instead.
    if (!plain_name || !decode_with_iconv(bytes, label, out)) {
        return replace_ill_formed(bytes);
    }
    // iconv output passes through the UTF-8 check once more, so the result is always walked for
    // well-formedness, whatever the converter produced.
    return replace_ill_formed(out);
}

} // namespace vorna
