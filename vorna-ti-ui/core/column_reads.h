#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"

namespace SQLite {
class Statement;
}

/// Typed reads of result columns for the viewer's own queries: a column of another kind is
/// an error ("Invalid column type {kind} at index: {i}, name: {name}") rather than a silent
/// conversion.
namespace vorna::ui::columns {

/// A text column (not NULL); invalid UTF-8 becomes U+FFFD, since the viewer draws it.
Result<std::string> text(const SQLite::Statement& row, int index);

/// A text column or NULL.
Result<std::optional<std::string>> optional_text(const SQLite::Statement& row, int index);

/// An integer column (not NULL).
Result<std::int64_t> integer(const SQLite::Statement& row, int index);

/// A number column (integer or real) or NULL.
Result<std::optional<double>> optional_real(const SQLite::Statement& row, int index);

} // namespace vorna::ui::columns
