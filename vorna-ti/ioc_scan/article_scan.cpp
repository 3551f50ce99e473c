#include "ioc_scan/article_scan.h"

#include <array>
#include <memory>
#include <stdexcept>

#include <re2/re2.h>

#include "platform/regex.h"

namespace vorna::ioc_scan {

namespace {

constexpr std::string_view BOUNDARY = R"(\b)";

/// RE2's `\b` knows only ASCII word characters, so a value next to "é" or a non-ASCII digit
/// would be judged wrongly. Each pattern's outer `\b ... \b` is therefore rewritten to
/// consume the neighbouring non-word character (the Unicode `\W`) or to sit at an end of the
/// text, with the value itself in group 1. Every value begins and ends with a word
/// character, so this accepts exactly the matches of a Unicode-aware `\b`.
std::string with_unicode_boundaries(std::string_view pattern)
{
    if (pattern.size() < 2 * BOUNDARY.size() || pattern.substr(0, BOUNDARY.size()) != BOUNDARY ||
        pattern.substr(pattern.size() - BOUNDARY.size()) != BOUNDARY) {
        throw std::logic_error("an article pattern must begin and end with \\b");
    }
    const auto inner = pattern.substr(BOUNDARY.size(), pattern.size() - 2 * BOUNDARY.size());
    return "(?:^|\\W)(" + std::string(inner) + ")(?:$|\\W)";
}

struct CompiledPatterns {
    std::vector<std::unique_ptr<Regex>> regexes;

    CompiledPatterns()
    {
        for (const auto& entry : ARTICLE_IOC_PATTERNS) {
            regexes.push_back(std::make_unique<Regex>(with_unicode_boundaries(entry.pattern)));
        }
    }
};

const CompiledPatterns& compiled()
{
    static const CompiledPatterns patterns;
    return patterns;
}

} // namespace

std::vector<ArticleHit> scan_article_iocs(std::string_view text)
{
    std::vector<ArticleHit> hits;
    const re2::StringPiece whole(text.data(), text.size());
    for (std::size_t index = 0; index < ARTICLE_IOC_PATTERNS.size(); ++index) {
        const re2::RE2& engine = compiled().regexes[index]->engine();
        std::array<re2::StringPiece, 2> groups;
        std::size_t position = 0;
        while (position <= text.size() && engine.Match(whole, position, text.size(), re2::RE2::UNANCHORED,
                                                       groups.data(), static_cast<int>(groups.size()))) {
            const re2::StringPiece value = groups[1];
            hits.push_back(ArticleHit{ARTICLE_IOC_PATTERNS[index].type, std::string(value.data(), value.size())});
            // The next value cannot begin before the character that bounded this one.
            position = static_cast<std::size_t>(value.data() - text.data()) + value.size();
        }
    }
    return hits;
}

} // namespace vorna::ioc_scan
