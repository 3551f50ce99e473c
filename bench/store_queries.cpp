// The store as it grows: `stats`, `list`, the CSV exports, the STIX bundle, the auto-export
// windows and `retain` on generated stores of 100 000 and 1 000 000 items with 10 indicators
// each, dated over the last 60 days. A generated store is kept in the temporary folder (one
// file per size and day of generation) so that later runs skip the generation.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "exchange/auto_export.h"
#include "exchange/recent_exports.h"
#include "exchange/recent_list.h"
#include "exchange/stats.h"
#include "indicators/ioc_export.h"
#include "platform/time.h"
#include "store/connection.h"
#include "store/retention.h"

namespace {

namespace fs = std::filesystem;

constexpr int INDICATORS_PER_ITEM = 10;
constexpr std::int64_t SPAN_SECONDS = 60LL * 24 * 3600;
constexpr const char* TYPES[] = {"domain", "ip", "url", "md5", "sha1", "sha256", "email", "cve"};
/// Every hundredth item has its domain and md5 enriched.
constexpr std::int64_t ENRICHED_EVERY = 100;

fs::path bench_folder()
{
    const fs::path folder = fs::temp_directory_path() / "vorna-bench-stores";
    fs::create_directories(folder);
    return folder;
}

std::string hex_of(std::uint64_t seed, std::size_t length)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(length);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    while (out.size() < length) {
        state ^= state >> 33;
        state *= 0xFF51AFD7ED558CCDULL;
        state ^= state >> 29;
        for (int nibble = 0; nibble < 16 && out.size() < length; ++nibble) {
            out += DIGITS[(state >> (nibble * 4)) & 0xF];
        }
    }
    return out;
}

std::string indicator_value(std::int64_t item, int slot)
{
    switch (slot % 8) {
    case 0:
        return fmt::format("h{}x{}.example.net", item, slot);
    case 1:
        return fmt::format("{}.{}.{}.{}", slot == 1 ? 10 : 172, (item >> 16) & 255, (item >> 8) & 255, item & 255);
    case 2:
        return fmt::format("http://c{}.example.org/gate/{}.php", item % 5000, item);
    case 3:
        return hex_of(static_cast<std::uint64_t>(item) * 3 + 1, 32);
    case 4:
        return hex_of(static_cast<std::uint64_t>(item) * 3 + 2, 40);
    case 5:
        return hex_of(static_cast<std::uint64_t>(item) * 3 + 3, 64);
    case 6:
        return fmt::format("ops{}@mail{}.example.com", item, slot);
    default:
        return fmt::format("CVE-20{}-{:05}", 20 + item % 6, item % 100000);
    }
}

/// Builds the store in one transaction with prepared statements; the secondary indexes are
/// made afterwards by the schema script, which is faster than keeping them up to date.
void generate_store(const fs::path& path, std::int64_t items)
{
    {
        auto connection = vorna::store::open_store_with_schema(path.string());
        if (!connection) {
            throw std::runtime_error(connection.error().message);
        }
        auto& db = connection->db();
        db.exec("PRAGMA synchronous=OFF; PRAGMA cache_size=-1000000;");
        for (const auto* index : {"idx_pub", "idx_first", "idx_junk", "idx_iocs_type_value"}) {
            db.exec(fmt::format("DROP INDEX IF EXISTS {}", index));
        }
        SQLite::Transaction transaction(db);
        SQLite::Statement insert_item(
            db, "INSERT INTO items(id, source, source_url, item_url, title, author, published_at, first_seen_at, "
                "is_junk, country, confidence, content) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 'US', 'High', ?9)");
        SQLite::Statement insert_ioc(
            db, "INSERT INTO iocs(item_id, type, value, first_seen_at, ingested_at) VALUES (?1, ?2, ?3, ?4, ?4)");
        SQLite::Statement insert_enrichment(
            db, "INSERT OR IGNORE INTO ioc_enrichment(ioc, ioc_type, vt_score, vt_hits, anyrun_tags, first_seen, "
                "last_seen) VALUES (?1, ?2, ?3, ?4, 'loader', ?5, ?5)");
        const vorna::Instant now = vorna::now_utc();
        const std::string content(300, 'x');
        for (std::int64_t id = 1; id <= items; ++id) {
            const std::int64_t age = (items - id) * SPAN_SECONDS / items;
            const vorna::Instant published = now - std::chrono::seconds(age);
            const std::string first_seen =
                vorna::format_rfc3339(published + std::chrono::seconds(std::min<std::int64_t>(age, 3600)));
            insert_item.bind(1, id);
            insert_item.bind(2, fmt::format("Source {}", id % 50));
            insert_item.bind(3, fmt::format("https://feed{}.example.com/rss", id % 50));
            insert_item.bind(4, fmt::format("https://news{}.example.com/{}", id % 50, id));
            insert_item.bind(5, fmt::format("Loader campaign number {} hits regional banks", id));
            insert_item.bind(6, "Jane Doe");
            if (id % 20 == 0) {
                insert_item.bind(7);
            } else {
                insert_item.bind(7, vorna::format_rfc3339(published));
            }
            insert_item.bind(8, first_seen);
            insert_item.bind(9, content);
            insert_item.exec();
            insert_item.reset();
            for (int slot = 0; slot < INDICATORS_PER_ITEM; ++slot) {
                const std::string value = indicator_value(id, slot);
                insert_ioc.bind(1, id);
                insert_ioc.bind(2, TYPES[slot % 8]);
                insert_ioc.bind(3, value);
                insert_ioc.bind(4, first_seen);
                insert_ioc.exec();
                insert_ioc.reset();
                if (id % ENRICHED_EVERY == 0 && (slot == 0 || slot == 3)) {
                    insert_enrichment.bind(1, value);
                    insert_enrichment.bind(2, TYPES[slot % 8]);
                    insert_enrichment.bind(3, static_cast<int>(id % 70));
                    insert_enrichment.bind(4, static_cast<int>(id % 30));
                    insert_enrichment.bind(5, first_seen);
                    insert_enrichment.exec();
                    insert_enrichment.reset();
                }
            }
        }
        transaction.commit();
    }
    // Recreates the dropped indexes and whatever the schema adds.
    auto connection = vorna::store::open_store_with_schema(path.string());
    if (!connection) {
        throw std::runtime_error(connection.error().message);
    }
}

/// The cached store of `items` items generated today; generated on first use. Opening it
/// with the schema once lets the script add its indexes before any measurement.
const fs::path& cached_store(std::int64_t items)
{
    static std::map<std::int64_t, fs::path> stores;
    if (const auto found = stores.find(items); found != stores.end()) {
        return found->second;
    }
    const std::string day = vorna::format_rfc3339(vorna::now_utc()).substr(0, 10);
    const fs::path path = bench_folder() / fmt::format("items-{}-{}.db", items, day);
    if (!fs::exists(path)) {
        const fs::path partial = path.string() + ".partial";
        fs::remove(partial);
        generate_store(partial, items);
        fs::rename(partial, path);
    }
    auto connection = vorna::store::open_store_with_schema(path.string());
    if (!connection) {
        throw std::runtime_error(connection.error().message);
    }
    return stores.emplace(items, path).first->second;
}

vorna::store::StoreConnection open_cached(std::int64_t items)
{
    auto connection = vorna::store::open_store_with_schema(cached_store(items).string());
    if (!connection) {
        throw std::runtime_error(connection.error().message);
    }
    return std::move(*connection);
}

/// Sends standard output to /dev/null while it lives (the reports print their text).
class QuietOutput {
public:
    QuietOutput() : m_saved(dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;
    ~QuietOutput()
    {
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }

private:
    int m_saved;
};

template <typename Run>
void run_query(benchmark::State& state, Run&& run)
{
    auto connection = open_cached(state.range(0));
    QuietOutput quiet;
    for (auto _ : state) {
        if (auto status = run(connection); !status) {
            state.SkipWithError(status.error().message.c_str());
            break;
        }
    }
}

void BM_Stats(benchmark::State& state)
{
    run_query(state, [](auto& connection) { return vorna::exchange::print_ti_stats(connection, 14, false); });
}

void BM_List(benchmark::State& state)
{
    run_query(state, [](auto& connection) { return vorna::exchange::list_recent_items(connection, 50, false); });
}

void BM_Export(benchmark::State& state)
{
    const std::string out = (bench_folder() / "export.csv").string();
    run_query(state,
              [&](auto& connection) { return vorna::exchange::export_recent_items_csv(connection, out, 1000, false); });
}

void BM_ExportIocs(benchmark::State& state)
{
    const std::string out = (bench_folder() / "export-iocs.csv").string();
    run_query(state,
              [&](auto& connection) { return vorna::exchange::export_recent_iocs_csv(connection, out, 5000, false); });
}

void BM_AutoExportWindows(benchmark::State& state)
{
    const std::string items_out = (bench_folder() / "articles_14d.csv").string();
    const std::string iocs_out = (bench_folder() / "iocs_14d.csv").string();
    run_query(state, [&](auto& connection) -> vorna::Status {
        if (auto written = vorna::exchange::export_window_items_csv(connection, items_out,
                                                                    vorna::exchange::WINDOW_ROW_CAP, false, 14);
            !written) {
            return written;
        }
        if (auto written = vorna::exchange::export_window_iocs_csv(connection, iocs_out,
                                                                   vorna::exchange::WINDOW_ROW_CAP, false, 14);
            !written) {
            return written;
        }
        auto body = vorna::exchange::build_window_iocs_json(connection, false, 14, vorna::exchange::WINDOW_ROW_CAP);
        if (!body) {
            return vorna::fail(body.error());
        }
        return {};
    });
}

void BM_ExportIocCsv(benchmark::State& state)
{
    const std::string out = (bench_folder() / "iocs.csv").string();
    run_query(state, [&](auto& connection) { return vorna::indicators::export_ioc_csv(connection, out); });
}

void BM_ExportStix(benchmark::State& state)
{
    const std::string out = (bench_folder() / "iocs.stix.json").string();
    run_query(state, [&](auto& connection) { return vorna::indicators::export_stix_bundle(connection, out); });
}

/// Longest time from the start of a BEGIN to the end of the COMMIT that ends it, seen on
/// one connection: an upper bound of how long the writer lock was held.
struct TransactionClock {
    std::chrono::steady_clock::time_point begun{};
    bool open = false;
    double longest_seconds = 0;
    std::int64_t count = 0;
    std::int64_t over_one_second = 0;

    static int on_event(unsigned event, void* context, void* statement, void*)
    {
        auto* clock = static_cast<TransactionClock*>(context);
        const std::string_view sql(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        if (event == SQLITE_TRACE_STMT && (sql.starts_with("BEGIN") || sql.starts_with("begin"))) {
            clock->begun = std::chrono::steady_clock::now();
            clock->open = true;
        } else if (event == SQLITE_TRACE_PROFILE && clock->open &&
                   (sql.starts_with("COMMIT") || sql.starts_with("commit") || sql.starts_with("ROLLBACK"))) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - clock->begun).count();
            clock->longest_seconds = std::max(clock->longest_seconds, seconds);
            clock->open = false;
            ++clock->count;
            if (seconds > 1.0) {
                ++clock->over_one_second;
            }
        }
        return 0;
    }
};

/// Another writer that commits a small change every few milliseconds on its own connection
/// while it lives, and keeps the longest time one of its transactions took (waiting for the
/// writer lock included): what a feed run or the viewer would see during retention.
class OtherWriter {
public:
    explicit OtherWriter(const fs::path& path)
        : m_thread([this, path] {
              auto connection = vorna::store::open_store_with_schema(path.string());
              if (!connection) {
                  m_failed = true;
                  return;
              }
              std::int64_t round = 0;
              while (!m_stop) {
                  const auto started = std::chrono::steady_clock::now();
                  auto status = connection->exec("BEGIN IMMEDIATE");
                  const auto locked = std::chrono::steady_clock::now();
                  if (status) {
                      status =
                          connection->exec(fmt::format("INSERT OR REPLACE INTO twitter_checkpoints(label, since_id) "
                                                       "VALUES ('bench', '{}'); COMMIT;",
                                                       ++round));
                  }
                  if (!status) {
                      m_failed = true;
                      (void)connection->exec("ROLLBACK");
                  }
                  const auto ended = std::chrono::steady_clock::now();
                  m_longest = std::max(m_longest.load(), std::chrono::duration<double>(ended - started).count());
                  m_longest_lock_wait =
                      std::max(m_longest_lock_wait.load(), std::chrono::duration<double>(locked - started).count());
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {}
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;
    ~OtherWriter() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    [[nodiscard]] double longest_seconds() const { return m_longest; }
    /// The longest wait for the writer lock alone, without the commit and the copy of the log
    /// that the connection makes after it.
    [[nodiscard]] double longest_lock_wait_seconds() const { return m_longest_lock_wait; }
    [[nodiscard]] bool failed() const { return m_failed; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<double> m_longest{0};
    std::atomic<double> m_longest_lock_wait{0};
    std::thread m_thread;
};

/// Retention at `pace` on a fresh copy of the cached store while another writer commits.
void run_retention(benchmark::State& state, const vorna::store::RetentionPace& pace)
{
    const fs::path& source = cached_store(state.range(0));
    const fs::path work = bench_folder() / fmt::format("retain-{}.db", state.range(0));
    double longest = 0;
    double longest_wait = 0;
    double longest_lock_wait = 0;
    std::int64_t transactions = 0;
    std::int64_t over_one_second = 0;
    double log_file_mib = 0;
    bool writer_failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(work.string() + "-wal");
        fs::remove(work.string() + "-shm");
        fs::copy_file(source, work, fs::copy_options::overwrite_existing);
        auto connection = vorna::store::open_store_with_schema(work.string());
        if (!connection) {
            state.SkipWithError(connection.error().message.c_str());
            break;
        }
        TransactionClock clock;
        sqlite3* handle = connection->db().getHandle();
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &TransactionClock::on_event, &clock);
        OtherWriter other(work);
        state.ResumeTiming();
        const auto status = vorna::store::apply_retention(*connection, pace);
        state.PauseTiming();
        other.stop();
        if (!status) {
            state.SkipWithError(status.error().message.c_str());
            break;
        }
        sqlite3_trace_v2(handle, 0, nullptr, nullptr);
        // The log file never shrinks while a connection is open: its size is the largest the
        // log grew to during the run.
        std::error_code no_log;
        const auto log_bytes = fs::file_size(work.string() + "-wal", no_log);
        log_file_mib = std::max(log_file_mib, no_log ? 0.0 : static_cast<double>(log_bytes) / (1024.0 * 1024.0));
        longest = std::max(longest, clock.longest_seconds);
        transactions += clock.count;
        over_one_second += clock.over_one_second;
        longest_wait = std::max(longest_wait, other.longest_seconds());
        longest_lock_wait = std::max(longest_lock_wait, other.longest_lock_wait_seconds());
        writer_failed = writer_failed || other.failed();
        state.ResumeTiming();
    }
    // The retention transaction timed from BEGIN to the end of COMMIT; the longest transaction
    // of the other writer (its wait for the lock, its commit and any copy of the log that its
    // connection makes after the commit), and its longest wait for the lock alone.
    state.counters["longest_txn_s"] = longest;
    state.counters["transactions"] = static_cast<double>(transactions);
    state.counters["txn_over_1s"] = static_cast<double>(over_one_second);
    state.counters["other_writer_longest_s"] = longest_wait;
    state.counters["other_writer_lock_wait_s"] = longest_lock_wait;
    state.counters["other_writer_failed"] = writer_failed ? 1 : 0;
    state.counters["log_file_mib"] = log_file_mib;
    std::error_code ignored;
    fs::remove(work, ignored);
}

void BM_Retain(benchmark::State& state) { run_retention(state, {}); }

/// The same work with each phase in one transaction, the other writer locked out meanwhile:
/// the time that spreading the work over short transactions is measured against.
void BM_RetainInOneTransaction(benchmark::State& state)
{
    vorna::store::RetentionPace pace;
    pace.transactions.target_transaction = std::chrono::hours(24);
    run_retention(state, pace);
}

constexpr std::int64_t SMALL = 100000;
constexpr std::int64_t LARGE = 1000000;

BENCHMARK(BM_Stats)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_List)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportIocs)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoExportWindows)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportIocCsv)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportStix)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Retain)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RetainInOneTransaction)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
