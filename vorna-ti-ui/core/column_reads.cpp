#include "core/column_reads.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/unicode_text.h"
#include "store/columns.h"

namespace vorna::ui::columns {

tl::expected<std::string, std::string> text(const SQLite::Statement& row, int index)
{
    const auto column = row.getColumn(index);
    if (!column.isText()) {
        return tl::unexpected(store::column_type_error(row, index));
    }
    return vorna::text::make_valid_utf8(column.getString());
}

tl::expected<std::optional<std::string>, std::string> optional_text(const SQLite::Statement& row, int index)
{
    if (row.getColumn(index).isNull()) {
        return std::optional<std::string>();
    }
    auto value = text(row, index);
    if (!value) {
        return tl::unexpected(value.error());
    }
    return std::optional<std::string>(std::move(*value));
}

tl::expected<std::int64_t, std::string> integer(const SQLite::Statement& row, int index)
{
    const auto column = row.getColumn(index);
    if (!column.isInteger()) {
        return tl::unexpected(store::column_type_error(row, index));
    }
    return column.getInt64();
}

tl::expected<std::optional<double>, std::string> optional_real(const SQLite::Statement& row, int index)
{
    const auto column = row.getColumn(index);
    if (column.isNull()) {
        return std::optional<double>();
    }
    if (!column.isInteger() && !column.isFloat()) {
        return tl::unexpected(store::column_type_error(row, index));
    }
    return std::optional<double>(column.getDouble());
}

} // namespace vorna::ui::columns
