#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// The extractive summary of one article.
namespace vorna::summarizer {

/// Limits of one summary.
struct SummaryOptions {
    std::size_t max_sentences = 8; ///< the most paragraph lead sentences picked
    std::size_t min_sentences = 5; ///< the count up to which the pick is topped up
    std::size_t max_bytes = 1800;  ///< byte limit of a summary made on the general path
};

/// The summary of an article from its title and text: the sentence after a summary-like
/// heading when there is a substantial one; otherwise paragraph lead sentences of the text
/// without its page noise, topped up from the text's start, less the first, cut to
/// `max_bytes`. May be empty; never fails.
std::string summarize(std::string_view title, std::string_view text, const SummaryOptions& options);

/// `summary` when there is one (even an empty one), else `summarize` of title and text.
std::string summary_or_fallback(std::optional<std::string> summary, std::string_view title, std::string_view text,
                                const SummaryOptions& options);

} // namespace vorna::summarizer
