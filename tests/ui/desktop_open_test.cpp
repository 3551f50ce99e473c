/*
 * Checks how a stored item URL becomes the address handed to the browser, and that a blank URL is
 * refused before any program starts.
 */
#include "core/desktop_open.h"

#include <gtest/gtest.h>

#include "shown.h"

namespace vorna::ui {
namespace {

TEST(DesktopOpen, AStoredUrlBecomesAWebAddress)
{
    struct Case {
        std::string stored;
        tl::expected<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"https://news.example/a", std::string("https://news.example/a")},
        {"http://news.example/a", std::string("http://news.example/a")},
        {"  https://news.example/a b  ", std::string("https://news.example/a%20b")},
        {"news.example/some path", std::string("https://news.example/some%20path")},
        {"HTTP://news.example/", std::string("https://HTTP://news.example/")},
        {"javascript:alert(1)", std::string("https://javascript:alert(1)")},
        {"-n --help", std::string("https://-n%20--help")},
        {"   ", tl::unexpected(std::string("empty URL"))},
        {"", tl::unexpected(std::string("empty URL"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(testing::shown(browser_url(c.stored)), c.expected);
    }
}

TEST(DesktopOpen, ABlankUrlIsRefusedBeforeAnythingStarts)
{
    // Tabs count as blanks too, so this URL is empty after trimming.
    const auto opened = open_item_url(" \t ");

    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, "empty URL");
}

} // namespace
} // namespace vorna::ui
