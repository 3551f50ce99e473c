#include "web/url.h"

#include <string>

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

TEST(EncodePathSegment, KeepsUnreservedCharactersAndEncodesEveryOtherByteAndTheDotSegments)
{
    struct Case {
        std::string value;
        std::string encoded;
    };
    const Case cases[] = {
        // Values the callers send every day stand as they are.
        {"203.0.113.7", "203.0.113.7"},
        {"bad-site.example", "bad-site.example"},
        {"44d88612fea8a8f36de82e1278abb02f", "44d88612fea8a8f36de82e1278abb02f"},
        {"jack_Dorsey-1.0~", "jack_Dorsey-1.0~"},
        {"2244994945", "2244994945"},
        {"x-1_2.3~", "x-1_2.3~"},
        {"", ""},
        // Nothing may add a segment, a query or a fragment.
        {"a/../b?x=1#f", "a%2F..%2Fb%3Fx%3D1%23f"},
        {"../admin", "..%2Fadmin"},
        {"a?b#c d", "a%3Fb%23c%20d"},
        {"x y%", "x%20y%25"},
        {"@user", "%40user"},
        {"a;b,c:d+e&f=g", "a%3Bb%2Cc%3Ad%2Be%26f%3Dg"},
        {std::string("nul\0byte", 8), "nul%00byte"},
        {"\x7F\x80\xFF", "%7F%80%FF"},
        {"ü", "%C3%BC"},
        {"b\xC3\xBC"
         "cher.example",
         "b%C3%BCcher.example"},
        // A whole dot segment would be a step in the path; dots inside a longer segment are not.
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {".a", ".a"},
        {"%2E", "%252E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(encode_path_segment(c.value), c.encoded);
    }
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

TEST(ResolveLink, ReadsReferencesAsTheStandardDoes)
{
    // The examples of RFC 3986, section 5.4, under its base URL.
    constexpr const char* BASE = "http://a/b/c/d;p?q";
    struct Case {
        const char* reference;
        const char* expected;
    };
    const Case cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        // The standard writes "http://g"; an empty path and "/" are the same for http.
        {"//g", "http://g/"},
        {"//host/p", "http://host/p"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        // A reference with a scheme stands alone, exactly as written.
        {"g:h", "g:h"},
        {"http:g", "http:g"},
        {"HTTP://Up.Example/A/../b?c#d", "HTTP://Up.Example/A/../b?c#d"},
        {"urn:uuid:0f2c6a1e-1d7b-4a8e-9a0e-0d3c2b1a0f9e", "urn:uuid:0f2c6a1e-1d7b-4a8e-9a0e-0d3c2b1a0f9e"},
        // Text a browser would send escaped is escaped.
        {"a b.html", "http://a/b/c/a%20b.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(resolve_link(BASE, c.reference).value_or("<none>"), c.expected);
    }
    EXPECT_EQ(resolve_link("http://a/b#frag", "#s"), "http://a/b#s");
    EXPECT_EQ(resolve_link("http://127.0.0.1:8080/feed.xml", "a/2.html"), "http://127.0.0.1:8080/a/2.html");
}

TEST(ResolveLink, NeedsAnAbsoluteBaseForARelativeReference)
{
    EXPECT_FALSE(resolve_link("", "/a/1.html"));
    EXPECT_FALSE(resolve_link("/feeds/", "a/1.html"));
    EXPECT_FALSE(resolve_link(std::string_view("http://a/\0b", 11), "c"));
    EXPECT_EQ(resolve_link("", "https://a.example/1"), "https://a.example/1");
    EXPECT_FALSE(resolve_link(std::string_view("http://u:p@a/\0b", 15), "c")) << "also with a password before it";
}

TEST(ResolveLink, TakesNoUserOrPasswordFromTheBase)
{
    // The base's userinfo is what its document was fetched with; a link gets only its own.
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;
    };
    const Case cases[] = {
        {"http://feeduser:FEEDpass7@127.0.0.1:8080/private.xml", "/a/u2.html", "http://127.0.0.1:8080/a/u2.html"},
        {"http://feeduser:FEEDpass7@127.0.0.1:8080/feeds/private.xml", "a/u2.html",
         "http://127.0.0.1:8080/feeds/a/u2.html"},
        {"https://user@host.example/feed", "?page=2", "https://host.example/feed?page=2"},
        {"https://:only-password@host.example/feed", "x", "https://host.example/x"},
        {"http://u%40x:p%3Aw@host.example/f", "g", "http://host.example/g"},
        {"http://u:p@host.example/f?q#frag", "", "http://host.example/f?q"},
        {"http://u:p@host.example/f?q", "#s", "http://host.example/f?q#s"},
        {"HTTP://U:P@Host.Example:8080/f", "g", "http://Host.Example:8080/g"},
        // A reference that names an authority of its own keeps what it names.
        {"http://u:p@host.example/f", "//other.example/g", "http://other.example/g"},
        {"http://u:p@host.example/f", "//me:mine@other.example/g", "http://me:mine@other.example/g"},
        // A reference with a scheme stands exactly as written, userinfo and all.
        {"http://u:p@host.example/f", "http://me:mine@host.example/a/../g", "http://me:mine@host.example/a/../g"},
        {"http://host.example/f", "HTTP://Me:Mine@Host.Example/g", "HTTP://Me:Mine@Host.Example/g"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
        EXPECT_EQ(resolve_link(c.base, c.reference).value_or("<none>"), c.expected);
    }
}

TEST(WithoutUserinfo, DropsTheUserAndPasswordOnly)
{
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"http://feeduser:FEEDpass7@127.0.0.1:8080/private.xml", "http://127.0.0.1:8080/private.xml"},
        {"https://user@host.example/a?b#c", "https://host.example/a?b#c"},
        {"https://:pw@host.example/", "https://host.example/"},
        {"feed://u:p@news.example/rss", "feed://news.example/rss"},
        // Nothing to drop, or nothing parsed: the text stands as given.
        {"HTTPS://Host.Example/A/../b", "HTTPS://Host.Example/A/../b"},
        {"https://host.example/a@b", "https://host.example/a@b"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"not a url @ all", "not a url @ all"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(without_userinfo(c.url), c.expected);
    }
    const std::string_view with_nul("http://u:p@a/\0b", 15);
    EXPECT_EQ(without_userinfo(with_nul), with_nul);
}

TEST(WithOriginCredentials, ReachOnlyTheSameSchemeHostAndPort)
{
    constexpr const char* FEED = "http://feeduser:FEEDpass7@127.0.0.1:8080/private.xml";
    struct Case {
        const char* link;
        const char* credentials_url;
        const char* expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/a/u2.html", FEED, "http://feeduser:FEEDpass7@127.0.0.1:8080/a/u2.html"},
        {"HTTP://127.0.0.1:8080/a?q#f", FEED, "http://feeduser:FEEDpass7@127.0.0.1:8080/a?q#f"},
        {"http://user@Host.Example/x", "http://user@host.example:80/feed", "http://user@Host.Example/x"},
        // The parser writes escapes in its own case; the user and password are the same.
        {"http://Host.Example/x", "http://u%40x:p%3Aw@host.example:80/feed", "http://u%40x:p%3aw@Host.Example/x"},
        {"https://host.example/x", "https://:pw@host.example:443/feed", "https://:pw@host.example/x"},
        // Another port, host, or scheme is another origin.
        {"http://127.0.0.1:8081/a", FEED, "http://127.0.0.1:8081/a"},
        {"http://127.0.0.1/a", FEED, "http://127.0.0.1/a"},
        {"http://localhost:8080/a", FEED, "http://localhost:8080/a"},
        {"https://127.0.0.1:8080/a", FEED, "https://127.0.0.1:8080/a"},
        {"http://host.example.evil/a", "http://u:p@host.example/feed", "http://host.example.evil/a"},
        // A link that names its own user keeps it; a feed without credentials lends none.
        {"http://me:mine@127.0.0.1:8080/a", FEED, "http://me:mine@127.0.0.1:8080/a"},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/private.xml", "http://127.0.0.1:8080/a"},
        {"not a link", FEED, "not a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " under " + c.credentials_url);
        EXPECT_EQ(with_origin_credentials(c.link, c.credentials_url), c.expected);
    }
}

} // namespace
} // namespace vorna
