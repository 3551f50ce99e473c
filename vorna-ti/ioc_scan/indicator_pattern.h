#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/regex.h"

namespace vorna::ioc_scan {

/// A compiled indicator pattern, safe to share between threads. Its text begins with `\b`
/// (after an optional flag group such as "(?i)") and may end with `\b`; it has no other `\b`.
/// Such a boundary lies between a word character and anything else. Word characters are
/// letters, marks, decimal digits and connector punctuation, except the characters of the
/// scripts written without blanks between words (Han, Hiragana, Katakana, Hangul, Thai, Lao,
/// Khmer, Myanmar) and full-width punctuation, which part words the way a blank does. In
/// the text, `\p{Unspaced}` stands for those characters, alone or inside a class. Otherwise
/// the pattern reads as a `Regex`. A text that breaks these rules is a program fault and
/// throws std::logic_error.
class IndicatorPattern {
public:
    explicit IndicatorPattern(std::string_view pattern);
    ~IndicatorPattern();
    IndicatorPattern(const IndicatorPattern&) = delete;
    IndicatorPattern& operator=(const IndicatorPattern&) = delete;

    /// Every value the pattern finds in `text`, left to right and without overlap, each
    /// the leftmost-first match at the earliest place where its boundaries hold.
    [[nodiscard]] std::vector<std::string_view> find_all(std::string_view text) const;

private:
    std::unique_ptr<const Regex> m_regex;
    std::vector<int> m_value_groups; ///< the group of each alternative that holds the value
};

} // namespace vorna::ioc_scan
