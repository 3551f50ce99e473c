#include "web/url.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

TEST(UrlHost, GivesTheHostAsWritten)
{
    struct Case {
        const char* url;
        const char* host; // nullptr: nothing
    };
    const Case cases[] = {
        {"https://www.Example.COM/feed.xml", "www.Example.COM"},
        {"HTTPS://WWW.EXAMPLE.COM/x", "WWW.EXAMPLE.COM"},
        {"http://user:secret@host.example:8080/path?q=1#f", "host.example"},
        {"feed://news.example/rss", "news.example"},
        {"http://[::1]:8080/", "[::1]"},
        {"example", nullptr},
        {"//host.example/x", nullptr},
        {"file:///etc/passwd", nullptr},
        {"mailto:someone@example.com", nullptr},
        {"http://host with space/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto host = url_host(c.url);
        if (c.host == nullptr) {
            EXPECT_FALSE(host.has_value()) << *host;
        } else {
            EXPECT_EQ(host.value_or("<none>"), c.host);
        }
    }
}

TEST(UrlHost, RefusesTextWithAnEmbeddedNul)
{
    EXPECT_FALSE(url_host(std::string_view("http://a.example\0.evil/", 24)).has_value());
}

TEST(ParseLink, PartsOfAUrl)
{
    const auto parsed = parse_link("  https://[2001:db8::1]:8080/path?q  ");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, "https");
    EXPECT_FALSE(parsed->host_is_domain);
    EXPECT_EQ(parsed->path, "/path");
    EXPECT_FALSE(parse_link("no scheme here"));
    EXPECT_FALSE(parse_link(std::string_view("https://a.example/\0x", 20)));
    EXPECT_TRUE(parse_link("feed://news.example/rss")->host_is_domain);
}

} // namespace
} // namespace vorna
