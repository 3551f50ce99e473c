// The objects endpoint of the TAXII server: the only route that reads the store.

#include "exchange/taxii.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exchange/bounded_json.h"
#include "indicators/ioc_export.h"
#include "platform/console.h"
#include "platform/terminal_text.h"
#include "platform/unicode_text.h"

namespace vorna::exchange {

namespace {

constexpr std::uint32_t DEFAULT_LIMIT = 1000;
constexpr std::uint32_t MAX_LIMIT = 5000;
constexpr int BUSY_WAIT_MS = 5000;
/// Each reader's page cache, in KiB: room for every store page that one page of 100 curated
/// objects reads (about 270), so that clients that ask for the same page again and again, as
/// pollers do, are answered from memory rather than from the file.
constexpr const char* READER_CACHE_PRAGMA = "PRAGMA cache_size = -2048";
/// What the page caches of all readers may hold together, in bytes (see bound_store_readers_memory).
constexpr sqlite3_int64 READERS_MEMORY_BYTES = 24LL * 1024 * 1024;

/// Curated indicators: stored indicators that enrichment counted more than two detections
/// for, one per pair of an iocs row and its enrichment row. The walk starts from the flagged
/// enrichment rows (a partial index keeps them in row order) and ends after one page; the
/// order of enrichment row, then iocs row, is what "next" continues from. CROSS JOIN keeps the
/// enrichment rows outside, each finding its indicators by type and value; the "+" keeps the
/// list of types a filter. Only the limit and the position of the last page are bound.
/// `type_term` is how the indicator's type is matched: plainly where the store has its index
/// of type and value, and as "+i.type" in a store that no writer has opened since that index
/// came (it has one of value alone, and the server only reads), so that the lookup takes
/// that one rather than the far less selective index of type.
std::string curated_indicators_sql(std::string_view type_term)
{
    return fmt::format("SELECT e.id, i.id, {}\n"
                       "FROM ioc_enrichment e\n"
                       "CROSS JOIN iocs i\n"
                       "ON i.value = e.ioc\n"
                       "AND {} = e.ioc_type\n"
                       "WHERE +i.type IN ('domain','ip','url','md5','sha1','sha256','email','cve')\n"
                       "AND e.vt_hits IS NOT NULL\n"
                       "AND e.vt_hits > 2\n"
                       "AND e.id >= ?2 AND (e.id > ?2 OR i.id > ?3)\n"
                       "ORDER BY e.id, i.id\n"
                       "LIMIT ?1;",
                       indicators::STIX_ROW_COLUMNS, type_term);
}

const std::string CURATED_INDICATORS_SQL = curated_indicators_sql("i.type");
const std::string CURATED_INDICATORS_BY_VALUE_SQL = curated_indicators_sql("+i.type");

/// Gives a row when the store has the index of type and value. It reads the schema table
/// itself: a connection's own copy of the schema (which PRAGMA index_info answers from) is
/// only brought up to date by a statement that reads the store.
constexpr std::string_view TYPE_VALUE_INDEX_SQL =
    "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_iocs_type_value'";

constexpr std::string_view STORED_INDICATORS_SQL =
    "SELECT rowid, raw FROM stix_objects WHERE type = 'indicator' AND rowid > ?2 ORDER BY rowid LIMIT ?1";

constexpr std::string_view STORE_FAILURE_TITLE = "Internal Server Error";
constexpr std::string_view STORE_FAILURE_DESCRIPTION = "the store cannot be read";
constexpr std::string_view BAD_NEXT_TITLE = "Bad Request";
constexpr std::string_view BAD_NEXT_DESCRIPTION = "\"next\" does not name a page of this collection";
constexpr std::string_view STORE_FAILURE_LINE = "[!] TAXII store {} cannot be read: {}";

std::int64_t row_limit(const ObjectsQuery& query)
{
    std::uint32_t limit = query.limit.value_or(DEFAULT_LIMIT);
    if (limit == 0) {
        limit = 1;
    }
    return limit > MAX_LIMIT ? MAX_LIMIT : limit;
}

/// A column that holds UTF-8 text; nothing for NULL, numbers, blobs and ill-formed bytes.
std::optional<std::string> text_of(const SQLite::Column& column)
{
    if (!column.isText()) {
        return std::nullopt;
    }
    std::string text = column.getString();
    if (!text::is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::int64_t> parse_position(std::string_view text)
{
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

/// Where a page ends: the enrichment row and iocs row of the curated collection (the second
/// is unused by the stored one, which pages by row alone).
struct Position {
    std::int64_t first = 0;
    std::int64_t second = 0;
};

std::string curated_next(const Position& at) { return fmt::format("{}.{}", at.first, at.second); }
std::string stored_next(const Position& at) { return std::to_string(at.first); }

std::optional<Position> parse_next(bool curated, const std::optional<std::string>& next)
{
    if (!next) {
        return Position{};
    }
    if (!curated) {
        const auto row = parse_position(*next);
        return row ? std::optional<Position>(Position{*row, 0}) : std::nullopt;
    }
    const auto dot = next->find('.');
    if (dot == std::string::npos) {
        return std::nullopt;
    }
    const auto first = parse_position(std::string_view(*next).substr(0, dot));
    const auto second = parse_position(std::string_view(*next).substr(dot + 1));
    if (!first || !second) {
        return std::nullopt;
    }
    return Position{*first, *second};
}

/// A store failure: the error's text, and whether the table was simply never made.
struct StoreFailure {
    std::string message;
    bool missing_table = false;
};

StoreFailure failure_of(const std::exception& error)
{
    StoreFailure failure{error.what(), false};
    if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error)) {
        failure.missing_table =
            sqlite->getErrorCode() == SQLITE_ERROR && failure.message.rfind("no such table", 0) == 0;
    }
    return failure;
}

/// One page read from the store: the objects as JSON texts and where the page ended.
struct Page {
    std::vector<std::string> objects;
    bool more = false;
    Position last;
};

} // namespace

/// One read-only connection with its two statements, prepared on first use. The curated one
/// is prepared again when a writer has changed the store's schema since (its indexes decide
/// the text).
struct StoreReader {
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<SQLite::Statement> curated;
    std::unique_ptr<SQLite::Statement> stored;
    std::unique_ptr<SQLite::Statement> schema_version;
    int curated_schema = -1;

    /// The store's schema version, read by a statement kept for every request.
    int read_schema_version()
    {
        if (!schema_version) {
            schema_version = std::make_unique<SQLite::Statement>(*db, "PRAGMA schema_version");
        }
        schema_version->reset();
        const int version = schema_version->executeStep() ? schema_version->getColumn(0).getInt() : -1;
        schema_version->reset();
        return version;
    }

    SQLite::Statement& statement(bool want_curated)
    {
        if (want_curated) {
            const int schema = read_schema_version();
            if (!curated || schema != curated_schema) {
                SQLite::Statement index_row(*db, std::string(TYPE_VALUE_INDEX_SQL));
                const bool indexed = index_row.executeStep();
                curated = std::make_unique<SQLite::Statement>(*db, indexed ? CURATED_INDICATORS_SQL
                                                                           : CURATED_INDICATORS_BY_VALUE_SQL);
                curated_schema = schema;
            }
        } else if (!stored) {
            stored = std::make_unique<SQLite::Statement>(*db, std::string(STORED_INDICATORS_SQL));
        }
        auto& slot = want_curated ? curated : stored;
        slot->reset();
        slot->clearBindings();
        return *slot;
    }
};

class StoreReaders {
public:
    StoreReaders(std::string path, std::size_t bound)
        : m_path(std::move(path)), m_bound(std::max<std::size_t>(bound, 1))
    {}

    /// Waits its turn until fewer than the bound are lent, then lends an idle reader or a new
    /// one; throws the store's error when the file cannot be opened.
    std::unique_ptr<StoreReader> take()
    {
        {
            std::unique_lock lock(m_mutex);
            wait_for_turn(lock);
            if (!m_idle.empty()) {
                auto reader = std::move(m_idle.back());
                m_idle.pop_back();
                return reader;
            }
        }
        try {
            // A reader serves one request at a time and changes hands under this pool's lock,
            // so its connection needs no lock of its own around every call.
            auto reader = std::make_unique<StoreReader>();
            reader->db = std::make_unique<SQLite::Database>(
                m_path, SQLite::OPEN_READONLY | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX, BUSY_WAIT_MS);
            reader->db->exec(READER_CACHE_PRAGMA);
            return reader;
        } catch (...) {
            std::lock_guard lock(m_mutex);
            end_turn();
            throw;
        }
    }

    /// Keeps a reader that served its request well for the next one.
    void give_back(std::unique_ptr<StoreReader> reader)
    {
        if (reader->curated) {
            reader->curated->reset();
        }
        if (reader->stored) {
            reader->stored->reset();
        }
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(reader));
        end_turn();
    }

    /// Closes a reader whose request failed; the next request opens a fresh one.
    void discard(std::unique_ptr<StoreReader> reader)
    {
        reader.reset();
        std::lock_guard lock(m_mutex);
        end_turn();
    }

    [[nodiscard]] const std::string& path() const { return m_path; }

    [[nodiscard]] std::size_t peak_in_use() const
    {
        std::lock_guard lock(m_mutex);
        return m_peak;
    }

private:
    /// One request waiting for a reader; it lives on that request's stack.
    struct Turn {
        std::condition_variable granted_signal;
        bool granted = false;
    };

    /// Requests are lent readers in the order they asked: under a crowd, none waits behind
    /// later ones, which keeps the slowest answers close to the typical one.
    void wait_for_turn(std::unique_lock<std::mutex>& lock)
    {
        if (m_lent < m_bound && m_waiting.empty()) {
            ++m_lent;
            m_peak = std::max(m_peak, m_lent);
            return;
        }
        Turn turn;
        m_waiting.push_back(&turn);
        turn.granted_signal.wait(lock, [&turn] { return turn.granted; });
    }

    /// Hands the ending turn's place to the first waiting request, if any. Called with the lock.
    void end_turn()
    {
        if (m_waiting.empty()) {
            --m_lent;
            return;
        }
        Turn* next = m_waiting.front();
        m_waiting.pop_front();
        next->granted = true;
        next->granted_signal.notify_one();
    }

    std::string m_path;
    std::size_t m_bound;
    mutable std::mutex m_mutex;
    std::size_t m_lent = 0;
    std::size_t m_peak = 0;
    std::deque<Turn*> m_waiting;
    std::vector<std::unique_ptr<StoreReader>> m_idle;
};

std::size_t default_store_reader_bound()
{
    return std::max<std::size_t>(2, 2 * static_cast<std::size_t>(std::thread::hardware_concurrency()));
}

std::shared_ptr<StoreReaders> make_store_readers(const std::string& db_path, std::size_t bound)
{
    return std::make_shared<StoreReaders>(db_path, bound);
}

std::size_t peak_store_readers_in_use(const StoreReaders& readers) { return readers.peak_in_use(); }

/// SQLite's soft limit on the memory it holds in this process: once near it, a page cache that
/// needs a page takes the place of its own least recently used one instead of growing. A lone
/// reader thus keeps its whole cache, while a crowd of readers shares the bound.
///
/// Measured with the load benchmark on its store (8 cores, so 16 readers), the first curated
/// page asked for again and again: 512 KiB caches read the file 269 times a request and
/// answered 620-670 requests a second at one connection; 2 MiB caches read nothing and answer
/// 1 200-1 390. Under 256 connections paging the curated collection the server's peak memory
/// is 74 MB with this bound and 2 MiB caches (59 MB with 512 KiB caches, 118 MB with 4 MiB
/// caches and no bound). A memory map of the store instead took 87 MB after one walk of the
/// curated collection at one connection, since every mapped page that was read stays resident.
void bound_store_readers_memory() { sqlite3_soft_heap_limit64(READERS_MEMORY_BYTES); }

namespace {

/// Steps `statement` (bound to ask for `limit + 1` rows) through one page: `read_row` reads
/// each of the first `limit` rows into the page; a further row only says there is more.
template <typename ReadRow>
Page read_page(SQLite::Statement& statement, std::int64_t limit, ReadRow read_row)
{
    Page page;
    std::int64_t rows = 0;
    while (statement.executeStep()) {
        if (rows == limit) {
            page.more = true;
            break;
        }
        ++rows;
        read_row(page);
    }
    statement.reset();
    return page;
}

Page read_curated_page(StoreReader& reader, std::int64_t limit, const Position& after)
{
    auto& statement = reader.statement(true);
    statement.bind(1, limit + 1);
    statement.bind(2, after.first);
    statement.bind(3, after.second);
    return read_page(statement, limit, [&](Page& page) {
        page.last = {statement.getColumn(0).getInt64(), statement.getColumn(1).getInt64()};
        auto row = indicators::read_stix_indicator_row(statement, 2);
        if (!row || !text::is_valid_utf8(row->type) || !text::is_valid_utf8(row->value)) {
            return;
        }
        if (auto indicator = indicators::stix_indicator_text(*row)) {
            page.objects.push_back(std::move(*indicator));
        }
    });
}

Page read_stored_page(StoreReader& reader, std::int64_t limit, const Position& after)
{
    auto& statement = reader.statement(false);
    statement.bind(1, limit + 1);
    statement.bind(2, after.first);
    return read_page(statement, limit, [&](Page& page) {
        page.last = {statement.getColumn(0).getInt64(), 0};
        if (auto raw = text_of(statement.getColumn(1))) {
            page.objects.push_back(stored_row_to_object(*raw).dump());
        }
    });
}

std::string envelope_text(const Page& page, bool curated)
{
    std::string out = "{\"objects\":[";
    bool first = true;
    for (const auto& object : page.objects) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        out += object;
    }
    out += "],\"more\":";
    out += page.more ? "true" : "false";
    if (page.more) {
        out += ",\"next\":";
        out += nlohmann::json(curated ? curated_next(page.last) : stored_next(page.last)).dump();
    }
    out.push_back('}');
    return out;
}

} // namespace

nlohmann::json stored_row_to_object(std::string_view raw)
{
    auto parsed = parse_bounded_json(raw);
    if (!parsed) {
        return nlohmann::json::object();
    }
    return std::move(*parsed);
}

TaxiiResponse handle_get_objects(const TaxiiServerState& state, const std::optional<std::string>& authorization,
                                 const std::string& id, const ObjectsQuery& query)
{
    if (!check_bearer_key(authorization,
                          state.api_key ? std::optional<std::string_view>(*state.api_key) : std::nullopt)) {
        return {401, std::nullopt, std::nullopt};
    }
    if (id != STORED_COLLECTION_ID && id != CURATED_COLLECTION_ID) {
        return unknown_collection_response();
    }
    const bool curated = id == CURATED_COLLECTION_ID;
    const auto after = parse_next(curated, query.next);
    if (!after) {
        return taxii_error_response(400, BAD_NEXT_TITLE, BAD_NEXT_DESCRIPTION);
    }
    const std::int64_t limit = row_limit(query);

    const auto readers = state.readers ? state.readers : make_store_readers(*state.db_path);
    std::unique_ptr<StoreReader> reader;
    Page page;
    try {
        reader = readers->take();
        page = curated ? read_curated_page(*reader, limit, *after) : read_stored_page(*reader, limit, *after);
    } catch (const std::exception& error) {
        const auto failure = failure_of(error);
        // The stored collection's table is made by the first pull: before it, the collection is empty.
        if (!curated && failure.missing_table) {
            if (reader) {
                readers->give_back(std::move(reader));
            }
            return empty_envelope_response();
        }
        if (reader) {
            readers->discard(std::move(reader));
        }
        console::err_line(text::escape_controls(fmt::format(STORE_FAILURE_LINE, readers->path(), failure.message)));
        return taxii_error_response(500, STORE_FAILURE_TITLE, STORE_FAILURE_DESCRIPTION);
    }
    readers->give_back(std::move(reader));
    try {
        return {200, envelope_text(page, curated), std::nullopt};
    } catch (const std::exception&) {
        return {500, std::nullopt, std::nullopt};
    }
}

} // namespace vorna::exchange
