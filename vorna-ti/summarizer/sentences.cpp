#include "summarizer/sentences.h"

#include <algorithm>
#include <array>

namespace vorna::summarizer {

namespace {

constexpr std::array<std::string_view, 20> ABBREVIATIONS = {
    "mr", "ms", "dr",  "sr",  "jr",  "st",  "vs",  "no",  "al",  "pp",
    "mrs", "etc", "i.e", "e.g", "u.s", "u.k", "inc", "ltd", "fig", "prof",
};

// The closing quotes and brackets of Chinese and Japanese text, in full and half width.
constexpr std::array<char32_t, 10> WIDE_CLOSING = {0x3009, 0x300B, 0x300D, 0x300F, 0x3011,
                                                   0x3015, 0xFF02, 0xFF07, 0xFF09, 0xFF63};

bool is_closing(char32_t c)
{
    if (c < 0x3000) {
        return c == '"' || c == '\'' || c == ')' || c == ']' || c == 0x00BB || c == 0x2019 || c == 0x201D;
    }
    return std::find(WIDE_CLOSING.begin(), WIDE_CLOSING.end(), c) != WIDE_CLOSING.end();
}

bool is_latin_mark(char32_t c) { return c == '.' || c == '!' || c == '?'; }

// The ideographic full stop (full and half width) and the full-width exclamation and
// question marks: Chinese and Japanese put no blank after them.
bool is_ideographic_mark(char32_t c) { return c == 0x3002 || c == 0xFF01 || c == 0xFF1F || c == 0xFF61; }

// Chinese, Japanese and Devanagari (danda, double danda) have no capitals to show where the
// next sentence starts, and the first two no blank after the mark: the mark alone ends it.
bool is_script_mark(char32_t c) { return is_ideographic_mark(c) || c == 0x0964 || c == 0x0965; }

bool is_mark_tail(char32_t c) { return is_closing(c) || is_script_mark(c) || is_latin_mark(c); }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// The Arabic question mark and full stop, read as "?" and "." are.
bool is_arabic_mark(char32_t c) { return c == 0x061F || c == 0x06D4; }

// Letters of scripts that do not start a sentence after "." and a blank: Devanagari, Chinese
// and Japanese end theirs at their own marks, so a "." there follows an abbreviation or a
// Latin word; Thai has no sentence marks and puts "." only after abbreviations.
bool is_own_marks_script(char32_t c)
{
    return (c >= 0x0900 && c <= 0x097F) || (c >= 0x0E00 && c <= 0x0E7F) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0x20000 && c <= 0x3FFFF);
}

// A letter without case (Hangul, Arabic, Hebrew...) after a mark and a blank starts a
// sentence as a capital does: those scripts show no other sign of one.
bool starts_caseless_sentence(char32_t c)
{
    return c >= 0x80 && !is_own_marks_script(c) && text::is_alphabetic(c) && !text::is_lowercase(c) &&
           !text::is_uppercase(c);
}

std::string clean(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    std::size_t pos = 0;
    while (pos < input.size()) {
        const auto decoded = text::decode_at(input, pos);
        const char32_t c = decoded.code_point;
        if (c == 0x00A0) {
            out += ' ';
        } else if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF) {
            // zero-width characters are dropped
        } else {
            out.append(input.substr(pos, decoded.length));
        }
        pos += decoded.length;
    }
    return std::string(text::trim(out));
}

bool is_word_core(char32_t c) { return c == '.' || text::is_alphanumeric(c); }

// The longest table entry has four characters; lower-casing never shortens a text by
// characters, so a longer stripped word is no entry.
constexpr std::size_t LONGEST_ABBREVIATION_BYTES = 4 * 4;

/// Finds the word before a mark, stripped of everything but letters, numbers and dots at
/// both ends. The start of the stripped word depends only on where the word starts, so it
/// is found once per word; a long run of marks without whitespace stays linear.
class WordBeforeMark {
public:
    explicit WordBeforeMark(std::string_view text) : m_text(text) {}

    void start_word(std::size_t offset)
    {
        m_scanned = offset;
        m_core_start = NONE;
    }

    /// True when the stripped, lower-cased word before `mark` is in `ABBREVIATIONS`.
    bool is_abbreviation(std::size_t mark)
    {
        while (m_core_start == NONE && m_scanned < mark) {
            const auto decoded = text::decode_at(m_text, m_scanned);
            if (is_word_core(decoded.code_point)) {
                m_core_start = m_scanned;
            } else {
                m_scanned += decoded.length;
            }
        }
        if (m_core_start == NONE) {
            return false;
        }
        std::size_t end = mark;
        while (end > m_core_start) {
            const auto decoded = text::decode_before(m_text, end);
            if (is_word_core(decoded.code_point)) {
                break;
            }
            end -= decoded.length;
        }
        if (end <= m_core_start || end - m_core_start > LONGEST_ABBREVIATION_BYTES) {
            return false;
        }
        const std::string word = text::to_lower(m_text.substr(m_core_start, end - m_core_start));
        return std::find(ABBREVIATIONS.begin(), ABBREVIATIONS.end(), word) != ABBREVIATIONS.end();
    }

private:
    static constexpr std::size_t NONE = std::string_view::npos;
    std::string_view m_text;
    std::size_t m_scanned = 0;
    std::size_t m_core_start = NONE;
};

std::optional<char32_t> previous_non_space(std::string_view text, std::size_t offset)
{
    while (offset > 0) {
        const auto decoded = text::decode_before(text, offset);
        if (!text::is_white_space(decoded.code_point)) {
            return decoded.code_point;
        }
        offset -= decoded.length;
    }
    return std::nullopt;
}

/// The offset of the first character at or after `offset` for which `keep` is false.
std::size_t skip_while(std::string_view text, std::size_t offset, bool (*keep)(char32_t))
{
    while (offset < text.size()) {
        const auto decoded = text::decode_at(text, offset);
        if (!keep(decoded.code_point)) {
            break;
        }
        offset += decoded.length;
    }
    return offset;
}

/// The offset just after the last character before `offset` for which `skip` is false.
std::size_t skip_back_while(std::string_view text, std::size_t offset, bool (*skip)(char32_t))
{
    while (offset > 0) {
        const auto decoded = text::decode_before(text, offset);
        if (!skip(decoded.code_point)) {
            break;
        }
        offset -= decoded.length;
    }
    return offset;
}

void append_trimmed(std::vector<std::string>& out, std::string_view piece)
{
    const std::string_view trimmed = text::trim(piece);
    if (!trimmed.empty()) {
        out.emplace_back(trimmed);
    }
}

} // namespace

std::optional<FoundChar> next_non_space(std::string_view text, std::size_t offset)
{
    while (offset < text.size()) {
        const auto decoded = text::decode_at(text, offset);
        if (!text::is_white_space(decoded.code_point)) {
            return FoundChar{offset, decoded.code_point};
        }
        offset += decoded.length;
    }
    return std::nullopt;
}

std::vector<std::string> split_sentences(std::string_view input)
{
    std::vector<std::string> sentences;
    const std::string cleaned = clean(input);
    const std::string_view text = cleaned;
    if (text.empty()) {
        return sentences;
    }
    std::size_t start = 0;
    std::size_t pos = 0;
    // The word before a mark runs from just after the last whitespace character passed.
    WordBeforeMark word(text);
    while (pos < text.size()) {
        const char c = text[pos];
        std::size_t end = 0;
        std::optional<FoundChar> next;
        std::size_t mark_length = 0;
        if (c == '.' || c == '!' || c == '?') {
            mark_length = 1;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                // Most text is ASCII: it needs no decoding, and holds none of the script marks.
                ++pos;
                if (byte == ' ' || (byte >= '\t' && byte <= '\r')) {
                    word.start_word(pos);
                }
                continue;
            }
            const auto decoded = text::decode_at(text, pos);
            if (is_arabic_mark(decoded.code_point)) {
                mark_length = decoded.length;
            } else {
                pos += decoded.length;
                if (!is_script_mark(decoded.code_point)) {
                    if (text::is_white_space(decoded.code_point)) {
                        word.start_word(pos);
                    }
                    continue;
                }
                // "？！" and a mark before its closing quote end one sentence together.
                end = skip_while(text, pos, is_mark_tail);
                next = next_non_space(text, end);
            }
        }
        if (mark_length > 0) {
            const std::size_t mark = pos;
            const std::size_t after_mark = mark + mark_length;
            const auto before = previous_non_space(text, mark);
            const auto after = next_non_space(text, after_mark);
            const bool abbreviation = word.is_abbreviation(mark);
            const bool decimal = before && after && is_ascii_digit(*before) && is_ascii_digit(after->code_point);
            if (abbreviation || decimal) {
                pos = after_mark;
                continue;
            }
            end = skip_while(text, after_mark, is_closing);
            next = next_non_space(text, end);
            bool ends = !next.has_value();
            if (!ends) {
                const char32_t n = next->code_point;
                const std::string_view gap = text.substr(end, next->offset - end);
                ends = is_ascii_digit(n) || text::is_uppercase(n) || gap.find('\n') != std::string_view::npos ||
                       (!gap.empty() && starts_caseless_sentence(n));
            }
            if (!ends) {
                pos = after_mark;
                continue;
            }
        }
        append_trimmed(sentences, text.substr(start, end - start));
        start = next ? next->offset : text.size();
        pos = start;
        if (start > end) {
            word.start_word(start);
        }
    }
    if (start < text.size()) {
        append_trimmed(sentences, text.substr(start));
    }
    return sentences;
}

std::string join_sentences(const std::vector<std::string>& sentences)
{
    std::string joined;
    for (const auto& sentence : sentences) {
        if (!joined.empty()) {
            const std::size_t last = skip_back_while(joined, joined.size(), is_closing);
            if (last == 0 || !is_ideographic_mark(text::decode_before(joined, last).code_point)) {
                joined += ' ';
            }
        }
        joined += sentence;
    }
    return joined;
}

} // namespace vorna::summarizer
