/*
 * Runs one export statement and writes its rows to a CSV file. The statement is prepared and its
 * cap bound first. The file then gets a header from the column list and one record per row, and
 * outside text is made inert before it is written.
 */
#include "exchange/csv_query.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "store/columns.h"
#include "web/csv.h"

namespace vorna::exchange {

using store::optional_text_column;
using store::text_column;

Status write_query_csv(store::StoreConnection& connection, const CsvQuery& query, std::int64_t row_cap,
                       const std::filesystem::path& path)
{
    return store::guarded([&]() -> Status {
        // Preparing and binding come before the file is created, so a statement that fails leaves
        // no new file behind.
        SQLite::Statement statement(connection.db(), query.sql);
        statement.bind(1, row_cap);

        auto writer = csv::Writer::create(path);
        if (!writer) {
            return fail(writer.error());
        }
        std::vector<std::string> header;
        header.reserve(query.columns.size());
        for (const auto& column : query.columns) {
            header.push_back(column.name);
        }
        if (auto written = writer->write_record(header); !written) {
            return written;
        }
        // The record width comes from the statement, not from the column list, so each row still
        // fills every field if the list names fewer columns.
        const int columns = statement.getColumnCount();
        // One buffer serves every row: each step overwrites each of its slots.
        std::vector<std::string> fields(static_cast<std::size_t>(columns));
        while (statement.executeStep()) {
            for (int index = 0; index < columns; ++index) {
                const auto at = static_cast<std::size_t>(index);
                // Example: with required_columns 2, columns 0 and 1 are read as required text, and
                // a NULL in column 4 becomes an empty field.
                std::string text = index < query.required_columns ? text_column(statement, index)
                                                                  : optional_text_column(statement, index).value_or("");
                // A column the list does not name is taken for outside text: the safe side.
                const bool outside = at >= query.columns.size() || query.columns[at].text == ColumnText::Outside;
                fields[at] = outside ? csv::inert_text(std::move(text)) : std::move(text);
            }
            if (auto written = writer->write_record(fields); !written) {
                return written;
            }
        }
        // Flushes the file; its status is the result of the whole export.
        return writer->finish();
    });
}

} // namespace vorna::exchange
