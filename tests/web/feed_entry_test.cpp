#include "web/feed_entry.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

FeedLink link(std::string href, std::optional<std::string> rel = std::nullopt)
{
    return FeedLink{std::move(href), std::move(rel)};
}

TEST(EntryLink, PicksTheLinkCollectionFetches)
{
    struct Case {
        const char* name;
        std::vector<FeedLink> links;
        std::string id;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"first alternate wins over an earlier plain link",
         {link("https://a.example/plain"), link("https://a.example/alt", "alternate")},
         "",
         "https://a.example/alt"},
        {"without alternate the first link",
         {link("https://a.example/self", "self"), link("https://a.example/related", "related")},
         "",
         "https://a.example/self"},
        {"relation compared exactly",
         {link("https://a.example/first"), link("https://a.example/Alt", "Alternate")},
         "",
         "https://a.example/first"},
        {"an empty alternate stops the search; the first link is that empty one, so the id",
         {link("", "alternate"), link("https://a.example/usable")},
         "https://a.example/id",
         "https://a.example/id"},
        {"an empty alternate and a non-URL id give nothing",
         {link("", "alternate"), link("https://a.example/usable")},
         "tag:a.example,2024:1",
         std::nullopt},
        {"an empty alternate after a usable first link gives the first link",
         {link("https://a.example/first"), link("", "alternate")},
         "",
         "https://a.example/first"},
        {"no links: an https id", {}, "https://a.example/post/1", "https://a.example/post/1"},
        {"no links: an http id", {}, "http://a.example/post/1", "http://a.example/post/1"},
        {"no links: a bare scheme is no URL", {}, "https://", std::nullopt},
        {"no links: the id prefix is compared in lower case", {}, "HTTPS://a.example/1", std::nullopt},
        {"no links: a tag URI", {}, "tag:a.example,2024:1", std::nullopt},
        {"a link's scheme is never checked", {link("HTTPS://A.example/X")}, "", "HTTPS://A.example/X"},
        {"text is returned unchanged", {link(" https://a.example/x ")}, "", " https://a.example/x "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedEntry entry;
        entry.id = c.id;
        entry.links = c.links;
        EXPECT_EQ(entry_link(entry), c.expected);
    }
}

} // namespace
} // namespace vorna
