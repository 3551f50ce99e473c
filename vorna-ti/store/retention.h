#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "store/connection.h"
#include "store/log_room.h"
#include "store/paced_transactions.h"

namespace vorna::store {

/// How retention spreads its work over transactions.
struct RetentionPace {
    /// The transactions' pace; a unit is one item.
    TransactionPace transactions{};
    /// The log size, in pages, at which the run waits between two transactions until the log
    /// is copied into the store file, so that the next writer starts it over (512 MiB of 4 KiB
    /// pages).
    std::int64_t checkpoint_pages = 131072;
    /// The share of the room left for the log on its filesystem (the free room there and the
    /// log file's own size) past which the log is copied too, however small: the rest is for the
    /// next transaction's pages. 0 copies at `checkpoint_pages` alone.
    double room_share = 0.5;
    /// The free room on the store's filesystem that the log never takes: a transaction that
    /// would take it finds the disk full (see `LogRoomReserve`).
    std::int64_t log_reserve_bytes = LOG_ROOM_RESERVE_BYTES;
};

/// Ages the collection: items older than 30 days are deleted together with their indicator,
/// tag and technique rows (their CVE and malware rows follow by themselves), then items older
/// than 3 days become junk. Items that carry artifacts are left alone. The work runs in
/// batches, each its own short transaction, so other writers are never locked out for long;
/// the end state is that of one run in one transaction. An error rolls back the batch it
/// happened in and is given unchanged; the batches before it stay done, and a later run
/// finishes the work. The log never takes the last of the free room on its disk (the pace's
/// reserve): a batch that would finds the disk full and runs again, with a quarter of its items
/// each time, after the log is copied into the store file; the run ends with the full disk only
/// when a single item finds no room.
Status apply_retention(StoreConnection& connection, const RetentionPace& pace = {});

/// The tables whose rows (by `item_id`) retention deletes together with their old item, in this
/// order, before the item itself. Every other table that references `items` is `artifacts`,
/// whose items are kept.
inline constexpr std::array<std::string_view, 5> RETENTION_CHILD_TABLES{"iocs", "item_tags", "item_techniques",
                                                                        "item_cves", "item_malware"};

/// Drops every table of the store (the schema's eleven and stix_objects) in one transaction
/// and compacts the file. Foreign keys are enforced again afterwards on every path.
Status reset_store(StoreConnection& connection);

} // namespace vorna::store
