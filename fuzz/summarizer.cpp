// The summary stored for an item: the publisher's cleaner chosen by the item's address, then
// the general summary. The first line is the title, the rest the stored text; the last byte
// chooses the address. Under the sanitizers the summary of a long page takes seconds, so the
// text is cut to a size at which a run keeps exploring.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "store/sites.h"
#include "summarizer/summarize_one.h"

namespace {

constexpr std::size_t MAX_TEXT_BYTES = 16 * 1024;

std::string item_address(std::uint8_t choice)
{
    using namespace vorna::sites;
    const std::array<std::string_view, 9> hosts{NEWS_SITE_HOST,       LAB_BLOG_HOST,   VENDOR_RESEARCH_HOST,
                                                THREAT_REPORT_DOMAIN, VULNERABILITY_BLOG_HOST,
                                                DETECTION_VENDOR_HOST, AGENCY_HOST,    VENDOR_BLOG_HOST,
                                                "news.example.org"};
    return "https://" + std::string(hosts[choice % hosts.size()]) + "/blog/2024/item";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto choice = input.ConsumeIntegral<std::uint8_t>();
    std::string text = input.ConsumeRemainingBytesAsString();
    if (text.size() > MAX_TEXT_BYTES) {
        text.resize(MAX_TEXT_BYTES);
    }
    const auto line_end = text.find('\n');
    const std::string title = text.substr(0, line_end);
    std::string content = line_end == std::string::npos ? std::string() : text.substr(line_end + 1);
    (void)vorna::summarizer::summarize_item(title, item_address(choice), std::move(content),
                                            vorna::summarizer::SummaryOptions{});
    return 0;
}
