#include "ioc_scan/article_scan.h"

#include <memory>

#include "ioc_scan/indicator_pattern.h"

namespace vorna::ioc_scan {

namespace {

struct CompiledArticlePatterns {
    std::vector<std::unique_ptr<IndicatorPattern>> patterns;

    CompiledArticlePatterns()
    {
        for (const auto& entry : ARTICLE_IOC_PATTERNS) {
            patterns.push_back(std::make_unique<IndicatorPattern>(entry.pattern));
        }
    }
};

const CompiledArticlePatterns& compiled_article_patterns()
{
    static const CompiledArticlePatterns compiled;
    return compiled;
}

} // namespace

std::vector<ArticleHit> scan_article_iocs(std::string_view text)
{
    std::vector<ArticleHit> hits;
    for (std::size_t index = 0; index < ARTICLE_IOC_PATTERNS.size(); ++index) {
        for (const auto value : compiled_article_patterns().patterns[index]->find_all(text)) {
            hits.push_back(ArticleHit{ARTICLE_IOC_PATTERNS[index].type, std::string(value)});
        }
    }
    return hits;
}

} // namespace vorna::ioc_scan
