#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A console table with box borders: every column as wide as its widest line by display
/// width, one blank on each side of a cell, text left-aligned, nothing wrapped or cut; a
/// line feed inside a cell makes its row as many lines high.
namespace vorna::table {

/// The 19 border characters of a table, in this order: left edge, right edge, top edge,
/// bottom edge, header line left end, header line, header line crossing, header line right
/// end, column line, row line, row line crossing, row line left end, row line right end,
/// top crossing, bottom crossing, top-left, top-right, bottom-left and bottom-right corner.
class TableStyle {
public:
    static constexpr std::size_t PART_COUNT = 19;

    /// The style of a text of exactly 19 characters (UTF-8); nothing for any other text.
    static std::optional<TableStyle> parse(std::string_view characters);

    [[nodiscard]] const std::string& left_edge() const { return m_parts[0]; }
    [[nodiscard]] const std::string& right_edge() const { return m_parts[1]; }
    [[nodiscard]] const std::string& top_edge() const { return m_parts[2]; }
    [[nodiscard]] const std::string& bottom_edge() const { return m_parts[3]; }
    [[nodiscard]] const std::string& header_left() const { return m_parts[4]; }
    [[nodiscard]] const std::string& header_line() const { return m_parts[5]; }
    [[nodiscard]] const std::string& header_crossing() const { return m_parts[6]; }
    [[nodiscard]] const std::string& header_right() const { return m_parts[7]; }
    [[nodiscard]] const std::string& column_line() const { return m_parts[8]; }
    [[nodiscard]] const std::string& row_line() const { return m_parts[9]; }
    [[nodiscard]] const std::string& row_crossing() const { return m_parts[10]; }
    [[nodiscard]] const std::string& row_left() const { return m_parts[11]; }
    [[nodiscard]] const std::string& row_right() const { return m_parts[12]; }
    [[nodiscard]] const std::string& top_crossing() const { return m_parts[13]; }
    [[nodiscard]] const std::string& bottom_crossing() const { return m_parts[14]; }
    [[nodiscard]] const std::string& top_left() const { return m_parts[15]; }
    [[nodiscard]] const std::string& top_right() const { return m_parts[16]; }
    [[nodiscard]] const std::string& bottom_left() const { return m_parts[17]; }
    [[nodiscard]] const std::string& bottom_right() const { return m_parts[18]; }

private:
    std::array<std::string, PART_COUNT> m_parts;
};

/// The number of terminal columns a UTF-8 text takes: wide (East Asian) characters count
/// two, combining marks and other non-printing characters none, a byte that starts no
/// valid sequence one. Independent of the process's locale.
[[nodiscard]] std::size_t display_width(std::string_view text);

/// Renders the header row and the rows as lines, each ended by a line feed except the
/// last. A row with fewer cells than the widest row gets empty cells. The line under the
/// header is drawn only when a row follows it; a table without columns renders as nothing.
[[nodiscard]] std::string render(const TableStyle& style, const std::vector<std::string>& header,
                                 const std::vector<std::vector<std::string>>& rows);

} // namespace vorna::table
