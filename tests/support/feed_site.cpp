/*
 * Serves fixture feed and article files through a local test server, filling {{NAME}} placeholders
 * with base addresses and RFC 2822 or RFC 3339 dates derived from a given instant. The constructor
 * registers the fixed set of feeds, articles and a 404 path; serve_window_feed adds a feed whose
 * items fall on either side of a time window, with generated article pages. Every fixture file is
 * read from collect/site below the fixtures folder.
 */
#include "support/feed_site.h"

#include <chrono>
#include <stdexcept>

#include <date/date.h>

#include "support/temp_dir.h"

namespace vorna::testing {

std::string fill_template(std::string text, const std::map<std::string, std::string>& values)
{
    for (const auto& [name, value] : values) {
        const std::string marker = "{{" + name + "}}";
        // The search resumes after the inserted value, so a value that contains its own marker is
        // not replaced again and the loop ends.
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
            text.replace(at, marker.size(), value);
        }
    }
    return text;
}

std::string rfc2822(Instant instant)
{
    // Flooring to whole seconds keeps the fraction out of the formatted time, for example
    // 12:00:05.7 prints as 12:00:05.
    return date::format("%a, %d %b %Y %H:%M:%S +0000", std::chrono::floor<std::chrono::seconds>(instant));
}

FeedSite::FeedSite(Instant date)
{
    const std::map<std::string, std::string> local{{"BASE", local_url("")},
                                                   {"DATE_A", rfc2822(date)},
                                                   {"DATE_A_RFC3339", format_rfc3339(date)},
                                                   {"DATE_B", rfc2822(date - std::chrono::hours(1))}};
    // The two maps differ only in BASE, so each file's links use either the url or the local_url
    // address.
    auto loopback = local;
    loopback["BASE"] = url("");
    serve_file("/rss2.xml", "rss2.xml", "application/rss+xml", loopback);
    serve_file("/atom.xml", "atom.xml", "application/atom+xml", loopback);
    // A feed served as plain text still parses: the content decides the format.
    serve_file("/rss1.rdf", "rss1.rdf", "text/plain", local);
    serve_file("/feed.json", "feed.json", "application/feed+json", local);
    serve_file("/not-a-feed.html", "not-a-feed.html", "text/html", loopback);
    for (const char* page : {"loader", "lab", "atom", "json"}) {
        const std::string path = std::string("/articles/") + page + ".html";
        serve_file(path, std::string("articles/") + page + ".html", "text/html; charset=utf-8", loopback);
    }
    // A fixed 404 response for tests of a feed that cannot be fetched.
    m_server.serve("/broken.xml", "gone", "text/plain", 404);
}

std::vector<std::string> FeedSite::good_feeds() const
{
    return {url("/rss2.xml"), local_url("/rss1.rdf"), url("/atom.xml"), local_url("/feed.json")};
}

void FeedSite::serve_window_feed(Instant start, Instant end)
{
    using std::chrono::seconds;
    // Items sit exactly on and one second beside each boundary, so the fixture can tell inclusive
    // from exclusive ends.
    serve_file("/window.xml", "window.xml", "application/rss+xml",
               {{"BASE", url("")},
                {"AT_START", rfc2822(start)},
                {"BEFORE_END", rfc2822(end - seconds(1))},
                {"AT_END", rfc2822(end)},
                {"BEFORE_START", rfc2822(start - seconds(1))}});
    for (const char* page : {"w-start", "w-before-end", "w-end", "w-before", "w-nodate"}) {
        // Each page gets 60 generated words so it has enough body text to be taken as an article.
        m_server.serve(std::string("/articles/") + page + ".html", article_page(page, 60), "text/html");
    }
}

std::string FeedSite::article_page(const std::string& title, int words)
{
    std::string body;
    for (int i = 1; i <= words; ++i) {
        // With words = 3 the body is "word1 word2 word3", and the page then closes it with a full
        // stop.
        body += (i > 1 ? " " : "") + std::string("word") + std::to_string(i);
    }
    return "<html><head><title>" + title + "</title></head><body><article><p>" + body + ".</p></article></body></html>";
}

void FeedSite::serve_file(const std::string& path, const std::string& file, const std::string& content_type,
                          const std::map<std::string, std::string>& values)
{
    const auto text = read_file(fixtures_dir() / "collect" / "site" / file);
    // An empty read is treated as a missing fixture, so an absent file fails loudly rather than
    // serving an empty body.
    if (text.empty()) {
        throw std::runtime_error("missing fixture collect/site/" + file);
    }
    m_server.serve(path, fill_template(text, values), content_type);
}

} // namespace vorna::testing
