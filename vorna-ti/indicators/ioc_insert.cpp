/*
 * Stores parsed indicators as iocs rows of one item inside a single transaction run through the
 * store's guarded call. One insert statement is reused for every indicator, and the call returns
 * the sum of the rows each execution changed.
 */
#include "indicators/ioc_insert.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/time.h"

namespace vorna::indicators {

namespace {

// With OR IGNORE, a row the table refuses as already present changes nothing, so exec gives 0 for
// it and only new rows raise the count.
constexpr std::string_view INSERT_SQL =
    "INSERT OR IGNORE INTO iocs(item_id, type, value, first_seen_at, ingested_at) VALUES (?1, ?2, ?3, ?4, ?5)";

} // namespace

Result<std::size_t> insert_iocs(store::StoreConnection& connection, std::int64_t item_id,
                                const std::vector<ParsedIoc>& iocs)
{
    // An empty list returns 0 without opening a transaction.
    if (iocs.empty()) {
        return 0;
    }
    // The stamp is taken once, before the loop, so first_seen_at and ingested_at are equal on
    // every row of the call.
    const std::string stamp = format_rfc3339(now_utc());
    return store::guarded([&]() -> Result<std::size_t> {
        auto transaction = store::Transaction::begin_in_turn(connection);
        if (!transaction) {
            return fail(transaction.error());
        }
        std::size_t inserted = 0;
        {
            SQLite::Statement insert(connection.db(), std::string(INSERT_SQL));
            for (const auto& ioc : iocs) {
                insert.reset();
                insert.bind(1, item_id);
                insert.bind(2, std::string(ioc_type_word(ioc.ioc_type)));
                insert.bind(3, ioc.value);
                insert.bind(4, stamp);
                insert.bind(5, stamp);
                inserted += static_cast<std::size_t>(insert.exec());
            }
        }
        if (auto committed = transaction->commit(); !committed) {
            return fail(committed.error());
        }
        return inserted;
    });
}

} // namespace vorna::indicators
