#include "web/feed_parser.h"

#include <random>

#include <gtest/gtest.h>

#include "support/fixture_server.h"
#include "support/instant_check.h"
#include "support/temp_dir.h"

namespace vorna {
namespace {

/// One line per field that is present, in a fixed order, for comparing whole feeds.
std::string describe(const ParsedFeed& feed)
{
    std::string out = "feed title: " + feed.title.value_or("(none)") + "\n";
    for (const auto& entry : feed.entries) {
        out += "-- id: " + entry.id + "\n";
        if (entry.title) {
            out += "title: " + *entry.title + "\n";
        }
        for (const auto& link : entry.links) {
            out += "link: " + link.href + (link.rel ? " [" + *link.rel + "]" : std::string()) + "\n";
        }
        for (const auto& author : entry.authors) {
            out += "author: " + author.name + "\n";
        }
        if (entry.published) {
            out += "published: " + format_rfc3339(*entry.published) + "\n";
        }
        if (entry.updated) {
            out += "updated: " + format_rfc3339(*entry.updated) + "\n";
        }
        if (entry.summary) {
            out += "summary: " + *entry.summary + "\n";
        }
        if (entry.content) {
            out += "content: " + *entry.content + "\n";
        }
    }
    return out;
}

std::string fixture(const std::string& name) { return testing::read_file(testing::fixtures_dir() / "feeds" / name); }

TEST(FeedParserTest, ReadsEachFormat)
{
    struct Case {
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        {"rss091.xml",
         "feed title: Caf\u00e9 Security Notes\n"
         "-- id: \n"
         "title: Patch day & you\n"
         "link: https://notes.example/patch-day\n"
         "summary: Install the patches\u00a0now.\n"
         "-- id: \n"
         "title: Second note\n"
         "link: https://notes.example/second\n"},
        {"rss10.rdf",
         "feed title: Lab Advisories\n"
         "-- id: https://lab.example/a/1\n"
         "title: Loader drops a backdoor\n"
         "link: https://lab.example/a/1\n"
         "author: Jane Roe\n"
         "published: 2024-03-05T08:20:30+00:00\n"
         "summary: Short summary.\n"
         "content: <p>Full <b>text</b> here.</p>\n"
         "-- id: urn:lab:2\n"
         "title: No link item\n"
         "published: 2024-03-06T00:00:00+00:00\n"},
        {"rss20.xml",
         "feed title: Threat News & Views\n"
         "-- id: news-1234\n"
         "title: <b>CVE-2024-1234</b> exploited\n"
         "link: https://news.example/2024/03/cve-2024-1234\n"
         "author: John Doe\n"
         "published: 2024-03-05T15:20:30+00:00\n"
         "summary: A <em>critical</em> flaw.\n"
         "content: <p>Attackers used <a href=\"https://evil.example/x\">a link</a>.</p>\n"
         "-- id: https://news.example/2024/03/guid-only\n"
         "title: Permalink guid only\n"
         "author: editor@news.example (The Editor)\n"
         "published: 2024-03-05T18:29:00+00:00\n"
         "-- id: \n"
         "title: Bad date\n"
         "link: https://news.example/bad-date\n"},
        {"atom.xml",
         "feed title: Vendor Research\n"
         "-- id: tag:vendor.example,2024:post-1\n"
         "title: Ransomware &amp; <i>wipers</i>\n"
         "link: https://vendor.example/api/post-1 [self]\n"
         "link: https://vendor.example/post-1?utm=feed\n"
         "link: https://vendor.example/post-1 [alternate]\n"
         "link: https://vendor.example/post-1.pdf [enclosure]\n"
         "author: Ann Analyst\n"
         "author: Bob Builder\n"
         "published: 2024-03-04T07:00:00+00:00\n"
         "updated: 2024-03-05T09:30:00.250+00:00\n"
         "summary: <p>Summary with <b>markup</b></p>\n"
         "content: <p>Body &amp; <b>bold</b></p>\n"
         "-- id: https://vendor.example/post-2\n"
         "title: Second post\n"
         "author: Research Team\n"
         "updated: 2024-03-06T00:00:00+00:00\n"
         "content: Plain <text>\n"},
        {"jsonfeed10.json",
         "feed title: JSON Wire 1.0\n"
         "-- id: https://wire.example/1\n"
         "title: Botnet takedown\n"
         "link: https://wire.example/1\n"
         "author: Reporter One\n"
         "published: 2024-03-05T15:20:30+00:00\n"
         "content: Plain text body.\n"
         "-- id: 2\n"
         "author: Wire Desk\n"
         "updated: 2024-03-06T01:02:03+00:00\n"
         "content: <p>Untitled</p>\n"},
        {"jsonfeed11.json",
         "feed title: JSON Wire 1.1\n"
         "-- id: 42\n"
         "title: Phishing kit \u201cX\u201d\n"
         "link: https://wire.example/42\n"
         "link: https://elsewhere.example/story [related]\n"
         "author: A. Writer\n"
         "author: B. Writer\n"
         "published: 2024-03-05T10:20:30+00:00\n"
         "summary: Short.\n"
         "content: <p>HTML body</p>\n"
         "-- id: no-author-item\n"
         "title: Inherits the feed author\n"
         "author: Feed Author\n"},
        {"rss20-windows1252.xml",
         "feed title: Caf\u00e9 \u201cQuotes\u201d\n"
         "-- id: \n"
         "title: Price \u20ac 5 \u2013 cheap\n"
         "link: https://cp.example/1\n"},
        {"rss20-broken.xml",
         "feed title: AT&T Research \u00a9 2024\n"
         "-- id: \n"
         "title: Q&A: tips\u00a0& tricks &unknownthing; \u2014 \u2014\n"
         "link: https://broken.example/a?x=1&y=2\n"
         "summary: kept & as is\n"
         "-- id: \n"
         "title: Stray byte \uFFFD here\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty());
        const auto feed = parse_feed(bytes);
        ASSERT_TRUE(feed) << feed.error().message;
        EXPECT_EQ(describe(*feed), c.expected);
    }
}

TEST(FeedParserTest, ToleratesHowDocumentsStart)
{
    const std::string rss = R"(<?xml version="1.0"?><rss version="2.0"><channel><title>T</title></channel></rss>)";
    const std::string json = R"({"version":"https://jsonfeed.org/version/1.1","title":"T","items":[]})";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"xml with a byte-order mark", "\xEF\xBB\xBF" + rss},
        {"xml after blank lines", "\r\n\n  " + rss},
        {"json with a byte-order mark", "\xEF\xBB\xBF" + json},
        {"json after blanks", "\n " + json},
        {"atom without its namespace", "<feed><title>T</title></feed>"},
        {"rss with an undeclared prefix", "<rss><channel><title>T</title><item><dc:creator>x</dc:creator></item></channel></rss>"},
        {"rss link written atom-style", R"(<rss><channel><title>T</title><item><link rel="alternate" href="https://a.example/"/></item></channel></rss>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto feed = parse_feed(c.bytes);
        ASSERT_TRUE(feed) << feed.error().message;
        EXPECT_EQ(feed->title, "T");
    }
    const auto prefixed = parse_feed(cases[5].bytes);
    ASSERT_TRUE(prefixed);
    ASSERT_EQ(prefixed->entries.size(), 1u);
    ASSERT_EQ(prefixed->entries[0].authors.size(), 1u);
    EXPECT_EQ(prefixed->entries[0].authors[0].name, "x");
    const auto atom_style = parse_feed(cases[6].bytes);
    ASSERT_TRUE(atom_style);
    ASSERT_EQ(atom_style->entries.at(0).links.size(), 1u);
    EXPECT_EQ(atom_style->entries[0].links[0].href, "https://a.example/");
    EXPECT_EQ(atom_style->entries[0].links[0].rel, "alternate");
}

TEST(FeedParserTest, ReadsDeclaredEncodings)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* title;
    };
    const auto rss = [](const char* encoding, const char* title) {
        return std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?><rss><channel><title>" + title + "</title></channel></rss>";
    };
    const Case cases[] = {
        {"latin-1", rss("ISO-8859-1", "na\xEFve"), "na\u00efve"},
        {"koi8-r", rss("KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4"), "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"windows-1252 with a byte the converter rejects", rss("windows-1252", "a\x81 \x80"), "a\u0081 \u20ac"},
        {"windows-1252 with a bare ampersand", rss("windows-1252", "R&D \x93x\x94"), "R&D \u201cx\u201d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        const auto feed = parse_feed(c.bytes);
        // The XML reader's own complaints never reach the console.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(feed) << feed.error().message;
        EXPECT_EQ(feed->title, c.title);
    }
}

TEST(FeedParserTest, RefusesDocumentsThatAreNoFeeds)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* message_part;
    };
    const Case cases[] = {
        {"html page", "<!DOCTYPE html>\n<html><head><meta charset=utf-8><title>Shop</title></head><body><p>Hi<br></body></html>", ""},
        {"xhtml page", R"(<html xmlns="http://www.w3.org/1999/xhtml"><head><title>x</title></head><body/></html>)",
         "document is not a feed (root element <html>)"},
        {"other xml", "<?xml version=\"1.0\"?><config><feeds/></config>", "document is not a feed (root element <config>)"},
        {"empty", "", "document is empty"},
        {"blank", " \n\t ", "document is empty"},
        {"plain text", "just some words", ""},
        {"json object that is no feed", R"({"title":"x","items":[]})", "document is not a feed (JSON without a JSON Feed version)"},
        {"json array", "[1, 2, 3]", "document is not a feed (JSON that is no object)"},
        {"broken json", R"({"version": "https://jsonfeed.org/version/1", )", "parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto feed = parse_feed(c.bytes);
        ASSERT_FALSE(feed);
        EXPECT_FALSE(feed.error().message.empty());
        EXPECT_NE(feed.error().message.find(c.message_part), std::string::npos) << feed.error().message;
    }
}

TEST(FeedParserTest, KeepsWhatPrecedesAFaultItCannotMend)
{
    const auto feed = parse_feed("<rss><channel><title>T</title><item><title>a</title><link>https://a.example/</lnk></item>"
                                 "<item><title>b</title></item></channel></rss>");
    ASSERT_TRUE(feed) << feed.error().message;
    EXPECT_EQ(feed->title, "T");
    ASSERT_FALSE(feed->entries.empty());
    EXPECT_EQ(feed->entries[0].title, "a");

    // A document with no feed inside reports the XML reader's first error and its line.
    const auto page = parse_feed("<html>\n<body><p>unclosed</body>");
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, "Opening and ending tag mismatch: p line 2 and body at line 2");
}

std::string repeat(std::string_view piece, std::size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out.append(piece);
    }
    return out;
}

TEST(FeedParserTest, SurvivesHostileDocuments)
{
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [\n<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">\n";
    }
    laughs += "]>\n<rss><channel><title>&l9;</title><item><title>&l9;</title></item></channel></rss>";

    // One entity of 100 kB used 20000 times: no nesting, two gigabytes of text.
    const std::string quadratic = "<!DOCTYPE rss [<!ENTITY big \"" + std::string(100'000, 'x') + "\">]><rss><channel><title>" +
                                  repeat("&big;", 20'000) + "</title></channel></rss>";

    const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY leak SYSTEM \"file:///etc/passwd\">]>"
                                 "<rss><channel><title>x&leak;y</title></channel></rss>";
    const std::string remote_dtd = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss SYSTEM \"http://127.0.0.1:1/evil.dtd\">"
                                   "<rss><channel><title>&evil;</title></channel></rss>";

    const std::string deep_xml = "<rss><channel><item><description>" + repeat("<a>", 100'000) + "x" + repeat("</a>", 100'000) +
                                 "</description></item></channel></rss>";
    const std::string deep_json_arrays = R"({"version":"https://jsonfeed.org/version/1","items":)" + repeat("[", 200'000) +
                                         repeat("]", 200'000) + "}";
    const std::string deep_json_objects = R"({"version":"https://jsonfeed.org/version/1","x":)" + repeat(R"({"a":)", 100'000) +
                                          "1" + repeat("}", 100'000) + "}";
    const std::string huge_text = "<rss><channel><item><description>" + std::string(12u << 20, 'h') + "</description></item></channel></rss>";

    const std::string whole = fixture("rss20.xml");
    const std::string truncated = whole.substr(0, whole.size() / 2);

    std::mt19937 random(12345);
    std::string junk(64 * 1024, '\0');
    for (char& c : junk) {
        c = static_cast<char>(random() & 0xFF);
    }
    std::string junk_after_tag = "<rss>" + junk;

    struct Case {
        const char* name;
        const std::string& bytes;
    };
    const Case cases[] = {
        {"billion laughs", laughs},     {"quadratic blow-up", quadratic}, {"external entity", external},
        {"remote dtd", remote_dtd},     {"deep xml", deep_xml},           {"deep json arrays", deep_json_arrays},
        {"deep json objects", deep_json_objects}, {"huge text node", huge_text}, {"truncated", truncated},
        {"binary junk", junk},          {"junk after a tag", junk_after_tag},
    };
    constexpr std::size_t TEXT_BOUND = 4u << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto feed = parse_feed(c.bytes);
        if (!feed) {
            EXPECT_FALSE(feed.error().message.empty());
            continue;
        }
        // Whatever comes out stays bounded and leaks nothing of the machine.
        const std::string text = describe(*feed);
        EXPECT_LT(text.size(), c.bytes.size() + TEXT_BOUND);
        EXPECT_EQ(text.find("root:"), std::string::npos);
    }

    const auto cut = parse_feed(truncated);
    if (cut) {
        EXPECT_LE(cut->entries.size(), 3u);
    }
}

TEST(FeedParserTest, ReadsLargeFeedsWhole)
{
    std::string rss = "<rss version=\"2.0\"><channel><title>Many</title>";
    for (int i = 0; i < 5000; ++i) {
        rss += "<item><title>Item " + std::to_string(i) + "</title><link>https://many.example/" + std::to_string(i) + "</link></item>";
    }
    rss += "</channel></rss>";
    const auto feed = parse_feed(rss);
    ASSERT_TRUE(feed) << feed.error().message;
    ASSERT_EQ(feed->entries.size(), 5000u);
    EXPECT_EQ(feed->entries[4999].links.at(0).href, "https://many.example/4999");
}

TEST(FeedParserTest, ParsesFeedDates)
{
    struct Case {
        const char* text;
        const char* utc; // nullptr: no date
    };
    const Case cases[] = {
        {"Tue, 05 Mar 2024 10:20:30 +0100", "2024-03-05T09:20:30+00:00"},
        {"2024-03-05T10:20:30+02:00", "2024-03-05T08:20:30+00:00"},
        {"2024-03-05T10:20:30.123456Z", "2024-03-05T10:20:30.123456+00:00"},
        {"2024-03-05t10:20:30z", "2024-03-05T10:20:30+00:00"},
        {"  2024-03-05T10:20:30Z \n", "2024-03-05T10:20:30+00:00"},
        {"Tue, 05 Mar 2024 10:20:30", "2024-03-05T10:20:30+00:00"},
        {"2024-03-05T10:20:30", "2024-03-05T10:20:30+00:00"},
        {"2024-03-05 10:20:30", "2024-03-05T10:20:30+00:00"},
        {"2024-03-05", "2024-03-05T00:00:00+00:00"},
        {"2024-02-30", nullptr},
        {"2024-03-05T10:20", nullptr},
        {"Tue, 05 Mar 2024 10:20:30 CEST", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
        {"0001-01-01T00:00:00Z", nullptr},
        {"1600-01-01", nullptr},
        {"Mon, 01 Jan 2300 00:00:00", nullptr},
        {"9999-12-31T23:59:59", nullptr},
        // A mail date without a time of day: midnight UTC of that day.
        {"Tue, 10 Jun 2003", "2003-06-10T00:00:00+00:00"},
        {" 10 June 03 ", "2003-06-10T00:00:00+00:00"},
        {"Tue, 31 Jun 2003", nullptr},
        {"Tue, 10 Jun", nullptr},
        {"Tue, 10 Jun 2003 +0200", nullptr},
        {"Tue, 10 Jun 2003 later", nullptr},
        // An ISO date-time written with blanks, offset and all.
        {"2003-06-10 04:00:00 +0000", "2003-06-10T04:00:00+00:00"},
        {"2003-06-10 04:00:00 -05:30", "2003-06-10T09:30:00+00:00"},
        {"2003-06-31 04:00:00 +0000", nullptr},
        {"2003-06-10 04:00:00 +2500", nullptr},
        {"2003-06-10 04:00:00 +00", nullptr},
        {"2003-06-10 04:00:00 GMT", nullptr},
        // asctime names no zone: UTC.
        {"Tue Jun 10 04:00:00 2003", "2003-06-10T04:00:00+00:00"},
        {"Tue Jun  3 04:00:00 2003", "2003-06-03T04:00:00+00:00"},
        {"Tue Jun 31 04:00:00 2003", nullptr},
        {"Tue Jun 10 24:00:00 2003", nullptr},
        {"Tue Jun 10 04:00:00", nullptr},
        {"Tue Jun 10 04:00:00 03", nullptr},
        {"Tue Jun 10 04:00:00 2003 +0000", nullptr},
        {"Tue Jun 10 04:00:00 2300", nullptr},
        {"Xyz Jun 10 04:00:00 2003", nullptr},
        {"Jun 10 04:00:00 2003", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::expect_instant(parse_feed_date(c.text), c.utc);
    }
}

TEST(FeedParserTest, EntriesKeepTheirLinksWhenTheirEntitiesExpandTooFar)
{
    // Nested declarations the XML reader itself refuses (30 MB of "lol"), one entity that
    // our own budget stops (20 times 100 kB), and a chain deeper than the reader follows.
    std::string nested = "<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 7; ++i) {
        nested += "<!ENTITY l" + std::to_string(i) + " '" + repeat("&l" + std::to_string(i - 1) + ";", 10) + "'>";
    }
    const std::string wide = "<!ENTITY big \"" + std::string(100'000, 'x') + "\">";
    std::string deep = "<!ENTITY d0 \"deep\">";
    for (int i = 1; i <= 12; ++i) {
        deep += "<!ENTITY d" + std::to_string(i) + " \"&d" + std::to_string(i - 1) + ";\">";
    }
    const auto rss = [](const std::string& declarations, const std::string& text) {
        return "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [" + declarations + "<!ENTITY co \"Acme\">]>\n"
               "<rss version=\"2.0\"><channel><title>Feed</title>"
               "<item><title>First &co;</title><description>" + text + "</description><link>http://a.example/1</link></item>"
               "<item><title>Second</title><description>plain &co;</description><link>http://a.example/2</link></item>"
               "</channel></rss>";
    };
    const auto atom = [](const std::string& declarations, const std::string& text) {
        return "<?xml version=\"1.0\"?>\n<!DOCTYPE feed [" + declarations + "<!ENTITY co \"Acme\">]>\n"
               "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Feed</title>"
               "<entry><title>First &co;</title><summary>" + text + "</summary><link href=\"http://a.example/1\"/></entry>"
               "<entry><title>Second</title><summary>plain &co;</summary><link href=\"http://a.example/2\"/></entry>"
               "</feed>";
    };
    struct Case {
        const char* name;
        std::string document;
        bool second_cut; ///< the budget is the document's: once spent, later entities are left out too
    };
    const Case cases[] = {
        {"rss, entities the reader refuses", rss(nested, "&l7;"), false},
        {"rss, beyond the budget", rss(wide, repeat("&big;", 20)), true},
        {"rss, too deep", rss(deep, "&d12;"), false},
        {"atom, entities the reader refuses", atom(nested, "&l7;"), false},
        {"atom, beyond the budget", atom(wide, repeat("&big;", 20)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto feed = parse_feed(c.document);
        ASSERT_TRUE(feed) << feed.error().message;
        ASSERT_EQ(feed->entries.size(), 2u);
        const auto& first = feed->entries[0];
        const auto& second = feed->entries[1];
        EXPECT_EQ(entry_link(first), "http://a.example/1");
        EXPECT_TRUE(first.text_cut);
        EXPECT_LE(first.summary.value_or("").size(), std::size_t{1} << 20);
        EXPECT_EQ(entry_link(second), "http://a.example/2");
        EXPECT_EQ(second.text_cut, c.second_cut);
        EXPECT_EQ(second.summary, c.second_cut ? "plain " : "plain Acme");
        EXPECT_EQ(second.title, "Second");
    }

    // Small entities are expanded and cut nothing.
    const auto plain = parse_feed(rss("", "made by &co;"));
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->entries.at(0).title, "First Acme");
    EXPECT_EQ(plain->entries.at(0).summary, "made by Acme");
    EXPECT_FALSE(plain->entries.at(0).text_cut);
}

TEST(FeedParserTest, ResolvesRelativeLinksAgainstTheirBase)
{
    // Per entry: its id, then each link with its relation; the documents came from `url`.
    const auto links_of = [](const ParsedFeed& feed) {
        std::string out;
        for (const auto& entry : feed.entries) {
            out += "id=" + entry.id;
            for (const auto& link : entry.links) {
                out += " " + link.href + (link.rel ? " [" + *link.rel + "]" : std::string());
            }
            out += "\n";
        }
        return out;
    };
    struct Case {
        const char* name;
        const char* url;
        std::string document;
        const char* expected;
    };
    const Case cases[] = {
        {"rss under the feed's url", "http://127.0.0.1:8000/feed/x.xml",
         "<rss version=\"2.0\" xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel><title>Rel</title>"
         "<item><link>/a/1.html</link></item>"
         "<item><link>a/2.html</link><atom:link rel=\"related\" href=\"../r.html\"/></item>"
         "<item><guid>/a/3.html</guid></item>"
         "<item><guid isPermaLink=\"false\">abc/9</guid></item>"
         "<item><link xml:base=\"http://x.example/d/\">q.html</link></item>"
         "<item><link>HTTP://Up.Example/A/../b?c#d</link><guid isPermaLink=\"false\">urn:x:1</guid></item>"
         "</channel></rss>",
         "id= http://127.0.0.1:8000/a/1.html\n"
         "id= http://127.0.0.1:8000/feed/a/2.html http://127.0.0.1:8000/r.html [related]\n"
         "id=http://127.0.0.1:8000/a/3.html\n"
         "id=abc/9\n"
         "id= http://x.example/d/q.html\n"
         "id=urn:x:1 HTTP://Up.Example/A/../b?c#d\n"},
        {"atom with nested xml:base", "http://127.0.0.1:8000/atom.xml",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:base=\"http://news.example/atom/\"><title>A</title>"
         "<entry><id>urn:uuid:1</id><link href=\"../a/11.html\"/></entry>"
         "<entry xml:base=\"http://other.example/x/\"><id>urn:uuid:2</id><link href=\"y.html\"/></entry>"
         "<entry xml:base=\"sub/\"><id>t3</id><link href=\"z.html\"/><link rel=\"related\" href=\"?q\"/>"
         "<link rel=\"enclosure\" href=\"#f\"/><link rel=\"via\" xml:base=\"../v/\" href=\"w.html\"/></entry>"
         "<entry><id>/a/4.html</id><link href=\"\"/><link href=\"//host/p\"/></entry>"
         "</feed>",
         "id=urn:uuid:1 http://news.example/a/11.html\n"
         "id=urn:uuid:2 http://other.example/x/y.html\n"
         "id=http://news.example/atom/sub/t3 http://news.example/atom/sub/z.html "
         "http://news.example/atom/sub/?q [related] http://news.example/atom/sub/#f [enclosure] "
         "http://news.example/atom/v/w.html [via]\n"
         "id=http://news.example/a/4.html  http://host/p\n"},
        {"atom without any absolute base", "",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:base=\"/atom/\"><entry><id>e</id><link "
         "href=\"a.html\"/></entry>"
         "<entry xml:base=\"http://b.example/\"><id>f</id><link href=\"b.html\"/></entry></feed>",
         "id=e a.html\n"
         "id=http://b.example/f http://b.example/b.html\n"},
        {"json feed under the feed's url", "http://127.0.0.1:8000/j/feed.json",
         R"({"version":"https://jsonfeed.org/version/1.1","items":[)"
         R"({"id":"1","url":"/a/17.html","external_url":"x/ext.html"},{"id":"/a/18.html"},)"
         R"({"id":"3","url":"HTTP://Up.Example/A/../b"}]})",
         "id=1 http://127.0.0.1:8000/a/17.html http://127.0.0.1:8000/j/x/ext.html [related]\n"
         "id=/a/18.html\n"
         "id=3 HTTP://Up.Example/A/../b\n"},
        // A user name and password of the feed's URL or of an xml:base stay out of every
        // link resolved against it; a link written whole keeps its own byte for byte.
        {"rss fetched with credentials", "http://feeduser:FEEDpass7@127.0.0.1:8000/private.xml",
         "<rss version=\"2.0\"><channel><title>P</title>"
         "<item><link>/a/u2.html</link><guid>/a/u2.html</guid></item>"
         "<item><link>http://feeduser:FEEDpass7@127.0.0.1:8000/a/u3.html</link></item>"
         "<item><link>//me:mine@127.0.0.1:8000/a/u4.html</link></item>"
         "</channel></rss>",
         "id=http://127.0.0.1:8000/a/u2.html http://127.0.0.1:8000/a/u2.html\n"
         "id= http://feeduser:FEEDpass7@127.0.0.1:8000/a/u3.html\n"
         "id= http://me:mine@127.0.0.1:8000/a/u4.html\n"},
        {"atom under an xml:base with credentials", "http://127.0.0.1:8000/atom.xml",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:base=\"http://u:p@news.example/atom/\"><title>A</title>"
         "<entry><id>e1</id><link href=\"../a/1.html\"/></entry>"
         "<entry xml:base=\"sub/\"><id>urn:uuid:2</id><link href=\"z.html\"/></entry>"
         "<entry xml:base=\"//v:w@other.example/x/\"><id>urn:uuid:3</id><link href=\"y.html\"/></entry>"
         "</feed>",
         "id=http://news.example/atom/e1 http://news.example/a/1.html\n"
         "id=urn:uuid:2 http://news.example/atom/sub/z.html\n"
         "id=urn:uuid:3 http://other.example/x/y.html\n"},
        {"json feed fetched with credentials", "https://user:pw@127.0.0.1:8443/j/feed.json",
         R"({"version":"https://jsonfeed.org/version/1.1","items":[)"
         R"({"id":"1","url":"/a/17.html","external_url":"x/ext.html"},)"
         R"({"id":"2","url":"https://user:pw@127.0.0.1:8443/a/18.html"}]})",
         "id=1 https://127.0.0.1:8443/a/17.html https://127.0.0.1:8443/j/x/ext.html [related]\n"
         "id=2 https://user:pw@127.0.0.1:8443/a/18.html\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto feed = parse_feed(c.document, c.url);
        ASSERT_TRUE(feed) << feed.error().message;
        EXPECT_EQ(links_of(*feed), c.expected);
    }
}

TEST(FeedParserTest, DatesOutOfRangeCountAsAbsent)
{
    // Each format reads its own date elements; none of these dates fits an instant.
    struct Case {
        const char* name;
        std::string document;
    };
    const Case cases[] = {
        {"atom",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><id>a</id><link href=\"https://x.example/a\"/>"
         "<published>0001-01-01T00:00:00Z</published><updated>9999-12-31T23:59:59-05:00</updated></entry></feed>"},
        {"rss", "<rss version=\"2.0\"><channel><item><link>https://x.example/a</link>"
                "<pubDate>Mon, 01 Jan 2300 00:00:00 GMT</pubDate></item></channel></rss>"},
        {"rss with dublin core",
         "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><item>"
         "<link>https://x.example/a</link><dc:date>1600-01-01T00:00:00Z</dc:date></item></channel></rss>"},
        {"json feed", R"({"version":"https://jsonfeed.org/version/1.1","items":[{"id":"a","url":"https://x.example/a",)"
                      R"("date_published":"2300-01-01T00:00:00Z","date_modified":"0001-01-01T00:00:00Z"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto feed = parse_feed(c.document);
        ASSERT_TRUE(feed) << feed.error().message;
        ASSERT_EQ(feed->entries.size(), 1U);
        EXPECT_FALSE(feed->entries[0].published);
        EXPECT_FALSE(feed->entries[0].updated);
    }
}

} // namespace
} // namespace vorna
