/*
 * Reads one result column of a prepared statement as a checked type, returning the store's column
 * type error instead of converting a column of another kind. The optional readers test for NULL
 * first and otherwise fall through to the same type checks.
 */
#include "core/column_reads.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/unicode_text.h"
#include "store/columns.h"

namespace vorna::ui::columns {

Result<std::string> text(const SQLite::Statement& row, int index)
{
    const auto column = row.getColumn(index);
    if (!column.isText()) {
        return fail(store::column_type_error(row, index));
    }
    return vorna::text::make_valid_utf8(column.getString());
}

Result<std::optional<std::string>> optional_text(const SQLite::Statement& row, int index)
{
    // NULL is checked here before calling text, which would otherwise reject it as a non-text
    // column.
    if (row.getColumn(index).isNull()) {
        return std::optional<std::string>();
    }
    auto value = text(row, index);
    if (!value) {
        return fail(value.error());
    }
    return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> integer(const SQLite::Statement& row, int index)
{
    const auto column = row.getColumn(index);
    if (!column.isInteger()) {
        return fail(store::column_type_error(row, index));
    }
    return column.getInt64();
}

Result<std::optional<double>> optional_real(const SQLite::Statement& row, int index)
{
    const auto column = row.getColumn(index);
    if (column.isNull()) {
        return std::optional<double>();
    }
    // An integer column is accepted as well and widened to double, so a stored 3 reads as 3.0.
    if (!column.isInteger() && !column.isFloat()) {
        return fail(store::column_type_error(row, index));
    }
    return std::optional<double>(column.getDouble());
}

} // namespace vorna::ui::columns
