#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unicode_text.h"

/// Sentence splitting for the extractive summary.
namespace vorna::summarizer {

/// The sentences of a text, each trimmed and non-empty, with its closing mark and any
/// closing quotes or brackets. Known abbreviations, decimal points and marks followed by a
/// lower-case word on the same line end no sentence; nor does a mark followed directly by a
/// letter without case, while a blank and such a letter (Hangul, Arabic, Hebrew...) end one
/// unless the letter is Chinese, Japanese, Thai or Devanagari. The Arabic question mark and
/// full stop count as "?" and "." do; the ideographic and Devanagari marks end a sentence
/// wherever they stand.
std::vector<std::string> split_sentences(std::string_view text);

/// The sentences joined with one blank, or none after an ideographic mark (and its closing
/// quotes), as Chinese and Japanese are written.
std::string join_sentences(const std::vector<std::string>& sentences);

/// A character found by `next_non_space`: its offset and code point.
struct FoundChar {
    std::size_t offset = 0;
    char32_t code_point = 0;
};

/// The first character at or after byte `offset` (a character boundary) that is not
/// White_Space; nothing at or past the end or when only White_Space follows.
std::optional<FoundChar> next_non_space(std::string_view text, std::size_t offset);

} // namespace vorna::summarizer
