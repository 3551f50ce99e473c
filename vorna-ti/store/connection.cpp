#include "store/connection.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/console.h"
#include "platform/terminal_text.h"
#include "store/log_room.h"
#include "store/schema.h"

namespace vorna::store {

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;
constexpr std::size_t STATEMENT_CACHE_SIZE = 16;
constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

Error sqlite_error(std::string message, int extended_code)
{
    Error error(std::move(message), {fmt::format("Error code {}: {}", extended_code, sqlite3_errstr(extended_code))});
    error.code = extended_code;
    return error;
}

} // namespace

Error store_error(const std::exception& exception)
{
    if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&exception)) {
        const int code = sqlite->getExtendedErrorCode() >= 0 ? sqlite->getExtendedErrorCode() : sqlite->getErrorCode();
        if (code >= 0) {
            return sqlite_error(sqlite->what(), code);
        }
    }
    return Error(exception.what());
}

Error no_rows_error() { return Error(std::string(NO_ROWS_MESSAGE)); }

StoreConnection::StoreConnection(std::unique_ptr<SQLite::Database> db, std::string path)
    : m_db(std::move(db)), m_path(std::move(path))
{
}

StoreConnection::StoreConnection(StoreConnection&&) noexcept = default;
StoreConnection& StoreConnection::operator=(StoreConnection&&) noexcept = default;

StoreConnection::~StoreConnection()
{
    // Statements must be finalised before their connection closes.
    m_cache.clear();
}

Result<StoreConnection> StoreConnection::open(const std::string& path)
{
    try {
        auto db = std::make_unique<SQLite::Database>(path.c_str(), OPEN_FLAGS, BUSY_TIMEOUT_MS, store_file_layer());
        return StoreConnection(std::move(db), path);
    } catch (const SQLite::Exception& exception) {
        const int code = exception.getExtendedErrorCode() >= 0 ? exception.getExtendedErrorCode() : SQLITE_CANTOPEN;
        return fail(sqlite_error(fmt::format("{}: {}", exception.what(), path), code));
    } catch (const std::exception& exception) {
        return fail(Error(fmt::format("{}: {}", exception.what(), path)));
    }
}

Status StoreConnection::exec(std::string_view sql)
{
    return guarded([&]() -> Status {
        m_db->exec(std::string(sql));
        return {};
    });
}

SQLite::Statement& StoreConnection::cached(const std::string& sql)
{
    auto found = m_cache.find(sql);
    if (found != m_cache.end()) {
        // After a failed step sqlite3_reset repeats that step's error; the statement is reset
        // all the same, so the old error must not fail this new use.
        found->second->tryReset();
        found->second->clearBindings();
        return *found->second;
    }
    if (m_cache.size() >= STATEMENT_CACHE_SIZE) {
        m_cache.erase(m_cache_order.front());
        m_cache_order.pop_front();
    }
    auto statement = std::make_unique<SQLite::Statement>(*m_db, sql);
    auto& ref = *statement;
    m_cache.emplace(sql, std::move(statement));
    m_cache_order.push_back(sql);
    return ref;
}

std::int64_t StoreConnection::last_insert_rowid() const { return m_db->getLastInsertRowid(); }

int StoreConnection::changes() const { return sqlite3_changes(m_db->getHandle()); }

Status apply_schema(StoreConnection& connection)
{
    if (auto applied = connection.exec(SCHEMA_SQL); !applied) {
        return applied;
    }
    // The time indexes only make queries faster: a store whose rows refuse them still opens.
    if (auto indexed = connection.exec(TIME_INDEXES_SQL); !indexed) {
        console::err_line(
            text::escape_controls(fmt::format("[!] store time indexes not built: {}", indexed.error().message)));
    }
    return {};
}

Result<StoreConnection> open_store_with_schema(const std::string& path)
{
    auto connection = StoreConnection::open(path);
    if (!connection) {
        return connection;
    }
    if (auto applied = apply_schema(*connection); !applied) {
        return fail(applied.error());
    }
    return connection;
}

Result<Transaction> Transaction::begin(StoreConnection& connection, std::string_view begin_sql)
{
    if (auto started = connection.exec(begin_sql); !started) {
        return fail(started.error());
    }
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : m_connection(other.m_connection), m_open(other.m_open)
{
    other.m_open = false;
}

Transaction::~Transaction()
{
    if (m_open) {
        rollback();
    }
}

Status Transaction::commit(std::string_view commit_sql)
{
    if (!m_open) {
        return fail("transaction is no longer open");
    }
    auto committed = m_connection->exec(commit_sql);
    if (!committed) {
        rollback();
        return committed;
    }
    m_open = false;
    return {};
}

void Transaction::rollback() noexcept
{
    m_open = false;
    // Without an open transaction (SQLite may have rolled back itself) there is nothing to do.
    if (sqlite3_get_autocommit(m_connection->db().getHandle()) == 0) {
        sqlite3_exec(m_connection->db().getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

} // namespace vorna::store
