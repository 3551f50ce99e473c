#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/error.h"
#include "store/connection.h"

namespace vorna::store {

/// How a long piece of work on the store is spread over short transactions, so that other
/// writers never wait long for the write lock.
struct TransactionPace {
    /// Units of work in the first step.
    std::int64_t first_step = 100;
    std::int64_t largest_step = 50000; ///< the most units in one step
    /// The time one transaction should take from its start to the end of its commit. A
    /// transaction runs steps, each sized to a small part of this time, and commits before a
    /// step that would carry it past.
    std::chrono::milliseconds target_transaction{500};
    /// The pause between two transactions, in which other writers take the lock: longer than
    /// the 100 ms that SQLite's busy wait sleeps at most between two tries.
    std::chrono::milliseconds pause_between{110};
    /// The clock the steps and commits are timed by; empty means the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock{};
};

/// One step of paced work: handles at most `asked` units and gives how many it handled. It may
/// throw what SQLiteCpp throws.
using PacedStep = std::function<Result<std::int64_t>(std::int64_t asked)>;

/// Runs `step` in transactions of their own ("BEGIN IMMEDIATE") until a step handles fewer
/// units than asked for. A transaction runs steps until one more would carry it, commit
/// included, past the pace's aim; so it ends near the aim however slow the store has become,
/// instead of after a number of units sized by the transactions before it. After each commit
/// but the last, `between` runs (when given) and the writer lock is left free for the rest of
/// the pause. An error rolls back the transaction it happened in and is given unchanged; the
/// transactions before it stay committed.
Status run_paced_transactions(StoreConnection& connection, const TransactionPace& pace, const PacedStep& step,
                              const std::function<void()>& between = {});

} // namespace vorna::store
