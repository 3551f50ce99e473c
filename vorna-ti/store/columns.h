#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace SQLite {
class Statement;
} // namespace SQLite

/// Typed reads of result columns: a column that holds another kind of value than the one
/// asked for is an error rather than a silent conversion.
namespace vorna::store {

/// "Invalid column type {kind} at index: {index}, name: {name}" for column `index` of the
/// current row, the kind being "Integer", "Real", "Text", "Blob" or "Null".
std::string column_type_error(const SQLite::Statement& row, int index);

/// The text of column `index`. NULL, a number or a blob throws `SQLite::Exception` with the
/// message of `column_type_error`; call it inside `guarded`.
std::string text_column(const SQLite::Statement& row, int index);

/// The text of column `index`, nothing for NULL; a number or a blob throws as `text_column`.
std::optional<std::string> optional_text_column(const SQLite::Statement& row, int index);

} // namespace vorna::store
