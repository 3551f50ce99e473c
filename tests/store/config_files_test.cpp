/*
 * Tests reading the feed list and the per-host source metadata from YAML. It checks how host keys
 * and confidence labels are normalised, which shapes each parser accepts and what its errors say,
 * and how the lookup map is built. It also covers the order in which candidate sources files are
 * tried and what goes to stderr, and reading files saved with byte-order marks. Parsing and
 * normalising are separate steps: parse_sources keeps keys as written, and build_source_meta_map
 * normalises them.
 */
#include "store/config_files.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/unicode_text.h"
#include "support/temp_dir.h"

namespace vorna::store {
namespace {

TEST(ConfigFiles, HostKeysAndConfidenceLabels)
{
    struct HostCase {
        const char* host;
        const char* key;
    };
    const HostCase hosts[] = {
        {"  WWW.Example.COM \t", "example.com"},
        {"www.www.example.com", "example.com"},
        {"www.", ""},
        {"www.www.", ""},
        {"wwwexample.com", "wwwexample.com"},
        {"www", "www"},
        {"\xC2\xA0news.example\xE2\x80\x83", "news.example"},
        {"B\xC3\x9C"
         "CHER.example",
         "b\xC3\x9C"
         "cher.example"},
    };
    for (const auto& c : hosts) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(normalize_host_key(c.host), c.key);
    }
    struct LabelCase {
        const char* confidence;
        const char* label;
    };
    // confidence_label trims and ignores case. "hi" or "high" gives High and "lo" or "low" gives
    // Low. Anything else, including empty text and "highest", gives Medium.
    const LabelCase labels[] = {
        {"  HIGH ", "High"}, {"hi", "High"},        {"Lo", "Low"},    {"low", "Low"},       {"medium", "Medium"},
        {"", "Medium"},      {"highest", "Medium"}, {"High", "High"}, {"Medium", "Medium"}, {"Low", "Low"},
    };
    for (const auto& c : labels) {
        SCOPED_TRACE(c.confidence);
        EXPECT_EQ(confidence_label(c.confidence), c.label);
    }
}

TEST(ConfigFiles, FeedsReader)
{
    struct Case {
        const char* name;
        const char* yaml;
        std::vector<std::string> feeds;
        const char* error; // part of the message; nullptr: reads
    };
    // The parser keeps duplicate feeds in order and skips unknown keys. Key names are
    // case-sensitive. An empty document, a bare document marker, a repeated key or a wrongly typed
    // value is an error.
    const Case cases[] = {
        {"a list",
         "feeds:\n  - https://a.example/rss\n  - https://b.example/atom\n  - https://a.example/rss\n",
         {"https://a.example/rss", "https://b.example/atom", "https://a.example/rss"},
         nullptr},
        {"an empty list", "feeds: []\n", {}, nullptr},
        {"unknown keys are skipped", "other: {x: [1, 2]}\nfeeds: [u]\n", {"u"}, nullptr},
        {"keys are case-sensitive", "Feeds: [u]\n", {}, "missing field `feeds`"},
        {"an empty document", "", {}, "missing field `feeds`"},
        {"only an empty scalar", "---\n", {}, "missing field `feeds`"},
        {"a repeated key", "feeds: [a]\nfeeds: [b]\n", {}, "duplicate field `feeds` at line 2 column 1"},
        {"a list as the document", "- u\n", {}, "invalid type: sequence, expected struct Feeds"},
        {"null as the document", "~\n", {}, "invalid type: null, expected struct Feeds"},
        {"a map as the list", "feeds: {a: 1}\n", {}, "invalid type: map, expected a sequence"},
        {"broken YAML", "feeds: [a\n", {}, "line 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto feeds = parse_feeds(c.yaml);
        if (c.error == nullptr) {
            ASSERT_TRUE(feeds) << feeds.error().message;
            EXPECT_EQ(feeds->feeds, c.feeds);
        } else {
            ASSERT_FALSE(feeds);
            // Errors are matched by substring, so a message only has to contain the expected text,
            // such as a position.
            EXPECT_NE(feeds.error().message.find(c.error), std::string::npos) << feeds.error().message;
        }
    }
}

TEST(ConfigFiles, SourcesReader)
{
    // The host keys here are kept exactly as written. An extra field like region is ignored, and a
    // host with no value reads as an empty record.
    const auto sources = parse_sources("meta:\n"
                                       "  www.Example.com:\n"
                                       "    publisher: Example News\n"
                                       "    country: DE\n"
                                       "    confidence: hi\n"
                                       "    region: EU\n"
                                       "  empty.example:\n"
                                       "  nulls.example: {publisher: ~, country: null, confidence: ''}\n"
                                       "  twice.example: {publisher: First}\n"
                                       "  twice.example: {publisher: Second}\n");
    ASSERT_TRUE(sources) << sources.error().message;
    // Explicit nulls read as absent, but an empty confidence stays "". A repeated host key keeps
    // the later record, so twice.example ends as Second.
    const SourceMetaMap expected{
        {"www.Example.com", SourceMeta{"Example News", "DE", "hi"}},
        {"empty.example", SourceMeta{}},
        {"nulls.example", SourceMeta{std::nullopt, std::nullopt, ""}},
        {"twice.example", SourceMeta{"Second", std::nullopt, std::nullopt}},
    };
    EXPECT_EQ(sources->meta, expected);

    struct Case {
        const char* name;
        const char* yaml;
        const char* error;
    };
    // Unlike a repeated host, a repeated field inside one record, or a repeated meta key, is an
    // error. A null or text value where a record is expected also fails.
    const Case failures[] = {
        {"an empty file", "", "missing field `meta`"},
        {"a host whose value is ~", "meta:\n  a.example: ~\n", "invalid type: null, expected struct SourceMeta"},
        {"a host whose value is null", "meta:\n  a.example: null\n", "invalid type: null, expected struct SourceMeta"},
        {"a host whose value is text", "meta:\n  a.example: yes\n", "expected struct SourceMeta"},
        {"a repeated record key", "meta:\n  a.example:\n    country: DE\n    country: FR\n",
         "duplicate field `country` at line 4 column 5"},
        {"a repeated meta key", "meta: {}\nmeta: {}\n", "duplicate field `meta`"},
        {"a list publisher", "meta:\n  a.example: {publisher: [x]}\n", "expected a string"},
        {"a map key that is no scalar", "meta:\n  a.example: {[x]: 1}\n", "expected field identifier"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        const auto failed = parse_sources(c.yaml);
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().message.find(c.error), std::string::npos) << failed.error().message;
    }
}

// Host keys and confidence labels are normalised, while publisher and country are kept verbatim ("
// Pub ", "de"). An absent confidence stays absent instead of becoming Medium.
TEST(ConfigFiles, SourceMetaMapNormalisesKeysAndLabels)
{
    Sources sources;
    sources.meta = {{" WWW.www.Example.com ", SourceMeta{" Pub ", "de", " HIGH "}},
                    {"other.example", SourceMeta{std::nullopt, std::nullopt, std::nullopt}}};
    const SourceMetaMap expected{{"example.com", SourceMeta{" Pub ", "de", "High"}}, {"other.example", SourceMeta{}}};
    EXPECT_EQ(build_source_meta_map(sources), expected);
}

class LoadSourceMetaTest : public ::testing::Test {
protected:
    // Runs load_source_meta with the temporary folder's program directory and captures what it
    // prints to stderr. The result is always a Sources value, even when nothing loads.
    Sources load(const std::string& sources_path, std::string& errors)
    {
        ::testing::internal::CaptureStderr();
        auto sources = load_source_meta(sources_path, dir.path() / "program");
        errors = ::testing::internal::GetCapturedStderr();
        return sources;
    }

    testing::TempDir dir;
};

// The explicit path is tried first, then program/config/sources.yaml, then
// program/config/sources.yml, then program/sources.yml. An empty path skips the first candidate. A
// missing file is skipped silently, and a file that fails to parse prints one line and passes to
// the next candidate.
TEST_F(LoadSourceMetaTest, CandidatesInOrder)
{
    const std::string valid_config = "meta:\n  config.example: {}\n";
    dir.write("program/config/sources.yaml", valid_config);
    dir.write("work/sources.yaml", "meta:\n  work.example: {}\n");
    std::string errors;

    EXPECT_EQ(load((dir / "work/sources.yaml").string(), errors).meta.count("work.example"), 1u);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(load("", errors).meta.count("config.example"), 1u) << "an empty path skips the first candidate";
    EXPECT_EQ(load((dir / "work/missing.yaml").string(), errors).meta.count("config.example"), 1u);
    EXPECT_EQ(errors, "") << "a missing path is skipped silently";

    dir.write("program/config/sources.yaml", "meta: [\n");
    dir.write("program/config/sources.yml", "meta:\n  yml.example: {}\n");
    const auto fallback = load("", errors);
    EXPECT_EQ(fallback.meta.count("yml.example"), 1u);
    const std::string prefix = "[sources] parse error in " + (dir / "program/config/sources.yaml").string() + ": ";
    EXPECT_EQ(errors.rfind(prefix, 0), 0u) << errors;
    // One line: the broken sources.yaml is reported, and the sources.yml that loads adds nothing.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);

    dir.write("program/config/sources.yml", "meta:\n  a.example: ~\n");
    dir.write("program/sources.yml", "meta:\n  beside.example: {}\n");
    EXPECT_EQ(load("", errors).meta.count("beside.example"), 1u);
    // Two lines: the broken yaml and the yml whose host value is null. Loading falls through to
    // program/sources.yml.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2);
}

// When no candidate loads, a final line announces the empty map. Any parse error is printed before
// that line.
TEST_F(LoadSourceMetaTest, NothingReadsGivesAnEmptyMap)
{
    std::string errors;
    EXPECT_TRUE(load("", errors).meta.empty());
    EXPECT_EQ(errors, "[sources] no sources.yaml found or all failed to parse; using empty meta\n");

    dir.write("program/sources.yaml", "");
    EXPECT_TRUE(load("", errors).meta.empty());
    EXPECT_EQ(errors, "[sources] parse error in " + (dir / "program/sources.yaml").string() +
                          ": missing field `meta`\n"
                          "[sources] no sources.yaml found or all failed to parse; using empty meta\n");
}

// A missing file fails with an error that names the file. UTF-16 with its mark is decoded to
// UTF-8, so ü (U+00FC) becomes bytes C3 BC, and a UTF-8 mark is stripped before parsing.
TEST(ConfigFiles, ReadingFiles)
{
    testing::TempDir dir;
    const auto feeds = dir.write("feeds.yaml", "feeds: [https://a.example/rss]\n");
    EXPECT_EQ(read_feeds_file(feeds)->feeds, std::vector<std::string>{"https://a.example/rss"});
    const auto missing = read_feeds_file(dir / "none.yaml");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("none.yaml"), std::string::npos);
    EXPECT_FALSE(read_sources_file(dir / "none.yaml"));

    // Saved by Windows editors: UTF-16 with its mark (each Latin-1 character one unit, its
    // low byte first) and UTF-8 with its mark.
    std::string utf16 = "\xFF\xFE";
    // Each character here is below U+0100, so one byte followed by a zero byte is one
    // little-endian UTF-16 unit.
    for (const char c : std::string("feeds: [https://a.example/\xFC]\n")) {
        utf16 += std::string{c, '\0'};
    }
    EXPECT_EQ(read_feeds_file(dir.write("utf16.yaml", utf16)).value().feeds,
              std::vector<std::string>{"https://a.example/\xC3\xBC"});
    const std::string mark(text::UTF8_BYTE_ORDER_MARK);
    EXPECT_EQ(read_feeds_file(dir.write("marked.yaml", mark + "feeds: [x]\n")).value().feeds,
              std::vector<std::string>{"x"});
    const auto sources = read_sources_file(dir.write("sources.yaml", mark + "meta: {a.example: {country: DE}}\n"));
    ASSERT_TRUE(sources) << sources.error().message;
    EXPECT_EQ(sources->meta.at("a.example").country, "DE");
}

} // namespace
} // namespace vorna::store
