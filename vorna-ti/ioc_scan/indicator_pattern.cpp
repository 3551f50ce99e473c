#include "ioc_scan/indicator_pattern.h"

#include <bitset>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/unicode_text.h"

namespace vorna::ioc_scan {

namespace {

constexpr std::string_view WORD_BOUNDARY = R"(\b)";
constexpr std::string_view UNSPACED_TOKEN = R"(\p{Unspaced})";
constexpr std::size_t ASCII_COUNT = 128;

using AsciiSet = std::bitset<ASCII_COUNT>;

[[noreturn]] void reject(std::string_view pattern, std::string_view why)
{
    throw std::logic_error(fmt::format("indicator pattern '{}': {}", pattern, why));
}

bool is_ascii_word(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

AsciiSet ascii_word_characters()
{
    AsciiSet set;
    for (std::size_t c = 0; c < ASCII_COUNT; ++c) {
        set[c] = is_ascii_word(static_cast<char>(c));
    }
    return set;
}

/// The members of the bracket class at the start of `text`, a class of ASCII characters,
/// ranges and escaped punctuation; `length` gets its length with the brackets.
AsciiSet class_members(std::string_view pattern, std::string_view text, std::size_t& length)
{
    std::size_t i = 1;
    if (i < text.size() && text[i] == '^') {
        reject(pattern, "a leading class may not be negated");
    }
    const auto take = [&]() {
        char c = text[i++];
        if (c == '\\' && i < text.size()) {
            c = text[i++];
            if (is_ascii_word(c)) {
                reject(pattern, "a leading class holds only characters and ranges");
            }
        }
        if (static_cast<unsigned char>(c) >= ASCII_COUNT) {
            reject(pattern, "a leading class holds only ASCII characters");
        }
        return static_cast<unsigned char>(c);
    };
    AsciiSet members;
    while (i < text.size() && text[i] != ']') {
        const unsigned char first = take();
        if (i + 1 < text.size() && text[i] == '-' && text[i + 1] != ']') {
            ++i;
            const unsigned char last = take();
            for (unsigned c = first; c <= last; ++c) {
                members.set(c);
            }
        } else {
            members.set(first);
        }
    }
    if (i >= text.size()) {
        reject(pattern, "an unclosed class");
    }
    length = i + 1;
    return members;
}

std::string class_text(const AsciiSet& members)
{
    std::string out = "[";
    for (std::size_t c = 0; c < ASCII_COUNT; ++c) {
        if (!members[c]) {
            continue;
        }
        if (is_ascii_word(static_cast<char>(c))) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\x{{{:02X}}}", c);
        }
    }
    return out + "]";
}

/// `text` with every `\p{Unspaced}` written out as the characters it stands for.
std::string with_unspaced_class(std::string_view text)
{
    static const std::string items = class_items(text::unspaced_script_breaks());
    std::string out;
    bool in_class = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i).starts_with(UNSPACED_TOKEN)) {
            out += in_class ? items : "[" + items + "]";
            i += UNSPACED_TOKEN.size() - 1;
            continue;
        }
        const char c = text[i];
        out += c;
        if (c == '\\' && i + 1 < text.size()) {
            out += text[++i];
        } else if (c == '[' && !in_class) {
            in_class = true;
            if (i + 1 < text.size() && text[i + 1] == '^') {
                out += text[++i];
            }
        } else if (c == ']' && in_class) {
            in_class = false;
        }
    }
    return out;
}

/// Checks that every value of `inner` begins with a word character: after any opening
/// groups comes an ASCII letter, digit or underscore, `\d`, or a class of such characters.
void check_word_start(std::string_view pattern, std::string_view inner)
{
    std::size_t i = 0;
    while (i < inner.size() && inner[i] == '(') {
        i += inner.substr(i).starts_with("(?:") ? 3 : 1;
    }
    const std::string_view start = inner.substr(i);
    if (start.starts_with(R"(\d)") || (!start.empty() && is_ascii_word(start.front()))) {
        return;
    }
    if (start.starts_with("[")) {
        std::size_t length = 0;
        if ((class_members(pattern, start, length) & ~ascii_word_characters()).none()) {
            return;
        }
    }
    reject(pattern, "a value must begin with a word character or with a leading class followed by '+'");
}

/// A pattern as the engine reads it, and how many alternatives it has, each with a value
/// group followed by the pattern's own groups.
struct EnginePattern {
    std::string text;
    int alternatives = 1;
};

/// The outer boundaries become
/// the neighbouring character, consumed, or an end of the text: before a value that begins
/// with a word character stands an end or no word character, before one that begins with
/// another character a word character; after a value (which ends with a word character) an
/// end or no word character. A leading class of both kinds, such as that of an e-mail
/// address, is split into these two cases.
EnginePattern engine_pattern(std::string_view pattern)
{
    std::string_view rest = pattern;
    std::string flags;
    if (rest.starts_with("(?")) {
        const auto close = rest.find(')');
        if (close == std::string_view::npos) {
            reject(pattern, "an unclosed flag group");
        }
        flags = std::string(rest.substr(0, close + 1));
        rest.remove_prefix(close + 1);
    }
    if (!rest.starts_with(WORD_BOUNDARY)) {
        reject(pattern, "it must begin with \\b");
    }
    rest.remove_prefix(WORD_BOUNDARY.size());
    const bool bounded_end = rest.ends_with(WORD_BOUNDARY) && !rest.ends_with(R"(\\b)");
    if (bounded_end) {
        rest.remove_suffix(WORD_BOUNDARY.size());
    }
    if (rest.empty() || rest.find(WORD_BOUNDARY) != std::string_view::npos) {
        reject(pattern, "\\b may stand only at its ends, around a value");
    }

    static const std::string word_items = class_items(text::spaced_word_characters());
    const std::string word = "[" + word_items + "]";
    const std::string other = "[^" + word_items + "]";
    const std::string before = "(?:^|" + other + ")";
    const std::string after = bounded_end ? "(?:$|" + other + ")" : "";

    if (rest.starts_with("[")) {
        std::size_t length = 0;
        const AsciiSet members = class_members(pattern, rest, length);
        const AsciiSet word_members = members & ascii_word_characters();
        const AsciiSet other_members = members & ~ascii_word_characters();
        if (other_members.any()) {
            if (length >= rest.size() || rest[length] != '+') {
                reject(pattern, "a leading class of word and other characters must be followed by '+'");
            }
            const std::string tail =
                std::string(rest.substr(0, length)) + "*" + with_unspaced_class(rest.substr(length + 1));
            if (word_members.none()) {
                return {flags + word + "(" + class_text(other_members) + tail + ")" + after};
            }
            return {flags + "(?:" + before + "(" + class_text(word_members) + tail + ")|" + word + "(" +
                        class_text(other_members) + tail + "))" + after,
                    2};
        }
    } else {
        check_word_start(pattern, rest);
    }
    return {flags + before + "(" + with_unspaced_class(rest) + ")" + after};
}

} // namespace

IndicatorPattern::IndicatorPattern(std::string_view text)
{
    const EnginePattern pattern = engine_pattern(text);
    m_regex = std::make_unique<const Regex>(pattern.text);
    const int groups_per_alternative = m_regex->group_count() / pattern.alternatives;
    for (int alternative = 0; alternative < pattern.alternatives; ++alternative) {
        m_value_groups.push_back(1 + alternative * groups_per_alternative);
    }
}

IndicatorPattern::~IndicatorPattern() = default;

std::vector<std::string_view> IndicatorPattern::find_all(std::string_view text) const
{
    std::vector<std::string_view> values;
    const re2::StringPiece whole(text.data(), text.size());
    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(m_value_groups.back() + 1));
    std::size_t position = 0;
    while (position <= text.size() && m_regex->engine().Match(whole, position, text.size(), re2::RE2::UNANCHORED,
                                                              groups.data(), static_cast<int>(groups.size()))) {
        std::string_view value;
        for (const int group : m_value_groups) {
            const auto& piece = groups[static_cast<std::size_t>(group)];
            if (piece.data() != nullptr) {
                value = std::string_view(piece.data(), piece.size());
                break;
            }
        }
        if (value.empty()) {
            break;
        }
        values.push_back(value);
        // A value that begins with no word character may follow this one at once, bounded by
        // its last character; so the search goes on from that character.
        const auto end = static_cast<std::size_t>(value.data() - text.data()) + value.size();
        position = end - text::decode_before(text, end).length;
    }
    return values;
}

} // namespace vorna::ioc_scan
