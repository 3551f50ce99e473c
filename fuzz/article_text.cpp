// The text collection keeps of an article page: the site rule, the article containers, the
// main text and the vendor research improvement, as one feed task picks it, with the part of
// the page its indicators are read from. The last byte chooses the page's address; the
// vendor's second request always fails.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "collect/feed_task.h"
#include "ioc_scan/article_scan.h"
#include "store/sites.h"

namespace {

std::string page_address(std::uint8_t choice)
{
    const std::array<std::string, 4> hosts{std::string(vorna::sites::SITE_RULE_HOST),
                                           std::string(vorna::sites::VENDOR_RESEARCH_HOST), "news.example.org",
                                           "not a url"};
    const std::string& host = hosts[choice % hosts.size()];
    return host.find(' ') == std::string::npos ? "https://" + host + "/2024/05/article/" : host;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto choice = input.ConsumeIntegral<std::uint8_t>();
    const bool site_rule_pass = (choice & 0x80U) != 0;
    const std::string page = input.ConsumeRemainingBytesAsString();
    const vorna::collect::GetFunction no_page = [](const std::string&) -> vorna::Result<vorna::http::Response> {
        return vorna::fail("no second page while fuzzing");
    };
    const auto picked = vorna::collect::pick_article_with(page_address(choice), page, no_page, site_rule_pass);
    // A value the article's part of the page shows is always the article's, and stands once
    // among its hits.
    const auto& hits = picked.page->hits();
    if (vorna::ioc_scan::scan_article_iocs(picked.page->shown()).empty() != hits.empty()) {
        std::abort();
    }
    for (const auto& hit : hits) {
        if (picked.page->off_article(hit.value)) {
            std::abort();
        }
    }
    for (const auto& hit : vorna::ioc_scan::scan_article_iocs(picked.text)) {
        (void)picked.page->off_article(hit.value);
    }
    return 0;
}
