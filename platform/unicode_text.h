#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Small Unicode helpers over UTF-8 text: the White_Space, Alphabetic, Uppercase and
/// Lowercase properties, full lower-casing, trimming, words and cuts on character
/// boundaries. Lengths and offsets are in bytes. Invalid bytes read as U+FFFD, one byte each.
namespace vorna::text {

/// One decoded character: its code point and its length in bytes.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
};

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

/// Decodes the character that starts at byte `pos` (which must be below the text's size).
/// A byte that starts no valid sequence decodes as U+FFFD of length 1.
Decoded decode_at(std::string_view text, std::size_t pos);

/// Decodes the character that ends just before byte `end` (which must be above 0).
Decoded decode_before(std::string_view text, std::size_t end);

/// Appends the UTF-8 form of `code_point` to `out`.
void append_utf8(std::string& out, char32_t code_point);

/// True when the text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// The text with every byte that starts no valid sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view text);

/// U+FEFF as the first character of a UTF-8 text: a mark of the encoding, not of the content.
inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

/// The text past a leading UTF-8 byte-order mark; the text itself when it has none.
std::string_view skip_byte_order_mark(std::string_view text);

enum class ByteOrder { LittleEndian, BigEndian };

/// UTF-16 code units in `order` (no byte-order mark expected or removed) as UTF-8; nothing
/// when they are not well-formed: an odd number of bytes, or a surrogate without its pair.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, ByteOrder order);

bool is_white_space(char32_t code_point);
bool is_alphabetic(char32_t code_point);
bool is_uppercase(char32_t code_point);
bool is_lowercase(char32_t code_point);
/// Alphabetic, or a number of any kind (general categories Nd, Nl, No).
bool is_alphanumeric(char32_t code_point);

/// An inclusive range of code points.
struct CodePointRange {
    char32_t first = 0;
    char32_t last = 0;

    bool operator==(const CodePointRange&) const = default;
};

/// The characters that part words in the scripts written without blanks between words (Han,
/// Hiragana, Katakana, Hangul, Thai, Lao, Khmer and Myanmar): every character those scripts
/// use, shared ones such as the prolonged sound mark U+30FC included, except their decimal
/// digits; also the full-width and ideographic punctuation and the ideographic space.
/// Sorted, disjoint ranges.
const std::vector<CodePointRange>& unspaced_script_breaks();

/// The word characters (letters, marks, decimal digits and connector punctuation) that are
/// not among `unspaced_script_breaks()`, nor letters or marks of Arabic or Hebrew, which write
/// their one-letter words onto the next ("و203.0.113.5": and 203.0.113.5). Sorted, disjoint
/// ranges.
const std::vector<CodePointRange>& spaced_word_characters();

/// The text without leading and trailing White_Space characters.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

/// True when the text holds nothing but White_Space characters (or nothing at all).
bool is_blank(std::string_view text);

/// The text lower-cased with full Unicode case mapping (root locale).
std::string to_lower(std::string_view text);

/// The text with its ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string_view text);

/// The text with its ASCII letters upper-cased; other bytes unchanged.
std::string ascii_upper(std::string_view text);

/// Equality that ignores the case of ASCII letters only.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

/// The offset of the first occurrence of `needle`, ignoring ASCII letter case; npos when none.
std::size_t find_ignore_ascii_case(std::string_view text, std::string_view needle);

/// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

/// True when `pos` is 0, the size, or the offset of a byte that is no continuation byte.
bool is_char_boundary(std::string_view text, std::size_t pos);

/// The words of the text: maximal runs of characters that are not White_Space.
std::vector<std::string_view> split_words(std::string_view text);

/// The number of words.
std::size_t word_count(std::string_view text);

/// The number of characters with the Alphabetic property (ASCII letters included).
std::size_t count_letters(std::string_view text);

/// The number of characters.
std::size_t char_count(std::string_view text);

/// The lines of the text, split at "\n"; a "\r" just before a "\n" belongs to the break.
/// A final line break ends the last line without adding an empty one.
std::vector<std::string_view> split_lines(std::string_view text);

/// Pieces between every occurrence of `separator` (kept empty pieces included).
std::vector<std::string_view> split(std::string_view text, std::string_view separator);

/// Every occurrence of `from` replaced by `to` (`from` must not be empty).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

/// The words of the text joined by single blanks.
std::string join_words(std::string_view text);

/// The parts joined by `separator`.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

} // namespace vorna::text
