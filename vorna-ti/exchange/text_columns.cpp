/*
 * Reads one column of a stepped statement as text, and throws SQLite::Exception for any other
 * storage class with a message naming the type found, the index and the column name. The optional
 * variant returns no value for NULL instead of throwing.
 */
#include "exchange/text_columns.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

namespace vorna::exchange {

namespace {

const char* type_name(const SQLite::Column& column)
{
    if (column.isInteger()) {
        return "Integer";
    }
    if (column.isFloat()) {
        return "Real";
    }
    if (column.isBlob()) {
        return "Blob";
    }
    // Callers reach this only after ruling out text, so falling through here means the column is
    // NULL.
    return "Null";
}

[[noreturn]] void wrong_type(const SQLite::Column& column, int index)
{
    throw SQLite::Exception(
        fmt::format("Invalid column type {} at index {} ({}), expected Text", type_name(column), index, column.getName()));
}

} // namespace

std::optional<std::string> optional_text_column(SQLite::Statement& statement, int index)
{
    const SQLite::Column column = statement.getColumn(index);
    if (column.isNull()) {
        return std::nullopt;
    }
    if (!column.isText()) {
        wrong_type(column, index);
    }
    return column.getString();
}

std::string text_column(SQLite::Statement& statement, int index)
{
    const SQLite::Column column = statement.getColumn(index);
    if (!column.isText()) {
        wrong_type(column, index);
    }
    return column.getString();
}

} // namespace vorna::exchange
