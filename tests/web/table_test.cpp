#include "web/table.h"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

namespace vorna::table {
namespace {

constexpr std::string_view STYLE_TEXT = "││──╞═╪╡┆╌┼├┤┬┴┌┐└┘";

const TableStyle& style()
{
    static const TableStyle STYLE = *TableStyle::parse(STYLE_TEXT);
    return STYLE;
}

TEST(TableWidth, CountsTerminalColumns)
{
    struct Case {
        const char* label;
        std::string text;
        std::size_t width;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"ascii", "S.no", 4},
        {"cyrillic letters are narrow", "Новая кампания", 14},
        {"cjk ideographs are wide", "中文新闻", 8},
        {"fullwidth latin is wide", "\xEF\xBC\xA1\xEF\xBC\xA2", 4},
        {"mixed", "a中b", 4},
        {"combining accent takes no column", "e\xCC\x81", 1},
        {"zero width space", "a\xE2\x80\x8B" "b", 2},
        {"emoji is wide", "\xF0\x9F\x98\x80", 2},
        {"control character takes no column", "a\x1b" "b", 2},
        {"stray continuation byte counts one", "a\x80" "b", 3},
        {"cut sequence at the end counts per byte", "ab\xE4\xB8", 4},
        {"overlong form is invalid", "\xC0\xAF", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(display_width(c.text), c.width);
    }
}

TEST(TableWidth, LeavesTheProcessLocaleAlone)
{
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    EXPECT_EQ(display_width("中"), 2U);
    EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), before);
}

TEST(TableStyleText, NeedsExactlyNineteenCharacters)
{
    struct Case {
        const char* label;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"full style", std::string(STYLE_TEXT), true},
        {"ascii style", "||--+=+++-+++++++++", true},
        {"one short", "||--+=+++-++++++++", false},
        {"one over", "||--+=+++-++++++++++", false},
        {"empty", "", false},
        {"invalid bytes", std::string(18, '|') + "\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(TableStyle::parse(c.text).has_value(), c.valid);
    }
    const auto parsed = TableStyle::parse(STYLE_TEXT);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header_line(), "═");
    EXPECT_EQ(parsed->column_line(), "┆");
    EXPECT_EQ(parsed->row_line(), "╌");
    EXPECT_EQ(parsed->bottom_right(), "┘");
}

TEST(TableRender, PadsByDisplayWidthWithWideAndNarrowScripts)
{
    const std::string rendered = render(style(), {"No", "Name", "Publisher"},
                                        {{"1", "Новая кампания", "中文新闻"}, {"2", "Café", "ab"}});
    EXPECT_EQ(rendered, "┌────┬────────────────┬───────────┐\n"
                        "│ No ┆ Name           ┆ Publisher │\n"
                        "╞════╪════════════════╪═══════════╡\n"
                        "│ 1  ┆ Новая кампания ┆ 中文新闻  │\n"
                        "├╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌┤\n"
                        "│ 2  ┆ Café           ┆ ab        │\n"
                        "└────┴────────────────┴───────────┘");
}

TEST(TableRender, HeaderOnlyTableHasNoHeaderLine)
{
    EXPECT_EQ(render(style(), {"S.no", "URL"}, {}), "┌──────┬─────┐\n"
                                                    "│ S.no ┆ URL │\n"
                                                    "└──────┴─────┘");
}

TEST(TableRender, LineFeedMakesATallerRowAndEmptyCellsKeepTheirBlanks)
{
    EXPECT_EQ(render(style(), {"A", "B"}, {{"two\nlines", ""}, {"x"}}), "┌───────┬───┐\n"
                                                                       "│ A     ┆ B │\n"
                                                                       "╞═══════╪═══╡\n"
                                                                       "│ two   ┆   │\n"
                                                                       "│ lines ┆   │\n"
                                                                       "├╌╌╌╌╌╌╌┼╌╌╌┤\n"
                                                                       "│ x     ┆   │\n"
                                                                       "└───────┴───┘");
}

TEST(TableRender, NothingIsCutHoweverLong)
{
    const std::string long_url = "https://example.org/" + std::string(300, 'a');
    const std::string rendered = render(style(), {"URL"}, {{long_url}});
    EXPECT_NE(rendered.find("│ " + long_url + " │"), std::string::npos);
    EXPECT_EQ(render(style(), {}, {}), "");
}

} // namespace
} // namespace vorna::table
