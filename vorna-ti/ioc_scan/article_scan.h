#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ioc_scan/ioc_type.h"

namespace vorna::ioc_scan {

/// One article indicator pattern and the kind of its hits.
struct ArticlePattern {
    IocType type;
    std::string_view pattern;
};

/// The article indicator patterns in scan order: IPv4 addresses, then MD5, SHA-1 and
/// SHA-256 values. `\b` is the boundary of an indicator pattern (see `IndicatorPattern`);
/// `\d` is any Unicode decimal digit.
inline constexpr std::array<ArticlePattern, 4> ARTICLE_IOC_PATTERNS{{
    {IocType::Ip, R"(\b(?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\b)"},
    {IocType::Md5, R"(\b[a-fA-F0-9]{32}\b)"},
    {IocType::Sha1, R"(\b[a-fA-F0-9]{40}\b)"},
    {IocType::Sha256, R"(\b[a-fA-F0-9]{64}\b)"},
}};

/// One hit of an article pattern: its kind and the matched text exactly as written.
struct ArticleHit {
    IocType type;
    std::string value;

    bool operator==(const ArticleHit&) const = default;
};

/// Every hit of the article patterns in `text`: all hits of the first pattern in text order,
/// then those of the second, and so on; a value that occurs several times is given each time.
std::vector<ArticleHit> scan_article_iocs(std::string_view text);

/// Whether `text` may hold a hit of the article patterns: a point followed by a digit (a byte
/// past ASCII may begin a digit of another script), or 32 hexadecimal digits in a row. False
/// tells for sure that it holds none.
bool may_hold_article_ioc(std::string_view text);

/// A text scanned once, whose lines the scans of other texts taken from the same page reuse.
/// No value spans a line feed and a line feed bounds a value as the text's ends do, so the
/// hits of a text are those of its lines; a line this text holds is looked up, not scanned.
class ScannedText {
public:
    ScannedText() : ScannedText(std::string()) {}
    explicit ScannedText(std::string text);

    [[nodiscard]] const std::string& text() const { return m_text; }

    /// `scan_article_iocs` of the text.
    [[nodiscard]] const std::vector<ArticleHit>& hits() const { return m_hits; }

    /// Gives the text up, and everything else with it: the scan is empty after.
    [[nodiscard]] std::string release_text();

    /// `scan_article_iocs(other)`: the lines of `other` that this text holds take their hits
    /// from this text's, and only the others are scanned.
    [[nodiscard]] std::vector<ArticleHit> scan(std::string_view other) const;

private:
    std::uint32_t find_line(std::string_view line) const;

    std::string m_text;
    std::vector<ArticleHit> m_hits;
    /// Where each line of the text begins, and one past its end.
    std::vector<std::uint32_t> m_line_starts;
    /// For line L and pattern P, `m_first_hit[L * patterns + P]` is the index in `m_hits` of
    /// the first hit of P on line L or after it; one more line closes the last.
    std::vector<std::uint32_t> m_first_hit;
    /// An open-addressing table of the first line of each distinct content, by the line's hash.
    std::vector<std::uint32_t> m_slots;
};

} // namespace vorna::ioc_scan
