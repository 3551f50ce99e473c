#pragma once

// The real-size article pages of tests/fixtures/collect/pages (news-like pages of 100-300 KB
// made by make_pages.py there), read once per process for the benchmarks.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef VORNA_PAGES_DIR
#error "VORNA_PAGES_DIR must name the folder of the fixture pages"
#endif

namespace bench_pages {

struct Page {
    std::string name;
    std::string link; ///< the article link the page is collected under
    std::string html;
};

inline const std::vector<Page>& real_pages()
{
    static const std::vector<Page> pages = [] {
        const std::pair<const char*, const char*> names[] = {
            {"wordpress", "https://news.example/2025/03/loader-campaign/"},
            {"app_shell", "https://www.news.example/security/loader-campaign"},
            {"sloppy_table", "http://wire.example/stories/2025/0304.html"},
            {"site_rule", "https://cybersecuritynews.com/loader-campaign/"},
            {"research", "https://unit42.paloaltonetworks.com/loader-campaign/"},
            {"teaser", "https://portal.example/story/loader"},
        };
        std::vector<Page> out;
        for (const auto& [name, link] : names) {
            std::ifstream in(std::string(VORNA_PAGES_DIR) + "/" + name + ".html", std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            out.push_back({name, link, text.str()});
        }
        return out;
    }();
    return pages;
}

inline std::size_t total_bytes(const std::vector<Page>& pages)
{
    std::size_t total = 0;
    for (const auto& page : pages) {
        total += page.html.size();
    }
    return total;
}

} // namespace bench_pages
