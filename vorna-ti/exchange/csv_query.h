#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "store/connection.h"

/// The common shape of the CSV exports: one statement whose row cap is bound as ?1, written
/// to one file as its header and then one record per row, as each row is read.
namespace vorna::exchange {

/// Who wrote a column's text. Outside text (from feeds, pages, services, users) goes through
/// `csv::inert_text` so that a spreadsheet never runs it as a formula; what the program wrote
/// itself (its own times, labels and type words) is written as stored. A time the program
/// formats never starts with a formula character, so a time column that may also hold a
/// service's own text counts as outside at no cost to the real times.
enum class ColumnText {
    Outside,
    Program,
};

/// One column of an export statement: its header name and who wrote its text.
struct CsvColumn {
    std::string name;
    ColumnText text = ColumnText::Outside;
};

/// How the columns of an export statement are read.
struct CsvQuery {
    std::string sql;                ///< the statement; ?1 is the row cap
    std::vector<CsvColumn> columns; ///< one per column of the statement, in order; the header names them
    int required_columns = 0;       ///< the leading columns that must hold text; the rest may be NULL
};

/// Prepares the statement and binds `row_cap` (the store's error, before any file is made),
/// creates or replaces the file at `path` (its folder must exist; the system's error), writes
/// the header and the rows, and flushes. What was written before a failure stays.
Status write_query_csv(store::StoreConnection& connection, const CsvQuery& query, std::int64_t row_cap,
                       const std::filesystem::path& path);

} // namespace vorna::exchange
