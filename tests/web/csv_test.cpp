#include "web/csv.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vorna::csv {
namespace {

TEST(CsvField, QuotedOnlyWhenNeeded)
{
    struct Case {
        const char* field;
        const char* written;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"semi;colon and 'quote'", "semi;colon and 'quote'"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(format_field(c.field), c.written);
    }
    EXPECT_EQ(format_record({"a", "", "b,c"}), "a,,\"b,c\"\n");
}

TEST(CsvField, OutsideTextThatASpreadsheetWouldRunGetsAnApostrophe)
{
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {"=1+2", "'=1+2"},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"-", "'-"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1+2", "'\t=1+2"},
        {"\r=1+2", "\"'\r=1+2\""},
        // Quoting still follows: the apostrophe goes inside the quotes, inner quotes doubled.
        {"=HYPERLINK(\"http://evil.example/\",\"click\")",
         "\"'=HYPERLINK(\"\"http://evil.example/\"\",\"\"click\"\")\""},
        {"-cmd,x", "\"'-cmd,x\""},
        // Anything else stays as it was.
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"'quoted already", "'quoted already"},
        {"'=1+2", "'=1+2"},
        {" =1+2", " =1+2"},
        {"\n=1+2", "\"\n=1+2\""},
        {"a=b-c", "a=b-c"},
        {"＝1+2", "＝1+2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_field(inert_text(c.text)), c.written);
    }
    // Only what goes through `inert_text` changes: a number written as it is stays a number.
    EXPECT_EQ(format_record({"-5", inert_text("-5")}), "-5,'-5\n");
}

TEST(CsvWriter, WritesRecordsAndReportsMissingFolders)
{
    vorna::testing::TempDir dir;
    const auto path = dir / "out.csv";
    auto writer = Writer::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_record({"type", "value"}));
    ASSERT_TRUE(writer->write_record({"url", "http://x/a,b"}));
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(vorna::testing::read_file(path), "type,value\nurl,\"http://x/a,b\"\n");

    auto missing = Writer::create(dir / "no" / "such.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "cannot write " + (dir / "no" / "such.csv").string() + ": No such file or directory");

    // Until it is finished the file is not there; an unfinished one leaves no trace.
    {
        auto unfinished = Writer::create(dir / "later.csv");
        ASSERT_TRUE(unfinished);
        ASSERT_TRUE(unfinished->write_record({"a"}));
        EXPECT_FALSE(std::filesystem::exists(dir / "later.csv"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "later.csv"));
}

} // namespace
} // namespace vorna::csv
