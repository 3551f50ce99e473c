/*
 * Tests the store's artifact functions against a temporary database. They cover adding rule or
 * query artifacts to a stored item, listing an item's artifacts, formatting one export line, and
 * exporting one kind to a newline-delimited JSON file. The fixture writes items straight into the
 * items table, so each test controls the title, the junk flag and the age of every item. It reads
 * published_at back so expected export lines are built from the exact stored text. Every artifact
 * must be added with add_artifact before list or export can see it.
 */
#include "store/artifacts.h"

#include <fstream>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "platform/time.h"
#include "support/temp_store.h"

namespace vorna::store {
namespace {

// Fixture with a fresh temporary store for each test. Its helpers write to and read from the items
// table directly with SQL.
class ArtifactsTest : public ::testing::Test {
protected:
    // Inserts one item with a fixed source and feed URL. A missing title is bound as SQL NULL
    // rather than an empty string, so exports of title-less items can be checked. days_ago may be
    // fractional and is measured back from the current clock.
    void add_item(const std::string& url, const std::optional<std::string>& title, double days_ago,
                  bool is_junk = false)
    {
        SQLite::Statement insert(store.connection().db(),
                                 "INSERT INTO items(source, source_url, item_url, title, published_at, is_junk) "
                                 "VALUES ('Src','f',?1,?2,?3,?4)");
        insert.bind(1, url);
        if (title) {
            insert.bind(2, *title);
        } else {
            insert.bind(2);
        }
        // The day count passes through a double-based day duration: 1.5 days gives 129600 seconds
        // before now. The instant is floored to whole seconds before formatting, so the stored
        // text carries no fraction.
        const auto when = now_utc() - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::duration<double, std::ratio<86400>>(days_ago));
        insert.bind(3, format_rfc3339(std::chrono::floor<std::chrono::seconds>(when)));
        insert.bind(4, is_junk ? 1 : 0);
        insert.exec();
    }

    // Returns the publication text exactly as stored, so expected export lines match what the
    // export reads.
    std::string published(const std::string& url)
    {
        return store.text("SELECT published_at FROM items WHERE item_url='" + url + "'");
    }

    testing::TempStore store;
};

// When a file path is given, the file's text is stored and the content argument is ignored. Adding
// an identical artifact again keeps one row. Content passed directly is stored verbatim, including
// its outer spaces.
TEST_F(ArtifactsTest, AddArtifactContentRules)
{
    add_item("https://a.example/1", "One", 1);
    auto& c = store.connection();
    const auto rule_file = store.dir().write("rule.yml", "title: from file\n");
    const auto blank_file = store.dir().write("blank.yml", "  \n\t ");
    const auto bad_file = store.dir().write("bad.bin", "\xff\xfe rule");

    ASSERT_TRUE(add_artifact(c, "https://a.example/1", "sigma", "", rule_file.string(), std::string("ignored")));
    EXPECT_EQ(store.text("SELECT name || '|' || content FROM artifacts"), "sigma|title: from file\n");
    ASSERT_TRUE(add_artifact(c, "https://a.example/1", "sigma", "", rule_file.string(), std::nullopt));
    EXPECT_EQ(store.scalar("SELECT count(*) FROM artifacts"), 1) << "an identical artifact is stored once";
    ASSERT_TRUE(add_artifact(c, "https://a.example/1", "kql", "query", std::nullopt, std::string(" T | take 1 ")));
    EXPECT_EQ(store.text("SELECT content FROM artifacts WHERE kind='kql'"), " T | take 1 ");

    // Each failing case gives the expected start of the error message. When context is set, the
    // message must equal "reading file " plus the path, and the single cause must contain the
    // context text.
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> file;
        std::optional<std::string> content;
        const char* message;
        const char* context; // nullptr: no cause expected
    };
    const std::string missing_file = (store.dir() / "missing.yml").string();
    // A blank file counts as empty content, the same as giving neither a file nor content. A
    // missing file and a file with invalid UTF-8 both fail while reading, with the system or
    // decoder text kept as the cause.
    const Case cases[] = {
        {"no item", "https://a.example/none", std::nullopt, std::string("x"), "Query returned no rows", nullptr},
        {"neither file nor content", "https://a.example/1", std::nullopt, std::nullopt,
         "artifact content is empty; provide --file or --content", nullptr},
        {"a blank file", "https://a.example/1", blank_file.string(), std::nullopt,
         "artifact content is empty; provide --file or --content", nullptr},
        {"a missing file", "https://a.example/1", missing_file, std::nullopt, "reading file ", "No such file"},
        {"a file that is not UTF-8", "https://a.example/1", bad_file.string(), std::nullopt, "reading file ",
         "valid UTF-8"},
    };
    for (const auto& c_ : cases) {
        SCOPED_TRACE(c_.name);
        const auto failed = add_artifact(c, c_.url, "yara", "n", c_.file, c_.content);
        ASSERT_FALSE(failed);
        // rfind with start position 0 returns 0 only when the message begins with the expected
        // text, so this is a prefix check.
        EXPECT_EQ(failed.error().message.rfind(c_.message, 0), 0u) << failed.error().message;
        if (c_.context != nullptr) {
            EXPECT_EQ(failed.error().message, "reading file " + *c_.file);
            ASSERT_EQ(failed.error().causes.size(), 1u);
            EXPECT_NE(failed.error().causes[0].find(c_.context), std::string::npos) << failed.error().causes[0];
        }
    }
    // Still two rows, the sigma and the kql artifact: none of the failing calls added anything.
    EXPECT_EQ(store.scalar("SELECT count(*) FROM artifacts"), 2);
}

// The listing is sorted by kind, then by name, and an artifact with an empty name is shown under
// its kind. The count labelled bytes is the character count: the sigma text is 12 bytes of UTF-8
// but 10 characters, and "rule a {}" is 9.
TEST_F(ArtifactsTest, ListCountsCharacters)
{
    add_item("https://a.example/1", "One", 1);
    auto& c = store.connection();
    ASSERT_TRUE(add_artifact(c, "https://a.example/1", "yara", "zeta", std::nullopt, std::string("rule a {}")));
    ASSERT_TRUE(
        add_artifact(c, "https://a.example/1", "sigma", "", std::nullopt, std::string("caf\xC3\xA9 r\xC3\xA8gle")));
    ASSERT_TRUE(add_artifact(c, "https://a.example/1", "yara", "alpha", std::nullopt, std::string("rule b {}")));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(list_item_artifacts(c, "https://a.example/1"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Artifacts for https://a.example/1\n"
                                                        " - sigma: sigma (10 bytes)\n"
                                                        " - yara: alpha (9 bytes)\n"
                                                        " - yara: zeta (9 bytes)\n");
    ::testing::internal::CaptureStdout();
    // A URL with no stored item still succeeds and prints only the header line.
    ASSERT_TRUE(list_item_artifacts(c, "https://a.example/none"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Artifacts for https://a.example/none\n");
}

TEST(ArtifactExportLine, SortedCompactMembers)
{
    struct Case {
        const char* name;
        std::string content;
        std::string title;
        const char* expected;
    };
    const Case cases[] = {
        {"plain", "rule", "T",
         R"({"content":"rule","item_url":"u","kind":"yara","name":"n","published_at":"p","source":"s","title":"T"})"},
        {"escapes", "a \"q\"\\\n\t\x01", "",
         R"({"content":"a \"q\"\\\n\t\u0001","item_url":"u","kind":"yara","name":"n","published_at":"p","source":"s","title":""})"},
        {"UTF-8 as is", "r\xC3\xA8gle", "caf\xC3\xA9",
         "{\"content\":\"r\xC3\xA8gle\",\"item_url\":\"u\",\"kind\":\"yara\",\"name\":\"n\",\"published_at\":\"p\","
         "\"source\":\"s\",\"title\":\"caf\xC3\xA9\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(artifact_export_line(c.content, "u", "yara", "n", "p", "s", c.title), c.expected);
    }
}

// Four items are published 1, 3, 20 and 2 days ago; the last one is junk. Each gets one yara
// artifact. The newest also gets a sigma artifact, which the yara export must leave out.
TEST_F(ArtifactsTest, ExportWindowJunkOrderAndLimit)
{
    add_item("https://a.example/new", std::nullopt, 1);
    add_item("https://a.example/mid", "Mid", 3);
    add_item("https://a.example/old", "Old", 20);
    add_item("https://a.example/junk", "Junk", 2, true);
    auto& c = store.connection();
    for (const char* url :
         {"https://a.example/new", "https://a.example/mid", "https://a.example/old", "https://a.example/junk"}) {
        ASSERT_TRUE(add_artifact(c, url, "yara", "r", std::nullopt, std::string("rule ") + url));
    }
    ASSERT_TRUE(add_artifact(c, "https://a.example/new", "sigma", "s", std::nullopt, std::string("sigma rule")));

    // Builds the line the export should write for an item's yara artifact. The newest item's NULL
    // title is expected as an empty string.
    const auto line = [&](const std::string& url, const std::string& title) {
        return artifact_export_line("rule " + url, url, "yara", "r", published(url), "Src", title) + "\n";
    };
    struct Case {
        std::int64_t days;
        bool include_junk;
        std::int64_t limit;
        std::string expected;
    };
    // Days 0 applies no window: all non-junk items, newest first. Days 7 with junk includes the
    // 2-day junk item and drops the 20-day item. Days -3 with limit 1 still yields the newest
    // item, so a negative count does not exclude it. Limit 0 writes an empty file.
    const Case cases[] = {
        {0, false, 100,
         line("https://a.example/new", "") + line("https://a.example/mid", "Mid") +
             line("https://a.example/old", "Old")},
        {7, true, 100,
         line("https://a.example/new", "") + line("https://a.example/junk", "Junk") +
             line("https://a.example/mid", "Mid")},
        {-3, false, 1, line("https://a.example/new", "")},
        {0, true, 0, ""},
    };
    for (const auto& c_ : cases) {
        SCOPED_TRACE(std::to_string(c_.days) + "/" + std::to_string(c_.limit));
        const auto out = store.dir() / "artifacts.ndjson";
        // Pre-filling the file shows that every export replaces the file rather than appending to
        // it.
        store.dir().write("artifacts.ndjson", "old content that must go");
        ASSERT_TRUE(export_artifacts(c, "yara", out.string(), c_.days, c_.include_junk, c_.limit));
        EXPECT_EQ(testing::read_file(out), c_.expected);
    }
}

TEST_F(ArtifactsTest, ExportFailures)
{
    add_item("https://a.example/1", "One", 1);
    auto& c = store.connection();
    const auto folder = store.dir() / "no-such-folder";
    // Writing into a folder that does not exist fails with the system's message, and the export
    // does not create the folder.
    const auto failed = export_artifacts(c, "yara", (folder / "a.ndjson").string(), 0, true, 10);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "cannot write " + (folder / "a.ndjson").string() + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(folder));

    // A row that cannot be read stops the export; nothing of it is kept, and the file of an
    // earlier export stays as it was.
    ASSERT_TRUE(c.exec("INSERT INTO artifacts(item_id, kind, name, content) VALUES (1,'yara','a','first')"));
    ASSERT_TRUE(c.exec("UPDATE items SET published_at=datetime('now','-2 days') WHERE id=1"));
    ASSERT_TRUE(c.exec("INSERT INTO items(source, source_url, item_url, published_at) "
                       "VALUES ('Src','f','https://a.example/2', datetime('now','-5 days'))"));
    // The NULL name makes this row unreadable. Item 1 is now newer than item 2, so its good line
    // is reached first and would be left behind if partial output were kept.
    ASSERT_TRUE(c.exec("INSERT INTO artifacts(item_id, kind, name, content) VALUES (2,'yara',NULL,'second')"));
    const auto out = store.dir() / "partial.ndjson";
    const auto earlier = store.dir() / "earlier.ndjson";
    {
        std::ofstream(earlier) << "{\"earlier\":true}\n";
    }
    // Exports once to a new path and once over an existing file: the first must leave no file, the
    // second the old content.
    for (const auto& path : {out, earlier}) {
        const auto partial = export_artifacts(c, "yara", path.string(), 0, true, 10);
        ASSERT_FALSE(partial);
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(testing::read_file(earlier), "{\"earlier\":true}\n");
}

} // namespace
} // namespace vorna::store
