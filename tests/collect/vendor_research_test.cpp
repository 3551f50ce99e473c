/*
 * Checks the vendor-research helpers against a scripted fake HTTP site. It covers how hosts are
 * classified, the order and acceptance rules for AMP page candidates, and how
 * improve_vendor_research_text_with chooses between the caller's text, the page's section, an AMP
 * page's section and the page's lead. Every fetch goes through a GetFunction built by FakeSite, so
 * each test can assert both the returned value and exactly how many URLs were requested.
 */
#include "collect/vendor_research.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/links.h"

namespace vorna::collect {
namespace {

using testing::link;

/// Answers by URL (404 for anything unknown) and records every request.
struct FakeSite {
    // Keyed by the exact URL string, each mapped to the status and body to return; a URL not
    // listed here gets a 404 with an empty body.
    std::map<std::string, std::pair<long, std::string>> pages;
    // Every URL asked for, in call order, including those that missed.
    std::vector<std::string> requests;

    // The returned function captures this, so the FakeSite must outlive every call made through
    // it.
    GetFunction get()
    {
        return [this](const std::string& url) -> Result<http::Response> {
            requests.push_back(url);
            http::Response response;
            response.url = url;
            const auto found = pages.find(url);
            if (found == pages.end()) {
                response.status = 404;
                return response;
            }
            response.status = found->second.first;
            response.body = found->second.second;
            return response;
        };
    }
};

// The tests expect the section read from this page to be the two paragraphs after the heading
// joined by a space, with the third paragraph left out, as SECTION_TEXT shows.
const std::string SECTION_PAGE =
    "<p>Executive Summary</p><p>First. Second.</p><p>Third. Fourth.</p><p>Fifth.</p>";
const std::string SECTION_TEXT = "First. Second. Third. Fourth.";

TEST(VendorResearch, HostTests)
{
    struct Case {
        const char* url;
        bool vendor;
        bool research;
    };
    // Vendor matching accepts any host ending in the vendor domain, even with no dot before it. It
    // rejects the domain followed by another suffix and bare IP addresses. The research check
    // wants the research subdomain itself or a dotted subdomain of it, so a prefixed look-alike
    // fails.
    const Case cases[] = {
        {"https://unit42.paloaltonetworks.com/a/", true, true},
        {"https://blog.unit42.paloaltonetworks.com/a/", true, true},
        {"https://paloaltonetworks.com/a/", true, false},
        {"https://www.paloaltonetworks.com/a/", true, false},
        {"https://xpaloaltonetworks.com/a/", true, false},
        {"https://xunit42.paloaltonetworks.com/a/", true, false},
        {"https://paloaltonetworks.com.example.org/a/", false, false},
        {"http://192.0.2.10/a/", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = link(c.url);
        EXPECT_EQ(is_vendor_host(parsed), c.vendor);
        EXPECT_EQ(is_vendor_research_host(parsed.host), c.research);
    }
}

TEST(VendorResearch, AmpCandidatesComeFromTheUrlWithoutTrailingSlashes)
{
    FakeSite site;
    // Trailing slashes are stripped before candidates are built. Each candidate here answers 404,
    // so all three are tried in the order /amp/, ?amp, ?output=amp and nothing is returned.
    EXPECT_FALSE(fetch_amp_page_with(site.get(), link("https://unit42.paloaltonetworks.com/post///")));
    EXPECT_EQ(site.requests, (std::vector<std::string>{"https://unit42.paloaltonetworks.com/post/amp/",
                                                       "https://unit42.paloaltonetworks.com/post?amp",
                                                       "https://unit42.paloaltonetworks.com/post?output=amp"}));

    FakeSite query;
    // The ?amp candidate is appended to the whole URL text, existing query included, which yields
    // a second question mark.
    fetch_amp_page_with(query.get(), link("https://unit42.paloaltonetworks.com/post?id=1"));
    EXPECT_EQ(query.requests[1], "https://unit42.paloaltonetworks.com/post?id=1?amp");
}

TEST(VendorResearch, AmpAcceptance)
{
    const std::string base = "https://unit42.paloaltonetworks.com/post";
    struct Case {
        const char* name;
        std::map<std::string, std::pair<long, std::string>> pages;
        std::optional<std::string> expected;
        std::size_t requests;
    };
    // Fetching stops at the first accepted candidate, so the request count shows where it stopped,
    // and three requests mean none passed. A 200 or 204 passes the status check and a 304 does
    // not. The body must then hold a case-sensitive AMP marker or be longer than 5000 bytes.
    const Case cases[] = {
        {"a 404, then a short AMP page", {{base + "?amp", {200, "<amp-img>"}}}, "<amp-img>", 2},
        {"an html amp root", {{base + "/amp/", {200, "<html amp lang=en>"}}}, "<html amp lang=en>", 1},
        {"5001 bytes pass without markers", {{base + "/amp/", {200, std::string(5001, 'x')}}}, std::string(5001, 'x'), 1},
        {"5000 bytes do not", {{base + "/amp/", {200, std::string(5000, 'x')}}}, std::nullopt, 3},
        {"markers are case-sensitive", {{base + "/amp/", {200, "<HTML AMP><AMP-IMG>"}}}, std::nullopt, 3},
        {"a 304 is refused", {{base + "/amp/", {304, "<amp-img>"}}}, std::nullopt, 3},
        {"a 204 passes the status and fails the body", {{base + "/amp/", {204, ""}}}, std::nullopt, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSite site{c.pages, {}};
        EXPECT_EQ(fetch_amp_page_with(site.get(), link(base)), c.expected);
        EXPECT_EQ(site.requests.size(), c.requests);
    }
}

TEST(VendorResearch, ImprovesWeakTextAndKeepsStrongTextWithoutASection)
{
    const std::string research = "https://unit42.paloaltonetworks.com/post/";
    const std::string amp = "https://unit42.paloaltonetworks.com/post/amp/";
    const std::string lead_page = "<h2>Background</h2><p>" + std::string(130, 'l') + " sentence.</p>";
    struct Case {
        const char* name;
        std::string url;
        std::map<std::string, std::pair<long, std::string>> pages;
        std::string page;
        std::string text;
        std::string expected;
        std::size_t requests;
    };
    // Hosts other than the research host return the text untouched with no request. Strong text is
    // replaced first by the page's own section and fetches AMP only when the page has none,
    // keeping the text if AMP has no section either. Weak or blank text tries AMP first, which is
    // why a page that already has a section still costs three requests. It then tries the page's
    // section, then its lead joined to the heading by a blank line, and otherwise comes back
    // unchanged, whitespace included.
    const Case cases[] = {
        {"the vendor's own domain is not the research host", "https://paloaltonetworks.com/post/", {}, SECTION_PAGE, "  ",
         "  ", 0},
        {"another subdomain is not the research host", "https://www.paloaltonetworks.com/post/", {}, SECTION_PAGE, "",
         "", 0},
        {"strong text, the page's section wins without a request", research, {}, SECTION_PAGE, "Some prose.", SECTION_TEXT,
         0},
        {"strong text without any section stays", research, {{amp, {200, "<amp-img>" + lead_page}}}, lead_page,
         "Short prose.", "Short prose.", 1},
        {"strong text, the AMP page's section", research, {{amp, {200, "<amp-x>" + SECTION_PAGE}}}, "<p>page</p>",
         "Short prose.", SECTION_TEXT, 1},
        {"weak text, the AMP section comes first", research, {{amp, {200, "<amp-x>" + SECTION_PAGE}}}, lead_page,
         "var a=1;b=2;c=3;", SECTION_TEXT, 1},
        {"blank text without AMP or section takes the page's lead", research, {}, lead_page, " \n ",
         "Background\n\n" + std::string(130, 'l') + " sentence.", 3},
        {"blank text with nothing better comes back as it was", research, {}, "<p>tiny</p>", " \n ", " \n ", 3},
        {"a subdomain of the research host counts", "https://x.unit42.paloaltonetworks.com/post/", {}, SECTION_PAGE, "",
         SECTION_TEXT, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSite site{c.pages, {}};
        EXPECT_EQ(improve_vendor_research_text_with(site.get(), link(c.url), c.page, c.text), c.expected);
        // An expected count of zero means the function decided without fetching anything.
        EXPECT_EQ(site.requests.size(), c.requests);
    }
}

} // namespace
} // namespace vorna::collect
