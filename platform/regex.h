#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unicode_text.h"

namespace re2 {
class RE2;
}

namespace vorna {

/// Rewrites `\d`, `\D`, `\s`, `\S`, `\w` and `\W` (outside and inside character classes) into
/// their Unicode meanings: decimal digits (Nd), the White_Space property, and
/// letters, marks, digits and connector punctuation. `\b` is left as RE2 has it (ASCII).
/// Throws std::logic_error for `\W` inside a class, which RE2 cannot express.
std::string unicode_pattern(std::string_view pattern);

/// The items of a character class (the text between its brackets) that match exactly the
/// code points of `ranges`.
std::string class_items(const std::vector<text::CodePointRange>& ranges);

/// A pattern that matches `literal` exactly (every ASCII character but letters, digits and
/// the underscore escaped).
std::string quote_pattern(std::string_view literal);

/// A compiled, immutable regular expression of fixed text, safe to share between threads.
/// Matching takes linear time in the text. A pattern that does not compile is a program
/// fault and throws std::logic_error at construction.
class Regex {
public:
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    /// True when the pattern matches anywhere in `text`.
    [[nodiscard]] bool search(std::string_view text) const;

    /// The first match (group 0) in `text`, or nothing.
    [[nodiscard]] std::optional<std::string_view> find(std::string_view text) const;

    /// The groups (0 .. group count) of the first match; empty when there is none. A group
    /// that did not take part is an empty view with a null data pointer.
    [[nodiscard]] std::vector<std::string_view> captures(std::string_view text) const;

    /// Every non-overlapping match (group 0) in order.
    [[nodiscard]] std::vector<std::string_view> find_all(std::string_view text) const;

    /// Every non-overlapping match with its groups, in order.
    [[nodiscard]] std::vector<std::vector<std::string_view>> captures_all(std::string_view text) const;

    /// Replaces every match by `rewrite` (RE2 syntax: `\1` for a group).
    [[nodiscard]] std::string replace_all(std::string_view text, std::string_view rewrite) const;

    /// True when the whole of `text` matches.
    [[nodiscard]] bool full_match(std::string_view text) const;

    [[nodiscard]] int group_count() const;
    [[nodiscard]] const re2::RE2& engine() const { return *m_re; }

private:
    std::unique_ptr<re2::RE2> m_re;
};

/// A set of fixed patterns tested as one (RE2::Set, unanchored).
class RegexSet {
public:
    explicit RegexSet(const std::vector<std::string>& patterns);
    ~RegexSet();
    RegexSet(const RegexSet&) = delete;
    RegexSet& operator=(const RegexSet&) = delete;

    /// True when any pattern matches.
    [[nodiscard]] bool any(std::string_view text) const;

    /// The indexes of the patterns that match, in ascending order.
    [[nodiscard]] std::vector<int> matching(std::string_view text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vorna
