#pragma once

#include <optional>
#include <string>

namespace SQLite {
class Statement;
} // namespace SQLite

/// Column reads of the list and export statements: a column read as text must hold text (or
/// NULL where allowed); any other value fails the read with the store's error.
namespace vorna::exchange {

/// The text of column `index`, nothing for NULL. Throws SQLite::Exception for a number or a
/// blob; call it inside `store::guarded`.
std::optional<std::string> optional_text_column(SQLite::Statement& statement, int index);

/// The text of column `index`. Throws SQLite::Exception for NULL, a number or a blob.
std::string text_column(SQLite::Statement& statement, int index);

} // namespace vorna::exchange
