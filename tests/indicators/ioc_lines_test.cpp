/*
 * Table-driven tests for the text side of indicator handling, with no store or clock involved.
 * refang_value rewrites defanged notation, and classify_ioc_value guesses a kind from a bare
 * value. parse_ioc_line combines the two with comment skipping and an optional ",type" suffix, and
 * parse_typed_ioc applies a kind given separately. parse_ioc_list runs line parsing over a whole
 * text. Each table is walked under SCOPED_TRACE, so a failing row names its own input.
 */
#include "indicators/ioc_lines.h"

#include <gtest/gtest.h>

namespace vorna::indicators {
namespace {

TEST(Refang, StepsInTheirOrder)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    // Worked example: "[[.]]" gives "[.]" because the inner "[.]" becomes "." once and the result
    // is not scanned again, so the outer brackets stay. "batch at once" shows that the word form
    // needs blanks around it: the "at" inside "batch" is left alone, and only " at " turns into
    // "@".
    const Case cases[] = {
        {"evil[.]com", "evil.com"},
        {"evil(.)com", "evil.com"},
        {"evil dot com", "evil.com"},
        {"evil[dot]com", "evil.com"},
        {"evil . com", "evil.com"},
        {"hxxps://a[.]b", "https://a.b"},
        {"hxxp://host[.]tld[/]path", "http://host.tld/path"},
        {"hxxps[:]//a[.]b", "https://a.b"},
        {"hxxp[://]a.b", "http://a.b"},
        {"name[at]host[.]tld", "name@host.tld"},
        {"name at host dot tld", "name@host.tld"},
        {"  evil[.]com \t", "evil.com"},
        // Steps act inside words and do not rescan their own output.
        {"shxxpx", "shttpx"},
        {"[[.]]", "[.]"},
        {"batch at once", "batch@once"},
        // Upper-case and other bracket forms are not among the steps.
        {"HXXP://host[.]tld", "HXXP://host.tld"},
        {"evil[DOT]com", "evil[DOT]com"},
        {"name[AT]host.tld", "name[AT]host.tld"},
        {"evil(dot)com", "evil(dot)com"},
        {"evil{.}com", "evil{.}com"},
        {"name[@]host.tld", "name[@]host.tld"},
        {"", ""},
    };
    // EXPECT_EQ rather than ASSERT_EQ lets every row run even after one fails, and the trace adds
    // the input to each failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(refang_value(c.input), c.expected);
    }
}

TEST(Classify, EveryKindAndItsBoundaries)
{
    // Lengths 32, 40 and 64 are the only ones mapped to hashes in the table below. The upper-case
    // 64-character string shows that hex case does not matter.
    const std::string hex32(32, 'a');
    const std::string hex40(40, 'b');
    const std::string hex64(64, 'C');
    struct Case {
        std::string value;
        std::optional<IocType> type;
    };
    // Boundaries pinned here: octets above 255 fail, leading zeros pass, and exactly four parts
    // are needed. A URL needs a scheme and a host that neither starts with a dot nor holds a
    // blank. "a.com" and "example.c" are rejected while "example.com" passes. Hex runs of 8, 31,
    // 63, 65 or 128 digits classify as nothing.
    const Case cases[] = {
        {"1.2.3.4", IocType::Ip},
        {"0.0.0.0", IocType::Ip},
        {"255.255.255.255", IocType::Ip},
        {"001.002.003.004", IocType::Ip},
        {"256.1.1.1", std::nullopt},
        {"1.2.3.256", std::nullopt},
        {"999.999.999.999", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"http://example.com/x?y=1", IocType::Url},
        {"HTTPS://Example.com", IocType::Url},
        {"ftp://files.example.org", IocType::Url},
        {"https://.bad", std::nullopt},
        {"http://ab c", std::nullopt},
        {"a.com", std::nullopt},
        {"a.b+tag@example.co.uk", IocType::Email},
        {"user@localhost", std::nullopt},
        {"CVE-2021-44228", IocType::Cve},
        {"cve-2021-44228", IocType::Cve},
        {"CVE-2021-123", std::nullopt},
        {"example.com", IocType::Domain},
        {"sub.example-site.org", IocType::Domain},
        {"example.c", std::nullopt},
        {hex32, IocType::Md5},
        {hex40, IocType::Sha1},
        {hex64, IocType::Sha256},
        {"deadbeef", std::nullopt},
        {"2024", std::nullopt},
        {std::string(31, 'a'), std::nullopt},
        {std::string(63, 'a'), std::nullopt},
        {std::string(65, 'a'), std::nullopt},
        {std::string(128, 'f'), std::nullopt},
        {"hello", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(classify_ioc_value(c.value), c.type);
    }
}

// A line either names its kind after a comma or falls back to classification of the whole line.
TEST(ParseLine, ExplicitTypesCommentsAndFallThrough)
{
    struct Case {
        const char* line;
        std::optional<ParsedIoc> expected;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"    ", std::nullopt},
        {"# 1.2.3.4", std::nullopt},
        {"   # evil.com", std::nullopt},
        {"1.2.3.4,ip", ParsedIoc{"1.2.3.4", "1.2.3.4", IocType::Ip}},
        {"1.2.3.4, IP", ParsedIoc{"1.2.3.4", "1.2.3.4", IocType::Ip}},
        {"1.2.3.4,ip ", ParsedIoc{"1.2.3.4", "1.2.3.4", IocType::Ip}},
        // A typed line passes the check of its kind, as a typed command-line value does.
        {"hello,md5", std::nullopt},
        {"8.8.8.8,md5", std::nullopt},
        {"hello,sha256", std::nullopt},
        {"2001:db8::1,ip", ParsedIoc{"2001:db8::1", "2001:db8::1", IocType::Ip}},
        {"evil[.]com,domain", ParsedIoc{"evil.com", "evil[.]com", IocType::Domain}},
        {"hxxp://a[.]b , url", ParsedIoc{"http://a.b", "hxxp://a[.]b ", IocType::Url}},
        {"x,ipv4", std::nullopt},
        {",ip", std::nullopt},
        {"evil.com,ipv4", std::nullopt},
        {"http://host.tld/x,y", ParsedIoc{"http://host.tld/x,y", "http://host.tld/x,y", IocType::Url}},
        {"http://host.tld/x,y,url", ParsedIoc{"http://host.tld/x,y,url", "http://host.tld/x,y,url", IocType::Url}},
        {"  hxxp://host[.]tld[/]path  ", ParsedIoc{"http://host.tld/path", "hxxp://host[.]tld[/]path", IocType::Url}},
        {"name[at]host[.]tld", ParsedIoc{"name@host.tld", "name[at]host[.]tld", IocType::Email}},
        {"host dot tld", ParsedIoc{"host.tld", "host dot tld", IocType::Domain}},
        {"HXXP://host[.]tld", std::nullopt},
        {"Example.COM", ParsedIoc{"Example.COM", "Example.COM", IocType::Domain}},
        {"cve-2021-44228", ParsedIoc{"cve-2021-44228", "cve-2021-44228", IocType::Cve}},
        {"deadbeef", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_ioc_line(c.line), c.expected);
    }
}

// Unlike a line, a value passed with its own kind is never split on commas.
TEST(ParseTyped, TheValueStandsUnderItsKindWhenValidForIt)
{
    const std::string md5(32, 'a');
    const std::string sha1(40, 'b');
    struct Case {
        std::string value;
        std::string type;
        std::optional<ParsedIoc> expected;
        std::string error;
    };
    // The kind word is trimmed and case-folded (" IP ", "MD5"). The value is trimmed and refanged,
    // while the second field keeps it as given. IPv6 passes in compressed and mapped forms, but a
    // second "::", a "%" zone or brackets fail. An unknown kind word gives a message listing all
    // eight kinds.
    const Case cases[] = {
        {"1.2.3.4", "ip", ParsedIoc{"1.2.3.4", "1.2.3.4", IocType::Ip}, ""},
        {" 1.2.3.4 ", " IP ", ParsedIoc{"1.2.3.4", " 1.2.3.4 ", IocType::Ip}, ""},
        {"hxxp://a[.]b/x,y", "url", ParsedIoc{"http://a.b/x,y", "hxxp://a[.]b/x,y", IocType::Url}, ""},
        {"name[at]host[.]tld", "email", ParsedIoc{"name@host.tld", "name[at]host[.]tld", IocType::Email}, ""},
        {"CVE-2021-44228", "cve", ParsedIoc{"CVE-2021-44228", "CVE-2021-44228", IocType::Cve}, ""},
        {md5, "MD5", ParsedIoc{md5, md5, IocType::Md5}, ""},
        {sha1, "sha1", ParsedIoc{sha1, sha1, IocType::Sha1}, ""},
        {md5, "sha1", std::nullopt, "'" + md5 + "' is not a valid sha1"},
        {"8.8.8.8", "md5", std::nullopt, "'8.8.8.8' is not a valid md5"},
        {"2001:db8::1", "ip", ParsedIoc{"2001:db8::1", "2001:db8::1", IocType::Ip}, ""},
        {"::1", "ip", ParsedIoc{"::1", "::1", IocType::Ip}, ""},
        {"::ffff:192.0.2.1", "ip", ParsedIoc{"::ffff:192.0.2.1", "::ffff:192.0.2.1", IocType::Ip}, ""},
        {"2001:db8::1::2", "ip", std::nullopt, "'2001:db8::1::2' is not a valid ip"},
        {"fe80::1%eth0", "ip", std::nullopt, "'fe80::1%eth0' is not a valid ip"},
        {"[2001:db8::1]", "ip", std::nullopt, "'[2001:db8::1]' is not a valid ip"},
        {"2001:db8::1", "domain", std::nullopt, "'2001:db8::1' is not a valid domain"},
        {"http://a.b", "domain", std::nullopt, "'http://a.b' is not a valid domain"},
        {"evil.com,url", "domain", std::nullopt, "'evil.com,url' is not a valid domain"},
        {"evil.com", "ipv4", std::nullopt,
         "Unknown IOC type 'ipv4' (known types: domain, ip, url, md5, sha1, sha256, email, cve)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value + " as " + c.type);
        const auto parsed = parse_typed_ioc(c.value, c.type);
        if (c.expected) {
            // The streamed message is evaluated only when the assertion fails, that is when parsed
            // holds an error, so error() is read on the right alternative.
            ASSERT_TRUE(parsed) << parsed.error().message;
            EXPECT_EQ(*parsed, *c.expected);
        } else {
            // ASSERT here ends the test before error() could be read from a success value.
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().message, c.error);
        }
    }
}

TEST(ParseList, LineEndsCommentsAndOrder)
{
    // Six lines: a comment, a defanged domain, a blank, a typed address, junk and a CVE. That
    // leaves three results, in input order.
    const std::string lf = "# feed\nevil[.]com\n\n1.2.3.4,ip\nnot an indicator\nCVE-2024-0001";
    // This builds the same text with "\r\n" endings by putting '\r' before each '\n'.
    std::string crlf;
    for (const char c : lf) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    const auto parsed = parse_ioc_list(lf);
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0].value, "evil.com");
    EXPECT_EQ(parsed[1].ioc_type, IocType::Ip);
    EXPECT_EQ(parsed[2].value, "CVE-2024-0001");
    // Equal results show that the trailing '\r' is dropped before each line is parsed.
    EXPECT_EQ(parse_ioc_list(crlf), parsed);
    // Duplicates are not merged at this stage; both lines come back.
    EXPECT_EQ(parse_ioc_list("ab.com\nab.com\n").size(), 2u);
    EXPECT_TRUE(parse_ioc_list("").empty());
}

TEST(ParseList, HostileInputIsRejectedWithoutHarm)
{
    // 200,000 copies of "[.]" make a 600,000-byte line that refangs to nothing but dots.
    std::string text;
    for (int i = 0; i < 200'000; ++i) {
        text += "[.]";
    }
    // These bytes are not valid UTF-8 and sit before an address, so the whole line must not
    // classify.
    text += "\n\xff\xfe\xc3(1.2.3.4\n";
    // 1 << 20 is 1,048,576 letters; with ".com" the line is 1,048,580 bytes.
    text += std::string(1 << 20, 'a') + ".com\n";
    text += std::string(100'000, ',') + "\n";
    // The list must come back without a crash or an exception, holding a single Domain.
    const auto parsed = parse_ioc_list(text);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].ioc_type, IocType::Domain);
}

} // namespace
} // namespace vorna::indicators
