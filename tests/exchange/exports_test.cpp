/*
 * Runs the exchange CSV writers directly on a temporary store: the recent items and indicators
 * files, the day-window files and the window path builders. Rows are inserted through the shared
 * test helpers. Each export runs with stdout captured, and the file it wrote is read back and
 * compared. The cases cover quoting, filtering by age, junk and indicator kind, row limits,
 * replacing an existing file, and failures that print nothing and leave no new file. They also
 * cover the apostrophe put before cells that begin like a formula.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "exchange/auto_export.h"
#include "exchange/recent_exports.h"
#include "export_rows.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"

namespace vorna::exchange {
namespace {

using testing::ExportItem;
using testing::hours_ago;
using testing::read_file;

// The window items layout adds first_seen_at and drops summary, compared with the plain items
// layout.
constexpr const char* ITEMS_HEADER = "published_at,source,title,author,country,confidence,item_url,summary\n";
constexpr const char* IOCS_HEADER = "type,value,source,title,published_at,country,confidence\n";
constexpr const char* WINDOW_ITEMS_HEADER = "published_at,first_seen_at,source,title,author,country,confidence,item_url\n";

// Each test gets its own store and folder. add and add_ioc write rows through the shared helpers
// on that store's connection.
class ExportsTest : public ::testing::Test {
protected:
    std::int64_t add(const ExportItem& item) { return testing::insert_export_item(m_store.connection(), item); }
    void add_ioc(std::int64_t item, const std::string& type, const std::string& value)
    {
        testing::insert_export_ioc(m_store.connection(), item, type, value);
    }
    std::string path(const std::string& name) const { return (m_files.path() / name).string(); }

    /// Runs an export with standard output captured; gives the output.
    template <typename F>
    std::string captured(F&& run)
    {
        ::testing::internal::CaptureStdout();
        // The callable returns a status. Output is collected before the check, so a failed export
        // still ends the capture.
        auto status = run();
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(status) << (status ? "" : status.error().message);
        return out;
    }

    testing::TempStore m_store;
    testing::TempDir m_files;
};

TEST_F(ExportsTest, ItemsFileQuotesOnlyWhatNeedsIt)
{
    // The title holds quotes, a comma and a newline. Its cell is quoted once, with inner quotes
    // doubled and the newline kept.
    add({.url = "https://news.example/a",
         .title = "Say \"hi\", world\nagain",
         .published_at = "2099-01-02T00:00:00+00:00",
         .source = "Новости",
         .author = "Ann",
         .country = "NZ",
         .confidence = "High",
         .summary = "short"});
    add({.url = "https://news.example/b", .published_at = "2099-01-01T00:00:00+00:00"});
    // Fifteen days old, so it is left out by age; the junk item is left out as junk.
    add({.url = "https://news.example/old", .published_at = hours_ago(15 * 24)});
    add({.url = "https://news.example/junk", .published_at = hours_ago(1), .junk = true});

    // Limit 1000 with junk excluded. Rows come newest published first.
    const auto out = captured([&] { return export_recent_items_csv(m_store.connection(), path("out.csv"), 1000, false); });
    EXPECT_EQ(out, "[+] Exported to " + path("out.csv") + "\n");
    EXPECT_EQ(read_file(path("out.csv")),
              std::string(ITEMS_HEADER) +
                  "2099-01-02T00:00:00+00:00,Новости,\"Say \"\"hi\"\", world\nagain\",Ann,NZ,High,https://news.example/a,short\n"
                  "2099-01-01T00:00:00+00:00,Example News,,,,,https://news.example/b,\n");

    // Limit 1 keeps only the newest row even with junk included, because the 2099 date sorts ahead
    // of the junk item's.
    captured([&] { return export_recent_items_csv(m_store.connection(), path("out.csv"), 1, true); });
    EXPECT_EQ(read_file(path("out.csv")),
              std::string(ITEMS_HEADER) +
                  "2099-01-02T00:00:00+00:00,Новости,\"Say \"\"hi\"\", world\nagain\",Ann,NZ,High,https://news.example/a,short\n");
}

TEST_F(ExportsTest, IndicatorsFileKeepsIpAndHashesOfRecentItems)
{
    // The fresh item gets one indicator of each of eight kinds. Only ip, md5, sha1 and sha256
    // reach the file.
    const auto fresh = add({.url = "https://news.example/fresh", .title = "Fresh, new", .published_at = hours_ago(1),
                            .country = "DE", .confidence = "Low"});
    for (const auto& [type, value] : std::vector<std::pair<std::string, std::string>>{
             {"ip", "203.0.113.9"}, {"domain", "evil.example"}, {"url", "http://evil.example/x"},
             {"md5", std::string(32, 'a')}, {"email", "a@evil.example"}, {"cve", "CVE-2024-1234"},
             {"sha1", std::string(40, 'b')}, {"sha256", std::string(64, 'c')}}) {
        add_ioc(fresh, type, value);
    }
    // Published twenty days ago but first seen an hour ago. It is still left out, so age here goes
    // by published_at.
    const auto old = add({.url = "https://news.example/old", .published_at = hours_ago(20 * 24), .first_seen_at = hours_ago(1)});
    add_ioc(old, "ip", "198.51.100.1");
    const auto junk = add({.url = "https://news.example/junk", .published_at = hours_ago(2), .junk = true});
    add_ioc(junk, "ip", "198.51.100.2");

    const auto out = captured([&] { return export_recent_iocs_csv(m_store.connection(), path("iocs.csv"), 5000, false); });
    EXPECT_EQ(out, "[+] Exported IOCs to " + path("iocs.csv") + "\n");
    // The stored published_at is read back so the expected row holds exactly the text that
    // hours_ago produced.
    const std::string published = m_store.text("SELECT published_at FROM items WHERE id = " + std::to_string(fresh));
    const std::string tail = ",Example News,\"Fresh, new\"," + published + ",DE,Low\n";
    // Kinds other than ip and hashes, old items and junk items are left out; the order within
    // one item is the store's.
    const std::string text = read_file(path("iocs.csv"));
    EXPECT_EQ(text.rfind(IOCS_HEADER, 0), 0U);
    // The header plus four indicator rows gives five newlines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    for (const auto& value : {std::string("ip,203.0.113.9"), "md5," + std::string(32, 'a'), "sha1," + std::string(40, 'b'),
                              "sha256," + std::string(64, 'c')}) {
        EXPECT_NE(text.find("\n" + value + tail), std::string::npos) << value;
    }

    // The limit counts file rows, so it can end in the middle of an item's indicators.
    captured([&] { return export_recent_iocs_csv(m_store.connection(), path("iocs.csv"), 2, true); });
    const std::string limited = read_file(path("iocs.csv"));
    EXPECT_EQ(std::count(limited.begin(), limited.end(), '\n'), 3);
    EXPECT_EQ(limited.find("198.51.100"), std::string::npos);

    // With junk included the junk item's indicator follows the newer item's.
    captured([&] { return export_recent_iocs_csv(m_store.connection(), path("iocs.csv"), 5000, true); });
    const std::string with_junk = read_file(path("iocs.csv"));
    // Six newlines: the header, the four fresh rows, then the junk row, which is an hour older.
    EXPECT_EQ(std::count(with_junk.begin(), with_junk.end(), '\n'), 6);
    EXPECT_NE(with_junk.find("\nip,198.51.100.2,"), std::string::npos);
    EXPECT_EQ(with_junk.find("198.51.100.1"), std::string::npos);
}

TEST_F(ExportsTest, EmptyWindowGivesTheHeaderAndReplacesAnOldFile)
{
    std::filesystem::path target = path("out.csv");
    // The old text is longer than either header, so a write that did not truncate would leave its
    // tail behind.
    m_files.write("out.csv", "old content that is longer than the header\nand a second line\n");
    captured([&] { return export_recent_items_csv(m_store.connection(), target.string(), 1000, false); });
    EXPECT_EQ(read_file(target), ITEMS_HEADER);
    captured([&] { return export_recent_iocs_csv(m_store.connection(), target.string(), 5000, false); });
    EXPECT_EQ(read_file(target), IOCS_HEADER);
}

TEST_F(ExportsTest, FailuresPrintNoSuccessLine)
{
    const auto item = add({.url = "u", .title = "t", .published_at = hours_ago(1)});
    add_ioc(item, "ip", "203.0.113.9");
    std::filesystem::create_directory(m_files.path() / "a-folder");

    // Each case pairs a target with the message fragment the error must contain. setup_sql, when
    // set, runs before that export.
    struct Case {
        const char* label;
        std::string out_path;
        const char* setup_sql;
        const char* message;
    };
    const Case cases[] = {
        {"missing folder", path("no/such/out.csv"), nullptr, "No such file or directory"},
        {"a folder of that name", path("a-folder"), nullptr, "Is a directory"},
        {"a missing table", path("never.csv"), "DROP TABLE iocs", "no such table: iocs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.setup_sql != nullptr) {
            // Dropping iocs makes the export query fail before any file is opened.
            ASSERT_TRUE(m_store.connection().exec(c.setup_sql));
        }
        ::testing::internal::CaptureStdout();
        auto exported = export_recent_iocs_csv(m_store.connection(), c.out_path, 5000, false);
        // Nothing is printed on failure, not even a partial success line.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        ASSERT_FALSE(exported);
        EXPECT_NE(exported.error().message.find(c.message), std::string::npos) << exported.error().message;
    }
    // A query that cannot be prepared touches no file.
    EXPECT_FALSE(std::filesystem::exists(path("never.csv")));
    // The missing-folder case made no parent folder.
    EXPECT_FALSE(std::filesystem::exists(m_files.path() / "no"));
}

TEST_F(ExportsTest, UnreadableRowKeepsNothingOfTheExport)
{
    add({.url = "https://news.example/good", .title = "good", .published_at = "2099-01-02T00:00:00+00:00"});
    const auto bad = add({.url = "https://news.example/bad", .published_at = "2099-01-01T00:00:00+00:00"});
    // A blob author makes reading this row fail after the good row was already read. The export
    // must still fail as a whole.
    ASSERT_TRUE(m_store.connection().exec("UPDATE items SET author = x'07' WHERE id = " + std::to_string(bad)));
    // The file of an earlier export stays whole; a new one is not made.
    m_files.write("earlier.csv", "earlier\n");
    // For a new target no file is left behind. For an existing target its old content survives.
    for (const char* name : {"out.csv", "earlier.csv"}) {
        SCOPED_TRACE(name);
        ::testing::internal::CaptureStdout();
        auto exported = export_recent_items_csv(m_store.connection(), path(name), 1000, false);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        ASSERT_FALSE(exported);
        EXPECT_NE(exported.error().message.find("Invalid column type Blob at index: 3, name: author"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(path("out.csv")));
    EXPECT_EQ(read_file(path("earlier.csv")), "earlier\n");
}

TEST_F(ExportsTest, OutsideTextIsWrittenInertForSpreadsheets)
{
    // The text fields start with -, =, +, @ or a tab, and each such cell gets an apostrophe. The
    // dates, confidence and the md5 type start otherwise and stay as they are.
    const auto item = add({.url = "-http://news.example/a",
                           .title = "=HYPERLINK(\"http://evil.example/\",\"click\")",
                           .published_at = "2099-01-02T00:00:00+00:00",
                           .first_seen_at = "2099-01-01T00:00:00+00:00",
                           .source = "+Source",
                           .author = "@author",
                           .country = "\tNZ",
                           .confidence = "High",
                           .summary = "-summary"});
    add_ioc(item, "md5", "=1+2");
    // Quoted because of its commas and quotes. The apostrophe goes before the = inside the quotes.
    const std::string title = "\"'=HYPERLINK(\"\"http://evil.example/\"\",\"\"click\"\")\"";

    struct Case {
        const char* label;
        std::function<Status(const std::string&)> run;
        std::string record;
    };
    auto& connection = m_store.connection();
    // The same row is run through all four writers. WINDOW_ROW_CAP is passed as the row limit of
    // the window writers.
    const Case cases[] = {
        {"export", [&](const std::string& out) { return export_recent_items_csv(connection, out, 1000, false); },
         "2099-01-02T00:00:00+00:00,'+Source," + title + ",'@author,'\tNZ,High,'-http://news.example/a,'-summary\n"},
        {"export-iocs", [&](const std::string& out) { return export_recent_iocs_csv(connection, out, 5000, false); },
         "md5,'=1+2,'+Source," + title + ",2099-01-02T00:00:00+00:00,'\tNZ,High\n"},
        {"window items",
         [&](const std::string& out) { return export_window_items_csv(connection, out, WINDOW_ROW_CAP, false, 14); },
         "2099-01-02T00:00:00+00:00,2099-01-01T00:00:00+00:00,'+Source," + title +
             ",'@author,'\tNZ,High,'-http://news.example/a\n"},
        {"window indicators",
         [&](const std::string& out) { return export_window_iocs_csv(connection, out, WINDOW_ROW_CAP, false, 14); },
         "md5,'=1+2,'+Source," + title + ",2099-01-02T00:00:00+00:00,'\tNZ,High\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        captured([&] { return c.run(path("out.csv")); });
        const std::string text = read_file(path("out.csv"));
        // Compares everything after the header line.
        EXPECT_EQ(text.substr(text.find('\n') + 1), c.record);
    }
}

TEST(WindowPaths, JoinTheFolderAsWritten)
{
    struct Case {
        const char* out_dir;
        std::int64_t days;
        const char* items;
        const char* iocs;
    };
    // Paths join the folder and the file name with a slash as plain text. A trailing slash
    // therefore doubles, and an empty folder gives a leading slash.
    const Case cases[] = {
        {".", 14, "./articles_14d.csv", "./iocs_14d.csv"},
        {"exports/", 3, "exports//articles_3d.csv", "exports//iocs_3d.csv"},
        {"", 1, "/articles_1d.csv", "/iocs_1d.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out_dir);
        EXPECT_EQ(window_items_path(c.out_dir, c.days), c.items);
        EXPECT_EQ(window_iocs_path(c.out_dir, c.days), c.iocs);
    }
}

TEST_F(ExportsTest, WindowFilesFollowTheDayCount)
{
    // Included in a 3-day window through its future published date, even though it was first seen
    // in 2024.
    add({.url = "https://news.example/new", .title = "New", .published_at = "2099-01-01T00:00:00+00:00",
         .first_seen_at = "2024-05-01T10:00:00+00:00", .country = "FR"});
    const auto recent = add({.url = "https://news.example/recent", .published_at = hours_ago(24 * 2)});
    // Has no published_at and was first seen seven days ago. It is outside the 3-day window and
    // inside the 14-day one.
    const auto week = add({.url = "https://news.example/week", .first_seen_at = hours_ago(24 * 7)});
    const auto junk = add({.url = "https://news.example/junk", .published_at = hours_ago(1), .junk = true});
    add_ioc(recent, "sha256", std::string(64, 'e'));
    add_ioc(recent, "domain", "evil.example");
    add_ioc(week, "ip", "203.0.113.7");
    add_ioc(junk, "md5", std::string(32, 'f'));

    ASSERT_TRUE(export_window_items_csv(m_store.connection(), path("items.csv"), WINDOW_ROW_CAP, false, 3));
    const std::string items = read_file(path("items.csv"));
    EXPECT_EQ(items.substr(0, items.find('\n') + 1), WINDOW_ITEMS_HEADER);
    EXPECT_NE(items.find("\n2099-01-01T00:00:00+00:00,2024-05-01T10:00:00+00:00,Example News,New,,FR,,https://news.example/new\n"),
              std::string::npos);
    EXPECT_NE(items.find("https://news.example/recent"), std::string::npos);
    EXPECT_EQ(items.find("https://news.example/week"), std::string::npos);
    EXPECT_EQ(items.find("https://news.example/junk"), std::string::npos);

    ASSERT_TRUE(export_window_iocs_csv(m_store.connection(), path("iocs.csv"), WINDOW_ROW_CAP, false, 3));
    const std::string published = m_store.text("SELECT published_at FROM items WHERE id = " + std::to_string(recent));
    // Only the recent sha256 row appears: domains are never exported, the week item is out of
    // range and junk is excluded.
    EXPECT_EQ(read_file(path("iocs.csv")),
              std::string(IOCS_HEADER) + "sha256," + std::string(64, 'e') + ",Example News,," + published + ",,\n");

    // Fourteen days with junk included adds the week IP and the junk md5, but domains still never
    // appear.
    ASSERT_TRUE(export_window_iocs_csv(m_store.connection(), path("iocs.csv"), WINDOW_ROW_CAP, true, 14));
    const std::string wide = read_file(path("iocs.csv"));
    EXPECT_NE(wide.find("203.0.113.7"), std::string::npos);
    EXPECT_NE(wide.find(std::string(32, 'f')), std::string::npos);
    EXPECT_EQ(wide.find("evil.example"), std::string::npos);
}

} // namespace
} // namespace vorna::exchange
