// Feed parsing throughput over a folder of varied feeds: the test fixtures plus generated
// RSS 2.0, RSS 1.0, Atom and JSON Feed documents of realistic sizes, one of them needing
// repair. Reports files per second (items_per_second) and bytes per second.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "web/feed_parser.h"

namespace {

namespace fs = std::filesystem;

// Every generator embeds this text, so each entry carries a domain, an address and a hash; it has
// no quote or backslash, so it can go straight into JSON strings.
constexpr std::string_view PARAGRAPH =
    "Researchers observed a loader that fetches a second stage from a compromised site and "
    "writes it to %TEMP% before injecting it into a signed process. Indicators include "
    "evil-cdn.example, 203.0.113.7 and the hash 44d88612fea8a8f36de82e1278abb02f.";

// Items carry both a CDATA description and a three-paragraph content:encoded, plus an entity in
// the title; the minute is i % 60, so item 5 gets 10:05:30 and minutes repeat past 60 items.
std::string rss20(int items)
{
    std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/" xmlns:dc="http://purl.org/dc/elements/1.1/">
<channel><title>Bench News</title><link>https://news.example/</link><description>d</description>
)";
    for (int i = 0; i < items; ++i) {
        out += fmt::format(
            "<item><title>Story {0} &amp; more</title><link>https://news.example/{0}</link><guid isPermaLink=\"false\">id-{0}</guid>"
            "<pubDate>Tue, 05 Mar 2024 10:{1:02}:30 +0000</pubDate><dc:creator>Writer {0}</dc:creator>"
            "<description><![CDATA[<p>{2}</p>]]></description><content:encoded><![CDATA[<p>{2}</p><p>{2}</p><p>{2}</p>]]></content:encoded></item>\n",
            i, i % 60, PARAGRAPH);
    }
    return out + "</channel></rss>\n";
}

// The channel closes before the items, which sit beside it under rdf:RDF; dates use dc:date with a
// +02:00 offset.
std::string rss10(int items)
{
    std::string out = R"(<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">
<channel rdf:about="https://lab.example/"><title>Bench Lab</title><link>https://lab.example/</link><description>d</description></channel>
)";
    for (int i = 0; i < items; ++i) {
        out += fmt::format("<item rdf:about=\"https://lab.example/{0}\"><title>Advisory {0}</title><link>https://lab.example/{0}</link>"
                           "<dc:date>2024-03-05T10:20:30+02:00</dc:date><description>{1}</description></item>\n",
                           i, PARAGRAPH);
    }
    return out + "</rdf:RDF>\n";
}

// Titles and summaries hold escaped HTML, content is an inline XHTML div, and each entry has an
// alternate and a self link, so the parser must pick the alternate.
std::string atom(int entries)
{
    std::string out = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>Bench Vendor</title><id>tag:v,2024:f</id><updated>2024-03-05T12:00:00Z</updated>
<author><name>Team</name></author>
)";
    for (int i = 0; i < entries; ++i) {
        out += fmt::format("<entry><id>tag:v,2024:{0}</id><title type=\"html\">Post {0} &lt;b&gt;x&lt;/b&gt;</title>"
                           "<link rel=\"alternate\" href=\"https://vendor.example/{0}\"/><link rel=\"self\" href=\"https://vendor.example/api/{0}\"/>"
                           "<published>2024-03-04T08:00:00+01:00</published><updated>2024-03-05T09:30:00Z</updated>"
                           "<summary type=\"html\">&lt;p&gt;{1}&lt;/p&gt;</summary>"
                           "<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\"><p>{1}</p><p>{1}</p></div></content></entry>\n",
                           i, PARAGRAPH);
    }
    return out + "</feed>\n";
}

// A comma goes before every item but the first, and doubled braces are literal braces for fmt, so
// item 0 starts as {"id":"0".
std::string json_feed(int items)
{
    std::string out = R"({"version":"https://jsonfeed.org/version/1.1","title":"Bench Wire","authors":[{"name":"Desk"}],"items":[)";
    for (int i = 0; i < items; ++i) {
        out += fmt::format(R"({}{{"id":"{}","url":"https://wire.example/{}","title":"Item {}","date_published":"2024-03-05T10:20:30Z",)"
                           R"("content_html":"<p>{}</p>","summary":"{}"}})",
                           i == 0 ? "" : ",", i, i, i, PARAGRAPH, PARAGRAPH);
    }
    return out + "]}";
}

// Bare ampersands and entities that XML does not define, with no XML declaration, leave this
// document ill-formed; it is the one that needs repair.
std::string broken_rss(int items)
{
    std::string out = "<rss version=\"2.0\"><channel><title>AT&T Broken &copy;</title>";
    for (int i = 0; i < items; ++i) {
        out += fmt::format("<item><title>Q&A {} &nbsp; tips</title><link>https://broken.example/?a=1&b={}</link><description>{}</description></item>",
                           i, i, PARAGRAPH);
    }
    return out + "</channel></rss>";
}

// Binary mode keeps the bytes unchanged, CRLF included.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

/// Writes the generated feeds beside copies of the fixtures into one folder, then reads the
/// folder back; parsing is what is measured, not the file system.
std::vector<std::string> load_corpus()
{
    // The process id keeps benchmark processes running at the same time out of each other's
    // folders.
    const fs::path folder = fs::temp_directory_path() / fmt::format("vorna-bench-feeds-{}", static_cast<long>(::getpid()));
    fs::create_directories(folder);
    const std::vector<std::pair<std::string, std::string>> generated = {
        {"rss20-small.xml", rss20(10)},   {"rss20-large.xml", rss20(100)}, {"rss10.rdf", rss10(30)},
        {"atom.xml", atom(50)},           {"json11.json", json_feed(50)},  {"broken.xml", broken_rss(40)},
    };
    for (const auto& [name, text] : generated) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the folder is read back.
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    // The fixtures are found from this source file's path, bench/../tests/fixtures/feeds; with the
    // error code, a missing folder gives an empty iteration and copy failures are skipped, so only
    // the generated files remain.
    const fs::path fixtures = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "feeds";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fixtures, ec)) {
        fs::copy_file(entry.path(), folder / ("fixture-" + entry.path().filename().string()), fs::copy_options::overwrite_existing, ec);
    }
    std::vector<std::string> corpus;
    // The directory order is unspecified, which does not matter because every pass parses all
    // files.
    for (const auto& entry : fs::directory_iterator(folder)) {
        corpus.push_back(read_file(entry.path()));
    }
    // The texts are already in memory, so the folder can go before any timing starts.
    fs::remove_all(folder, ec);
    return corpus;
}

void BM_FeedParse(benchmark::State& state)
{
    // Static, so the corpus is built once per process even when the benchmark function runs
    // several times.
    static const std::vector<std::string> corpus = load_corpus();
    std::size_t bytes = 0;
    for (const auto& text : corpus) {
        bytes += text.size();
    }
    // Summed over all passes; feeds that fail to parse add nothing. The per-pass figure is this
    // total divided by the iteration count.
    std::size_t entries = 0;
    for (auto _ : state) {
        for (const auto& text : corpus) {
            auto feed = vorna::parse_feed(text);
            if (feed) {
                entries += feed->entries.size();
            }
            benchmark::DoNotOptimize(feed);
        }
    }
    // One item per file, so items_per_second is files parsed per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["files"] = static_cast<double>(corpus.size());
    state.counters["entries_per_pass"] = static_cast<double>(entries) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FeedParse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
