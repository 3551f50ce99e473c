#pragma once

#include <string>
#include <vector>

#include "store/connection.h"
#include "support/temp_dir.h"

namespace vorna::testing {

/// A store file with the schema applied, in its own temporary folder.
class TempStore {
public:
    TempStore();

    store::StoreConnection& connection() { return m_connection; }
    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] const TempDir& dir() const { return m_dir; }

    /// Opens a second connection (schema applied) on the same file.
    store::StoreConnection open_another();

    /// Runs a query that yields one integer.
    std::int64_t scalar(const std::string& sql);

    /// Runs a query that yields one text (empty for NULL).
    std::string text(const std::string& sql);

    /// Runs a query and gives the first column of every row as text (empty for NULL).
    std::vector<std::string> texts(const std::string& sql);

private:
    TempDir m_dir;
    std::string m_path;
    store::StoreConnection m_connection;
};

} // namespace vorna::testing
