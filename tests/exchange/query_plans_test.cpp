// The statements of the reports, exports and retention, as they run, must be served by
// indexes: no full pass over items or indicators and no temporary B-tree (a sort whose size
// grows with the store). Each operation runs on a small store with every statement traced;
// each traced statement is then explained.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "exchange/auto_export.h"
#include "exchange/recent_exports.h"
#include "exchange/recent_list.h"
#include "exchange/stats.h"
#include "exchange/taxii.h"
#include "exchange/taxii_ingest.h"
#include "indicators/ioc_export.h"
#include "platform/time.h"
#include "store/retention.h"
#include "support/temp_store.h"

namespace vorna::exchange {
namespace {

/// The statements a connection runs while the recorder lives, with their bound values.
class StatementRecorder {
public:
    explicit StatementRecorder(store::StoreConnection& connection) : m_handle(connection.db().getHandle())
    {
        sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &StatementRecorder::on_statement, this);
    }
    StatementRecorder(const StatementRecorder&) = delete;
    StatementRecorder& operator=(const StatementRecorder&) = delete;
    ~StatementRecorder() { sqlite3_trace_v2(m_handle, 0, nullptr, nullptr); }

    [[nodiscard]] const std::vector<std::string>& statements() const { return m_statements; }

private:
    static int on_statement(unsigned, void* context, void* statement, void*)
    {
        auto* self = static_cast<StatementRecorder*>(context);
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        if (expanded != nullptr) {
            self->m_statements.emplace_back(expanded);
            sqlite3_free(expanded);
        }
        return 0;
    }

    sqlite3* m_handle;
    std::vector<std::string> m_statements;
};

/// The statements of every connection opened while the recorder lives (the TAXII server reads
/// on connections of its own).
class ProcessStatementRecorder {
public:
    ProcessStatementRecorder()
    {
        s_current = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&ProcessStatementRecorder::on_open));
    }
    ProcessStatementRecorder(const ProcessStatementRecorder&) = delete;
    ProcessStatementRecorder& operator=(const ProcessStatementRecorder&) = delete;
    ~ProcessStatementRecorder()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&ProcessStatementRecorder::on_open));
        s_current = nullptr;
    }

    [[nodiscard]] std::vector<std::string> statements()
    {
        std::lock_guard lock(m_mutex);
        return m_statements;
    }

private:
    static int on_open(sqlite3* handle, const char**, const void*)
    {
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, &ProcessStatementRecorder::on_statement, s_current);
        return SQLITE_OK;
    }

    static int on_statement(unsigned, void* context, void* statement, void*)
    {
        auto* self = static_cast<ProcessStatementRecorder*>(context);
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        if (self != nullptr && expanded != nullptr) {
            std::lock_guard lock(self->m_mutex);
            self->m_statements.emplace_back(expanded);
        }
        sqlite3_free(expanded);
        return 0;
    }

    static inline ProcessStatementRecorder* s_current = nullptr;
    std::mutex m_mutex;
    std::vector<std::string> m_statements;
};

bool is_query(const std::string& sql)
{
    const auto start = sql.find_first_not_of(" \n\t");
    if (start == std::string::npos) {
        return false;
    }
    for (const char* word : {"SELECT", "UPDATE", "DELETE", "WITH"}) {
        if (sql.compare(start, std::char_traits<char>::length(word), word) == 0) {
            return true;
        }
    }
    return false;
}

class QueryPlans : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& db = m_store.connection().db();
        SQLite::Statement item(db, "INSERT INTO items(source, source_url, item_url, title, published_at, "
                                   "first_seen_at, is_junk) VALUES ('s', 'https://f.example/', ?1, 't', ?2, ?3, ?4)");
        SQLite::Statement ioc(db, "INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES (?1, ?2, ?3, ?4)");
        const char* types[] = {"domain", "ip", "md5", "sha256"};
        for (int n = 0; n < 40; ++n) {
            const std::string when = format_rfc3339(now_utc() - std::chrono::hours(24 * n + 1));
            item.bind(1, "https://a.example/" + std::to_string(n));
            if (n % 5 == 0) {
                item.bind(2);
            } else {
                item.bind(2, when);
            }
            item.bind(3, when);
            item.bind(4, n > 3 ? 1 : 0);
            item.exec();
            item.reset();
            const auto id = m_store.connection().last_insert_rowid();
            for (const char* type : types) {
                ioc.bind(1, id);
                ioc.bind(2, type);
                ioc.bind(3, std::string(type) + "-" + std::to_string(n));
                ioc.bind(4, when);
                ioc.exec();
                ioc.reset();
            }
        }
        ASSERT_TRUE(m_store.connection().exec(
            "INSERT INTO ioc_enrichment(ioc, ioc_type, vt_score, vt_hits) VALUES ('md5-3', 'md5', 5, 4)"));
    }

    /// Runs `operation` with its statements traced and checks the plan of each query.
    /// `full_pass` names the one index that the operation may read whole.
    void expect_indexed(const std::string& name, const std::function<Status(store::StoreConnection&)>& operation,
                        const std::string& full_pass = "")
    {
        SCOPED_TRACE(name);
        std::vector<std::string> statements;
        {
            StatementRecorder recorder(m_store.connection());
            ASSERT_TRUE(operation(m_store.connection()));
            statements = recorder.statements();
        }
        expect_plans(statements, full_pass);
    }

    /// Checks the plan of each query among `statements`.
    void expect_plans(const std::vector<std::string>& statements, const std::string& full_pass = "")
    {
        int explained = 0;
        for (const auto& sql : statements) {
            if (!is_query(sql)) {
                continue;
            }
            SCOPED_TRACE(sql);
            ++explained;
            SQLite::Statement plan(m_store.connection().db(), "EXPLAIN QUERY PLAN " + sql);
            while (plan.executeStep()) {
                const std::string detail = plan.getColumn(3).getString();
                SCOPED_TRACE(detail);
                // A sort that keeps only the rows of a fixed LIMIT, or only the rows that share
                // one outer row (the indicators of one enrichment row), does not grow with the
                // store.
                if (detail.find("TEMP B-TREE") != std::string::npos) {
                    EXPECT_TRUE((detail == "USE TEMP B-TREE FOR ORDER BY" && has_fixed_limit(sql)) ||
                                detail == "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY");
                }
                // An automatic index is built from a whole pass over its table, on every run.
                EXPECT_EQ(detail.find("AUTOMATIC"), std::string::npos);
                // The schema table holds a few rows per table, however large the store, and a
                // JSON array bound to the statement (a retention batch) as many as it was given.
                if (detail.starts_with("SCAN ") && detail != "SCAN sqlite_master" &&
                    !detail.starts_with("SCAN json_each VIRTUAL TABLE")) {
                    EXPECT_TRUE(!full_pass.empty() && (detail.ends_with("USING COVERING INDEX " + full_pass) ||
                                                       detail.ends_with("USING INDEX " + full_pass)));
                }
                // A search must be narrowed by the time window or a key, not only by the
                // junk flag or an indicator type, which select most of the table.
                const std::string table = detail.substr(0, detail.find(' ', 7));
                if (table == "SEARCH items" || table == "SEARCH it") {
                    EXPECT_TRUE(detail.find("<expr>") != std::string::npos ||
                                detail.find("rowid=") != std::string::npos);
                }
                if (table == "SEARCH iocs" || table == "SEARCH i") {
                    EXPECT_TRUE(detail.find("item_id=") != std::string::npos ||
                                detail.find("value=") != std::string::npos);
                }
            }
        }
        EXPECT_GT(explained, 0) << "the operation ran no query";
    }

    static bool has_fixed_limit(const std::string& sql)
    {
        const auto limit = sql.rfind("LIMIT ");
        return limit != std::string::npos && sql.find_first_not_of("0123456789; \n", limit + 6) == std::string::npos;
    }

    testing::TempStore m_store;
    testing::TempDir m_out;
};

TEST_F(QueryPlans, ReportsExportsAndRetentionUseIndexes)
{
    const auto out = [&](const char* file) { return (m_out.path() / file).string(); };
    for (const bool junk : {false, true}) {
        SCOPED_TRACE(junk ? "with junk" : "without junk");
        expect_indexed("stats", [&](auto& c) { return print_ti_stats(c, 14, junk); });
        expect_indexed("list", [&](auto& c) { return list_recent_items(c, 50, junk); });
        expect_indexed("export", [&](auto& c) { return export_recent_items_csv(c, out("items.csv"), 1000, junk); });
        expect_indexed("export-iocs", [&](auto& c) { return export_recent_iocs_csv(c, out("iocs.csv"), 5000, junk); });
        expect_indexed("auto-export windows", [&](auto& c) -> Status {
            if (auto written = export_window_items_csv(c, out("a.csv"), WINDOW_ROW_CAP, junk, 7); !written) {
                return written;
            }
            if (auto written = export_window_iocs_csv(c, out("i.csv"), WINDOW_ROW_CAP, junk, 7); !written) {
                return written;
            }
            auto body = build_window_iocs_json(c, junk, 7, WINDOW_ROW_CAP);
            return body ? Status{} : fail(body.error());
        });
    }
    expect_indexed(
        "export-iocs-csv", [&](auto& c) { return indicators::export_ioc_csv(c, out("all.csv")); },
        "idx_iocs_type_value");
    expect_indexed("retain", [](auto& c) { return store::apply_retention(c); });
    EXPECT_EQ(m_store.scalar("SELECT count(*) FROM items"), 30) << "the retention run deleted the old items";
}

TEST_F(QueryPlans, StixBundleAndTaxiiCollectionsUseIndexes)
{
    // Many enrichment rows below the threshold: the walk must start from the flagged ones.
    for (int n = 0; n < 40; ++n) {
        ASSERT_TRUE(m_store.connection().exec("INSERT INTO ioc_enrichment(ioc, ioc_type, vt_hits) VALUES ('domain-" +
                                              std::to_string(n) + "', 'domain', " + std::to_string(n % 3) + ")"));
    }
    ASSERT_TRUE(m_store.connection().exec(std::string(STIX_OBJECTS_TABLE_SQL)));
    ASSERT_TRUE(m_store.connection().exec(
        "INSERT INTO stix_objects(id, type, raw) VALUES ('indicator--1', 'indicator', '{\"type\":\"indicator\"}')"));
    expect_indexed(
        "export-stix", [&](auto& c) { return indicators::export_stix_bundle(c, (m_out.path() / "b.json").string()); },
        "idx_ioc_enrichment_flagged");

    // The server only reads: a store that no writer has opened since its indexes changed
    // keeps the older ones, and is served through them as well, also by the readers that
    // served it before a writer changed its indexes.
    TaxiiServerState state;
    state.db_path = std::make_shared<const std::string>(m_store.path());
    state.base_url = std::make_shared<const std::string>("http://127.0.0.1:8080");
    state.readers = make_store_readers(m_store.path());
    ASSERT_TRUE(m_store.connection().exec("DROP INDEX idx_iocs_type_value;"
                                          "CREATE INDEX idx_iocs_type ON iocs(type);"
                                          "CREATE INDEX idx_iocs_value ON iocs(value);"));
    for (const bool older_indexes : {true, false}) {
        SCOPED_TRACE(older_indexes ? "TAXII objects, older indexes" : "TAXII objects, after a writer opened the store");
        if (!older_indexes) {
            ASSERT_TRUE(store::apply_schema(m_store.connection()));
        }
        std::vector<std::string> statements;
        {
            ProcessStatementRecorder recorder;
            for (const auto collection : {CURATED_COLLECTION_ID, STORED_COLLECTION_ID}) {
                const std::string path = "/taxii2/api/collections/" + std::string(collection) + "/objects/";
                for (const std::string query : {"", "?limit=1"}) {
                    SCOPED_TRACE(path + query);
                    const auto answer = answer_taxii_request(state, "GET", path + query, std::nullopt);
                    ASSERT_EQ(answer.status, 200) << answer.body.value_or("");
                }
            }
            statements = recorder.statements();
        }
        expect_plans(statements, "idx_ioc_enrichment_flagged");
    }
}

} // namespace
} // namespace vorna::exchange
