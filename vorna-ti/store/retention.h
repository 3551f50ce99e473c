#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/error.h"
#include "store/connection.h"

namespace vorna::store {

/// How retention spreads its work over transactions.
struct RetentionPace {
    /// Items in the first step of each phase: at 1 000 000 items on a cold cache, 1000 took
    /// 0.56 s, more than the whole aim.
    std::int64_t first_step = 100;
    std::int64_t largest_step = 50000; ///< the most items in one step
    /// The time one transaction should take from its start to the end of its commit. A
    /// transaction runs steps, each sized to a small part of this time, and commits before a
    /// step that would carry it past.
    std::chrono::milliseconds target_transaction{500};
    /// The pause between two transactions, in which other writers take the lock: longer than
    /// the 100 ms that SQLite's busy wait sleeps at most between two tries.
    std::chrono::milliseconds pause_between{110};
    /// The log size, in pages, at which the run waits between two transactions until the log
    /// is copied into the store file, so that the next writer starts it over (512 MiB of 4 KiB
    /// pages).
    std::int64_t checkpoint_pages = 131072;
    /// The share of the room left for the log on its filesystem (the free room there and the
    /// log file's own size) past which the log is copied too, however small: the rest is for the
    /// next transaction's pages. 0 copies at `checkpoint_pages` alone.
    double room_share = 0.5;
    /// The clock the steps and commits are timed by; empty means the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock{};
};

/// Ages the collection: items older than 30 days are deleted together with their indicator,
/// tag and technique rows (their CVE and malware rows follow by themselves), then items older
/// than 3 days become junk. Items that carry artifacts are left alone. The work runs in
/// batches, each its own short transaction, so other writers are never locked out for long;
/// the end state is that of one run in one transaction. An error rolls back the batch it
/// happened in and is given unchanged; the batches before it stay done, and a later run
/// finishes the work. A batch that finds the disk full runs once more, with a quarter of its
/// items, after the log is copied into the store file.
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
