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
    /// Units of work in the first step: at 1 000 000 items on a cold cache, retention's 1000
    /// took 0.56 s, more than the whole aim.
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

/// What a paced run does around its transactions.
struct PacedHooks {
    /// Runs after each commit but the last, at the start of the pause.
    std::function<void()> between{};
    /// When given, a transaction that finds no room left on the disk is rolled back, this runs
    /// (it should free room, for example by copying the log into the store file) and the
    /// transaction runs again with a quarter of the units it had handled, and so on until it
    /// commits or a transaction of one unit finds no room. The transactions after it hold at
    /// most that many, a quarter more after each one that filled its share.
    /// Only for steps that choose their units from the store alone, so that the units of a
    /// rolled-back transaction are chosen again.
    std::function<void()> make_room{};
};

/// Runs `step` in transactions of their own ("BEGIN IMMEDIATE") until a step handles fewer
/// units than asked for. A transaction runs steps until one more would carry it, commit
/// included, past the pace's aim; so it ends near the aim however slow the store has become,
/// instead of after a number of units sized by the transactions before it. Between two
/// transactions the writer lock is left free for the pause. An error rolls back the
/// transaction it happened in and is given unchanged; the transactions before it stay
/// committed.
Status run_paced_transactions(StoreConnection& connection, const TransactionPace& pace, const PacedStep& step,
                              const PacedHooks& hooks = {});

} // namespace vorna::store
