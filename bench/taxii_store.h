// The store that the TAXII benchmarks serve: 100 000 items and 1 000 000 indicators of which
// 10 000 are enriched, and 10 000 stored STIX objects. Built once at VORNA_BENCH_TAXII_DB
// (default /tmp/vorna-bench-taxii.db) and reused; delete the file to build it again.

#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store/connection.h"

namespace vorna::bench {

constexpr int ITEMS = 100'000;
constexpr int INDICATORS_PER_ITEM = 10;
constexpr int ENRICHED = 10'000;
constexpr int STORED_OBJECTS = 10'000;

/// The query that asks for the page after `body`, an objects envelope whose last member is
/// "next" (the server writes it so); empty when the envelope names no next page. The load is
/// the server's, not a parser's, so the envelope is not parsed.
inline std::string next_page_query(const std::string& body)
{
    static const std::string next_member = ",\"next\":\"";
    const auto at = body.rfind(next_member);
    if (at == std::string::npos) {
        return "";
    }
    return "&next=" + body.substr(at + next_member.size(), body.size() - at - next_member.size() - 2);
}

inline std::string bench_store_path()
{
    const char* given = std::getenv("VORNA_BENCH_TAXII_DB");
    return given != nullptr && *given != '\0' ? given : "/tmp/vorna-bench-taxii.db";
}

/// Builds the store when it is not there yet: every tenth indicator value recurs in a later
/// item, one enriched value in two is flagged, half of the stored objects are indicators.
inline void ensure_store(const std::string& path)
{
    if (std::filesystem::exists(path)) {
        return;
    }
    const std::string building = path + ".building";
    std::filesystem::remove(building);
    auto store = store::open_store_with_schema(building);
    if (!store) {
        throw std::runtime_error(store.error().message);
    }
    auto& db = store->db();
    static const char* const TYPES[] = {"domain", "ip", "url", "sha256", "md5", "email", "sha1", "cve"};
    SQLite::Transaction transaction(db);
    SQLite::Statement item(db, "INSERT INTO items(id, source, source_url, item_url, first_seen_at) "
                               "VALUES (?1, 'bench', 'https://feed.example/', ?2, '2026-01-01T00:00:00Z')");
    SQLite::Statement ioc(db, "INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES (?1, ?2, ?3, ?4)");
    for (int i = 1; i <= ITEMS; ++i) {
        item.bind(1, i);
        item.bind(2, fmt::format("https://news.example/{}", i));
        item.exec();
        item.reset();
        for (int j = 0; j < INDICATORS_PER_ITEM; ++j) {
            const int n = (i - 1) * INDICATORS_PER_ITEM + j;
            // The last value of every item after the ninth recurs from nine items before.
            const int value_number = n % 10 == 9 && i > 9 ? n - 9 * INDICATORS_PER_ITEM : n;
            const char* type = TYPES[value_number % 8];
            ioc.bind(1, i);
            ioc.bind(2, type);
            ioc.bind(3, fmt::format("value-{}.example", value_number));
            ioc.bind(4, fmt::format("2026-01-{:02}T00:00:{:02}Z", 1 + n % 28, n % 60));
            ioc.exec();
            ioc.reset();
        }
    }
    SQLite::Statement enrich(
        db, "INSERT OR IGNORE INTO ioc_enrichment(ioc, ioc_type, vt_hits, vt_score) VALUES (?1, ?2, ?3, ?4)");
    for (int k = 0; k < ENRICHED; ++k) {
        const int value_number = k * 97; // spread over the whole table
        enrich.bind(1, fmt::format("value-{}.example", value_number));
        enrich.bind(2, TYPES[value_number % 8]);
        enrich.bind(3, k % 2 == 0 ? 5 + k % 30 : 1);
        enrich.bind(4, k % 100);
        enrich.exec();
        enrich.reset();
    }
    db.exec("CREATE TABLE IF NOT EXISTS stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_stix_objects_type ON stix_objects(type)");
    SQLite::Statement stored(db, "INSERT INTO stix_objects(id, type, raw) VALUES (?1, ?2, ?3)");
    for (int k = 0; k < STORED_OBJECTS; ++k) {
        const std::string type = k % 2 == 0 ? "indicator" : "attack-pattern";
        const std::string id = fmt::format("{}--00000000-0000-4000-8000-{:012}", type, k);
        nlohmann::json object = {{"type", type},
                                 {"id", id},
                                 {"spec_version", "2.1"},
                                 {"created", "2026-01-01T00:00:00.000Z"},
                                 {"modified", "2026-01-01T00:00:00.000Z"},
                                 {"pattern", fmt::format("[domain-name:value = 'stored-{}.example']", k)},
                                 {"pattern_type", "stix"},
                                 {"valid_from", "2026-01-01T00:00:00Z"}};
        stored.bind(1, id);
        stored.bind(2, type);
        stored.bind(3, object.dump());
        stored.exec();
        stored.reset();
    }
    transaction.commit();
    std::filesystem::rename(building, path);
}

} // namespace vorna::bench
