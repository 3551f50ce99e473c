/*
 * Wraps RE2 so that \d, \s and \w in patterns follow Unicode properties. unicode_pattern rewrites
 * each pattern before it is compiled, both for a single Regex and for each member of a RegexSet.
 * Regex results are string_views into the caller's text, which must outlive them. RegexSet tests
 * many patterns in one pass with RE2::Set; when that pass stops with an error, it repeats the test
 * pattern by pattern with its own Regex copies. Invalid patterns throw std::logic_error at
 * construction.
 */
#include "platform/regex.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include <re2/re2.h>
#include <re2/set.h>

namespace vorna {

namespace {

// The White_Space property, spelt out so that it does not depend on the engine's tables.
constexpr std::string_view SPACE_ITEMS = R"(\t\n\x0B\f\r\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000} )";
// Its complement, as ranges, usable inside a class.
constexpr std::string_view NON_SPACE_ITEMS =
    R"(\x00-\x08\x0E-\x1F\x21-\x{84}\x{86}-\x{9F}\x{A1}-\x{167F}\x{1681}-\x{1FFF}\x{200B}-\x{2027}\x{202A}-\x{202E}\x{2030}-\x{205E}\x{2060}-\x{2FFF}\x{3001}-\x{10FFFF})";
// Letters, marks, decimal digits and connector punctuation, given as bare items so they fit inside
// an existing class.
constexpr std::string_view WORD_ITEMS = R"(\p{L}\p{M}\p{Nd}\p{Pc})";
constexpr std::string_view DIGIT_ITEM = R"(\p{Nd})";
constexpr std::string_view NON_DIGIT_ITEM = R"(\P{Nd})";

// Errors are not logged by the engine and reach callers only through ok() and error(); patterns
// and texts are read as UTF-8.
RE2::Options engine_options()
{
    RE2::Options options;
    options.set_log_errors(false);
    options.set_encoding(RE2::Options::EncodingUTF8);
    return options;
}

} // namespace

std::string unicode_pattern(std::string_view pattern)
{
    std::string out;
    out.reserve(pattern.size() + 32);
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // An escape is read as a pair, so an escaped bracket such as \[ never opens or closes a
        // class. A lone trailing backslash is copied as is, and the engine rejects it.
        if (c == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[i + 1];
            ++i;
            switch (next) {
            // \d and \D need no brackets, since \p{Nd} and \P{Nd} work both alone and inside a
            // class.
            case 'd':
                out += DIGIT_ITEM;
                continue;
            case 'D':
                out += NON_DIGIT_ITEM;
                continue;
            // Outside a class the items get their own brackets, so "\s+" becomes a bracketed space
            // class followed by +. Inside a class they join it, so "[\s,]" stays a single class.
            case 's':
                if (in_class) {
                    out += SPACE_ITEMS;
                } else {
                    out += '[';
                    out += SPACE_ITEMS;
                    out += ']';
                }
                continue;
            case 'S':
                out += in_class ? "" : "[";
                out += NON_SPACE_ITEMS;
                out += in_class ? "" : "]";
                continue;
            case 'w':
                if (in_class) {
                    out += WORD_ITEMS;
                } else {
                    out += '[';
                    out += WORD_ITEMS;
                    out += ']';
                }
                continue;
            case 'W':
                if (in_class) {
                    // A negated set cannot be added as items to another class, so [\W] has no
                    // rewrite and the pattern is refused.
                    throw std::logic_error("\\W inside a character class cannot be rewritten: " + std::string(pattern));
                }
                out += "[^";
                out += WORD_ITEMS;
                out += ']';
                continue;
            // Any other escape, such as \. or \b, is copied unchanged.
            default:
                out += c;
                out += next;
                continue;
            }
        }
        // in_class is true between an opening bracket and its closing one; a nested [ that does
        // not start a POSIX class is copied as a plain character.
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            // A leading "^" and a leading "]" belong to the class text.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') {
                out += '^';
                ++i;
            }
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') {
                out += ']';
                ++i;
            }
            continue;
        }
        if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
            // A POSIX class such as [:alpha:] is copied whole.
            const auto end = pattern.find(":]", i + 2);
            if (end != std::string_view::npos) {
                out += pattern.substr(i, end + 2 - i);
                i = end + 1;
                continue;
            }
        }
        if (in_class && c == ']') {
            in_class = false;
        }
        out += c;
    }
    return out;
}

// Each range becomes \x{FIRST}-\x{LAST} in upper-case hex, and a single code point just \x{FIRST}.
// For example, {0x41, 0x5A} and {0x2C, 0x2C} give "\x{41}-\x{5A}\x{2C}", ready to go inside
// brackets.
std::string class_items(const std::vector<text::CodePointRange>& ranges)
{
    std::string out;
    out.reserve(ranges.size() * 20);
    for (const auto& range : ranges) {
        out += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(range.first));
        if (range.last != range.first) {
            out += fmt::format("-\\x{{{:X}}}", static_cast<std::uint32_t>(range.last));
        }
    }
    return out;
}

// Every ASCII byte other than a letter, digit or underscore gets a backslash, so "a.b+" becomes
// "a\.b\+". Bytes from 0x80 up stay bare, so multi-byte UTF-8 characters stay whole.
std::string quote_pattern(std::string_view literal)
{
    std::string out;
    out.reserve(literal.size() * 2);
    for (const char c : literal) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           byte >= 0x80U;
        if (!plain) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// The pattern is rewritten before compiling, but the error message quotes it as the caller wrote
// it.
Regex::Regex(std::string_view pattern) : m_re(std::make_unique<RE2>(unicode_pattern(pattern), engine_options()))
{
    if (!m_re->ok()) {
        throw std::logic_error("invalid pattern '" + std::string(pattern) + "': " + m_re->error());
    }
}

Regex::~Regex() = default;

bool Regex::search(std::string_view text) const
{
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *m_re);
}

std::optional<std::string_view> Regex::find(std::string_view text) const
{
    re2::StringPiece match;
    // Finds the leftmost match anywhere in text; only group 0, the whole match, is asked for.
    if (!m_re->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &match, 1)) {
        return std::nullopt;
    }
    return std::string_view(match.data(), match.size());
}

std::vector<std::string_view> Regex::captures(std::string_view text) const
{
    // Group 0 plus each capturing group; a group that took no part in the match comes back as an
    // empty view.
    const int groups = m_re->NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(groups));
    if (!m_re->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, pieces.data(),
                     groups)) {
        return {};
    }
    std::vector<std::string_view> out;
    out.reserve(pieces.size());
    for (const auto& piece : pieces) {
        out.emplace_back(piece.data(), piece.size());
    }
    return out;
}

std::vector<std::vector<std::string_view>> Regex::captures_all(std::string_view text) const
{
    const int groups = m_re->NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(groups));
    std::vector<std::vector<std::string_view>> out;
    const re2::StringPiece whole(text.data(), text.size());
    std::size_t pos = 0;
    // The <= lets a pattern that can match empty be tried once more at the very end of text.
    while (pos <= text.size()) {
        if (!m_re->Match(whole, pos, text.size(), RE2::UNANCHORED, pieces.data(), groups)) {
            break;
        }
        std::vector<std::string_view> row;
        row.reserve(pieces.size());
        for (const auto& piece : pieces) {
            row.emplace_back(piece.data(), piece.size());
        }
        out.push_back(std::move(row));
        const std::size_t start = static_cast<std::size_t>(pieces[0].data() - text.data());
        std::size_t next = start + pieces[0].size();
        // An empty match would be found again at the same place, so the search moves on by one
        // character. For example, "a*" on "baa" gives "", "aa" and "" at offsets 0, 1 and 3.
        if (pieces[0].empty()) {
            // Step over one whole UTF-8 character after an empty match.
            next = start + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
                ++next;
            }
        }
        pos = next;
    }
    return out;
}

std::vector<std::string_view> Regex::find_all(std::string_view text) const
{
    std::vector<std::string_view> out;
    for (auto& row : captures_all(text)) {
        // Column 0 of each row is the whole match.
        out.push_back(row[0]);
    }
    return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view rewrite) const
{
    std::string out(text);
    // The rewrite may refer to groups as \1 to \9, with \0 for the whole match; replaced matches
    // do not overlap.
    RE2::GlobalReplace(&out, *m_re, re2::StringPiece(rewrite.data(), rewrite.size()));
    return out;
}

bool Regex::full_match(std::string_view text) const
{
    // Unlike search, the whole text must match, not just part of it.
    return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *m_re);
}

int Regex::group_count() const { return m_re->NumberOfCapturingGroups(); }

struct RegexSet::Impl {
    // Unanchored, so each pattern may match anywhere in the text, as with Regex::search.
    RE2::Set set{engine_options(), RE2::UNANCHORED};
    /// Each pattern alone, for a text on which the set's one pass runs out of memory: a
    /// single pattern's search does not give up.
    std::vector<std::unique_ptr<Regex>> each;
};

RegexSet::RegexSet(const std::vector<std::string>& patterns) : m_impl(std::make_unique<Impl>())
{
    for (const auto& pattern : patterns) {
        std::string error;
        // The set's indices follow the order of patterns, which is also the order of each, so a
        // fallback index names the same pattern.
        if (m_impl->set.Add(unicode_pattern(pattern), &error) < 0) {
            throw std::logic_error("invalid pattern '" + pattern + "': " + error);
        }
        m_impl->each.push_back(std::make_unique<Regex>(pattern));
    }
    // Compile must run once, after the last Add and before any Match.
    if (!m_impl->set.Compile()) {
        throw std::logic_error("pattern set does not compile");
    }
}

RegexSet::~RegexSet() = default;

bool RegexSet::any(std::string_view text) const
{
    RE2::Set::ErrorInfo error{};
    // With no index list, Match only asks whether any pattern matches.
    if (m_impl->set.Match(re2::StringPiece(text.data(), text.size()), nullptr, &error)) {
        return true;
    }
    // false with an error kind set means the pass gave up rather than found nothing, so the
    // pattern-by-pattern check in matching decides.
    return error.kind != RE2::Set::kNoError && !matching(text).empty();
}

std::vector<int> RegexSet::matching(std::string_view text) const
{
    std::vector<int> out;
    RE2::Set::ErrorInfo error{};
    // On an error the partial index list is discarded and each pattern is searched alone, giving
    // the index of every pattern that matches.
    if (!m_impl->set.Match(re2::StringPiece(text.data(), text.size()), &out, &error) &&
        error.kind != RE2::Set::kNoError) {
        out.clear();
        for (std::size_t i = 0; i < m_impl->each.size(); ++i) {
            if (m_impl->each[i]->search(text)) {
                out.push_back(static_cast<int>(i));
            }
        }
    }
    // Sorted ascending, since the set's index list comes in no promised order.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace vorna
