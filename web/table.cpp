/*
 * Renders box-bordered console tables. Every cell is split at its line feeds, and each column is
 * as wide as the widest display width of any of its lines across the header and all rows. The
 * output is a top border, the header row, a separator line before each data row (header parts
 * before the first, row parts before the rest) and a bottom border, joined by line feeds. Display
 * width is counted with mbrtowc and wcwidth under a UTF-8 locale that is made once and switched in
 * on the calling thread only while measuring; without one, each character counts as one column.
 */
#include "web/table.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cwchar>

#include "platform/unicode_text.h"

namespace vorna::table {

namespace {

/// A UTF-8 character-type locale made once for the process. The width is measured under it
/// on the calling thread only, so the process's own locale is never touched.
locale_t utf8_locale()
{
    // The lambda runs once, and C++ makes that first run thread-safe. Each name is tried in turn
    // and the first one newlocale accepts wins. If none is accepted the result is null, and
    // display_width then counts characters. The made locale is never freed and lasts for the
    // process.
    static const locale_t LOCALE = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            if (locale_t made = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) {
                return made;
            }
        }
        return static_cast<locale_t>(nullptr);
    }();
    return LOCALE;
}

/// Switches the calling thread to a locale for the scope.
class ThreadLocale {
public:
    // uselocale returns the thread's previous locale, which the destructor puts back. The switch
    // therefore lasts only for the scope. Copying is deleted so the restore happens exactly once.
    explicit ThreadLocale(locale_t locale) : m_previous(::uselocale(locale)) {}
    ~ThreadLocale() { ::uselocale(m_previous); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t m_previous;
};

/// Width without a UTF-8 locale (none installed): one column per character.
std::size_t width_by_characters(std::string_view text) { return text::char_count(text); }

// mbrtowc reads the thread's LC_CTYPE, so it decodes UTF-8 only inside a ThreadLocale scope. For
// example, "a界" gives 1 for 'a' plus 2 for the wide character, which is 3.
std::size_t width_under_locale(std::string_view text)
{
    std::size_t width = 0;
    std::mbstate_t state{};
    std::size_t pos = 0;
    while (pos < text.size()) {
        wchar_t wide = 0;
        const std::size_t used = std::mbrtowc(&wide, text.data() + pos, text.size() - pos, &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            // A byte that starts no valid (or complete) sequence shows as one replacement mark.
            state = std::mbstate_t{};
            ++width;
            ++pos;
            continue;
        }
        const int columns = ::wcwidth(wide);
        // wcwidth returns -1 for a non-printing character and 0 for a combining mark; both add
        // nothing.
        width += columns > 0 ? static_cast<std::size_t>(columns) : 0;
        // A return of 0 means a null character was read, which still takes one byte; stepping by 1
        // keeps the loop moving.
        pos += used == 0 ? 1 : used;
    }
    return width;
}

/// The lines of a cell: split at every line feed.
std::vector<std::string_view> cell_lines(std::string_view cell)
{
    // A cell without a line feed gives one line, and an empty cell gives one empty line. "a\n"
    // gives "a" and an empty line, so a trailing line feed adds one line to the row's height.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = cell.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(cell.substr(start));
            return lines;
        }
        lines.push_back(cell.substr(start, end - start));
        start = end + 1;
    }
}

std::string repeat(const std::string& part, std::size_t count)
{
    std::string out;
    out.reserve(part.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += part;
    }
    return out;
}

/// A horizontal line: left end, then per column the line part over the column and its two
/// blanks, crossings between columns, right end.
std::string horizontal(const std::vector<std::size_t>& widths, const std::string& left, const std::string& line,
                       const std::string& crossing, const std::string& right)
{
    std::string out = left;
    for (std::size_t column = 0; column < widths.size(); ++column) {
        if (column > 0) {
            out += crossing;
        }
        // The +2 covers the blank on each side of a cell: a column 3 wide gets 5 copies of the
        // line part.
        out += repeat(line, widths[column] + 2);
    }
    out += right;
    return out;
}

using CellLines = std::vector<std::vector<std::string_view>>;

/// The text lines of one table row.
void append_row(std::string& out, const TableStyle& style, const std::vector<std::size_t>& widths, const CellLines& cells)
{
    // Height starts at 1, so a row with no cells still prints one line. Missing columns, and lines
    // below a cell's last line, print as empty text.
    std::size_t height = 1;
    for (const auto& lines : cells) {
        height = std::max(height, lines.size());
    }
    for (std::size_t line = 0; line < height; ++line) {
        out += '\n';
        out += style.left_edge();
        for (std::size_t column = 0; column < widths.size(); ++column) {
            if (column > 0) {
                out += style.column_line();
            }
            const std::string_view text =
                column < cells.size() && line < cells[column].size() ? cells[column][line] : std::string_view();
            out += ' ';
            out += text;
            // The width is never less than the text's width, because the widths were measured from
            // these same lines with this same function. Example: a width of 5 and the text "ab"
            // get 5 - 2 + 1 = 4 blanks, the last being the cell's right blank.
            out.append(widths[column] - display_width(text) + 1, ' ');
        }
        out += style.right_edge();
    }
}

} // namespace

std::optional<TableStyle> TableStyle::parse(std::string_view characters)
{
    // The text is checked as UTF-8 first, so the loop below cuts it only at character boundaries.
    if (!text::is_valid_utf8(characters)) {
        return std::nullopt;
    }
    TableStyle style;
    std::size_t pos = 0;
    for (std::size_t part = 0; part < PART_COUNT; ++part) {
        // A text of fewer than 19 characters fails here; a longer one leaves pos short of the end
        // and fails after the loop.
        if (pos >= characters.size()) {
            return std::nullopt;
        }
        const auto decoded = text::decode_at(characters, pos);
        style.m_parts[part] = std::string(characters.substr(pos, decoded.length));
        pos += decoded.length;
    }
    if (pos != characters.size()) {
        return std::nullopt;
    }
    return style;
}

std::size_t display_width(std::string_view text)
{
    const locale_t locale = utf8_locale();
    if (locale == static_cast<locale_t>(nullptr)) {
        return width_by_characters(text);
    }
    const ThreadLocale scope(locale);
    return width_under_locale(text);
}

std::string render(const TableStyle& style, const std::vector<std::string>& header,
                   const std::vector<std::vector<std::string>>& rows)
{
    // The column count is the longest of the header and the rows; append_row pads shorter rows
    // with empty cells.
    std::size_t column_count = header.size();
    for (const auto& row : rows) {
        column_count = std::max(column_count, row.size());
    }
    if (column_count == 0) {
        return {};
    }

    const auto split = [](const std::vector<std::string>& row) {
        CellLines cells;
        cells.reserve(row.size());
        for (const auto& cell : row) {
            cells.push_back(cell_lines(cell));
        }
        return cells;
    };
    const CellLines header_cells = split(header);
    std::vector<CellLines> row_cells;
    row_cells.reserve(rows.size());
    for (const auto& row : rows) {
        row_cells.push_back(split(row));
    }

    // Widths start at 0, so a column with only empty lines is still drawn with its two blanks.
    std::vector<std::size_t> widths(column_count, 0);
    const auto measure = [&widths](const CellLines& cells) {
        for (std::size_t column = 0; column < cells.size(); ++column) {
            for (const auto line : cells[column]) {
                widths[column] = std::max(widths[column], display_width(line));
            }
        }
    };
    measure(header_cells);
    for (const auto& cells : row_cells) {
        measure(cells);
    }

    std::string out = horizontal(widths, style.top_left(), style.top_edge(), style.top_crossing(), style.top_right());
    append_row(out, style, widths, header_cells);
    // With no rows, this loop draws no separator, and the bottom border follows the header
    // directly.
    for (std::size_t row = 0; row < row_cells.size(); ++row) {
        out += '\n';
        out += row == 0 ? horizontal(widths, style.header_left(), style.header_line(), style.header_crossing(),
                                     style.header_right())
                        : horizontal(widths, style.row_left(), style.row_line(), style.row_crossing(), style.row_right());
        append_row(out, style, widths, row_cells[row]);
    }
    // No line feed follows the bottom border, so the last line ends the string.
    out += '\n';
    out += horizontal(widths, style.bottom_left(), style.bottom_edge(), style.bottom_crossing(), style.bottom_right());
    return out;
}

} // namespace vorna::table
