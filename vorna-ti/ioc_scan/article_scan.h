#pragma once

#include <array>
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

} // namespace vorna::ioc_scan
