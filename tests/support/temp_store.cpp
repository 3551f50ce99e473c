/*
 * Gives each test a store file "ti.db", with the schema applied, in its own temporary folder. It
 * can open further connections on that file and run a query that reads the first column of the
 * result. A failure to open, or a single-value query that returns no row, becomes an exception, so
 * the test stops at once instead of reading a default.
 */
#include "support/temp_store.h"

#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>

namespace vorna::testing {

namespace {

// Turns the expected-style result into an exception carrying the store's error message, or moves
// the open connection out.
store::StoreConnection must_open(const std::string& path)
{
    auto connection = store::open_store_with_schema(path);
    if (!connection) {
        throw std::runtime_error("cannot open test store: " + connection.error().message);
    }
    return std::move(*connection);
}

} // namespace

// The members are initialised in declaration order (m_dir, m_path, m_connection), so the folder
// exists before the path is built and the file is opened in it.
TempStore::TempStore() : m_path((m_dir.path() / "ti.db").string()), m_connection(must_open(m_path)) {}

store::StoreConnection TempStore::open_another() { return must_open(m_path); }

std::int64_t TempStore::scalar(const std::string& sql)
{
    SQLite::Statement query(m_connection.db(), sql);
    if (!query.executeStep()) {
        throw std::runtime_error("no row for: " + sql);
    }
    // Only the first row's first column is read; any further rows are ignored.
    return query.getColumn(0).getInt64();
}

std::string TempStore::text(const std::string& sql)
{
    SQLite::Statement query(m_connection.db(), sql);
    if (!query.executeStep()) {
        throw std::runtime_error("no row for: " + sql);
    }
    return query.getColumn(0).getString();
}

std::vector<std::string> TempStore::texts(const std::string& sql)
{
    std::vector<std::string> out;
    SQLite::Statement query(m_connection.db(), sql);
    // A query that returns no rows gives an empty vector instead of an exception.
    while (query.executeStep()) {
        out.push_back(query.getColumn(0).getString());
    }
    return out;
}

} // namespace vorna::testing
