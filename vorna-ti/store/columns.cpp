/*
 * Reads text columns of the current row, throwing SQLite::Exception when the column holds another
 * kind of value. The message names the kind it actually holds, the index and the column name.
 * optional_text_column lets NULL through as nothing.
 */
#include "store/columns.h"

#include <string_view>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

namespace vorna::store {

namespace {

std::string_view kind_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_BLOB:
        return "Blob";
    case SQLITE_NULL:
        return "Null";
    // SQLITE_TEXT has no case of its own, so it lands here along with any code not matched above.
    default:
        return "Text";
    }
}

[[noreturn]] void wrong_kind(const SQLite::Statement& row, int index)
{
    throw SQLite::Exception(column_type_error(row, index));
}

} // namespace

std::string column_type_error(const SQLite::Statement& row, int index)
{
    return fmt::format("Invalid column type {} at index: {}, name: {}", kind_name(row.getColumn(index).getType()),
                       index, row.getColumnName(index));
}

std::string text_column(const SQLite::Statement& row, int index)
{
    const SQLite::Column column = row.getColumn(index);
    if (!column.isText()) {
        wrong_kind(row, index);
    }
    return column.getString();
}

std::optional<std::string> optional_text_column(const SQLite::Statement& row, int index)
{
    const SQLite::Column column = row.getColumn(index);
    // NULL is tested before the text check, so here it gives nothing rather than throwing as
    // text_column does.
    if (column.isNull()) {
        return std::nullopt;
    }
    if (!column.isText()) {
        wrong_kind(row, index);
    }
    return column.getString();
}

} // namespace vorna::store
