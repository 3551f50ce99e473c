/*
 * Checks three startup helpers: the user agent built from the product site host, the clamping of a
 * seconds count into a client timeout, and exact-text deduplication of feed URLs that keeps the
 * first of each in its order.
 */
#include "app/startup.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/sites.h"

namespace vorna::app {
namespace {

TEST(StartupUserAgent, NamesTheProductSite)
{
    // The expected text is built from sites::PRODUCT_SITE_HOST, so it follows any change to that
    // constant.
    EXPECT_EQ(startup_user_agent(), "-VornaCTI/v1.0 (+https://" + std::string(sites::PRODUCT_SITE_HOST) + ")");
}

TEST(ClientTimeout, KeepsCountsTheClockCanHold)
{
    using std::chrono::seconds;
    EXPECT_EQ(client_timeout(0), seconds(0));
    EXPECT_EQ(client_timeout(30), seconds(30));
    // Larger counts would overflow the deadline arithmetic; they are held at about a century.
    const auto held = client_timeout(std::numeric_limits<std::uint64_t>::max());
    // Together the two bounds pin the held value between 100 years (3,153,600,000 seconds) and
    // half the int64 nanosecond range (about 4.6e9 seconds, near 146 years).
    EXPECT_GT(held, seconds(std::int64_t{100} * 365 * 24 * 3600));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::nanoseconds>(held).count(),
              std::numeric_limits<std::int64_t>::max() / 2);
    // 2^62 seconds already gives the same held value, so clamping starts well below the uint64
    // maximum.
    EXPECT_EQ(client_timeout(std::uint64_t{1} << 62), held);
}

TEST(DedupeExact, KeepsTheFirstOfIdenticalTextsOnly)
{
    struct Case {
        std::vector<std::string> feeds;
        std::vector<std::string> expected;
    };
    // Empty input gives empty output; repeats are dropped after their first showing with order
    // kept; texts differing only in letter case or a trailing space are both kept, so comparison
    // is of exact bytes without folding or trimming.
    const Case cases[] = {
        {{}, {}},
        {{"https://a/f", "https://b/f", "https://a/f", "https://a/f"}, {"https://a/f", "https://b/f"}},
        {{"https://a/F", "https://a/f"}, {"https://a/F", "https://a/f"}},
        {{"https://a/f ", "https://a/f"}, {"https://a/f ", "https://a/f"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dedupe_exact(c.feeds), c.expected);
    }
}

} // namespace
} // namespace vorna::app
