#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/time.h"
#include "support/fixture_server.h"

namespace vorna::testing {

/// A fixture file with every "{{NAME}}" replaced by its value.
std::string fill_template(std::string text, const std::map<std::string, std::string>& values);

/// An instant as an RFC 2822 feed date ("Sat, 01 Mar 2025 00:00:00 +0000").
std::string rfc2822(Instant instant);

/// A small news site for collection tests, on a loopback fixture server. It serves the
/// feeds of tests/fixtures/collect/site (RSS 2.0 and Atom under 127.0.0.1, RSS 1.0 and
/// JSON Feed under "localhost"), their article pages, a 404 for "/broken.xml", an HTML page
/// at "/not-a-feed.html" and, for `serve_window_feed`, a feed dated around a window.
class FeedSite {
public:
    /// Starts the server and serves the fixtures; `date` dates the feeds' entries.
    explicit FeedSite(Instant date = now_utc());

    [[nodiscard]] FixtureServer& server() { return m_server; }
    /// A URL under 127.0.0.1.
    [[nodiscard]] std::string url(std::string_view path) const { return m_server.url(path); }
    /// A URL under "localhost".
    [[nodiscard]] std::string local_url(std::string_view path) const { return m_server.url_for_host("localhost", path); }

    /// The four good feeds, in the order RSS 2.0, RSS 1.0, Atom, JSON Feed.
    [[nodiscard]] std::vector<std::string> good_feeds() const;

    /// Serves "/window.xml" with entries at `start`, one second before `end`, at `end`,
    /// one second before `start` and without a date, and their article pages (60 words each).
    void serve_window_feed(Instant start, Instant end);

    /// A plain article page of `words` words, wrapped in an `article` element.
    static std::string article_page(const std::string& title, int words);

private:
    void serve_file(const std::string& path, const std::string& file, const std::string& content_type,
                    const std::map<std::string, std::string>& values);

    FixtureServer m_server;
};

} // namespace vorna::testing
