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
        SQLite::Statement statement(connection.db(), query.sql);
        statement.bind(1, row_cap);

        auto writer = csv::Writer::create(path);
        if (!writer) {
            return fail(writer.error());
        }
        if (auto written = writer->write_record(query.header); !written) {
            return written;
        }
        const int columns = statement.getColumnCount();
        std::vector<std::string> fields(static_cast<std::size_t>(columns));
        while (statement.executeStep()) {
            for (int index = 0; index < columns; ++index) {
                auto& field = fields[static_cast<std::size_t>(index)];
                field = index < query.required_columns ? text_column(statement, index)
                                                       : optional_text_column(statement, index).value_or("");
            }
            if (auto written = writer->write_record(fields); !written) {
                return written;
            }
        }
        return writer->finish();
    });
}

} // namespace vorna::exchange
