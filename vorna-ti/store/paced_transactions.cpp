#include "store/paced_transactions.h"

#include <algorithm>
#include <limits>
#include <thread>

#include <sqlite3.h>

namespace vorna::store {

namespace {

/// A step aims at this fraction of a transaction's time, so a transaction ends close to its aim.
constexpr int STEPS_PER_TRANSACTION = 10;

/// Sizes the steps so that each takes about a tenth of a transaction's time: the next size is
/// the last one scaled by how far its time was from that, at most halved or doubled at a step
/// and kept within the limits.
class StepSize {
public:
    explicit StepSize(const TransactionPace& pace)
        : m_largest(std::max<std::int64_t>(pace.largest_step, 1)),
          m_size(std::clamp<std::int64_t>(pace.first_step, 1, m_largest)),
          m_aim(std::chrono::duration<double>(pace.target_transaction).count() / STEPS_PER_TRANSACTION)
    {}

    [[nodiscard]] std::int64_t size() const { return m_size; }

    void adjust(std::chrono::steady_clock::duration took)
    {
        const double seconds = std::chrono::duration<double>(took).count();
        const double factor = seconds > 0 ? std::clamp(m_aim / seconds, 0.5, 2.0) : 2.0;
        const auto scaled = static_cast<std::int64_t>(static_cast<double>(m_size) * factor);
        m_size = std::clamp<std::int64_t>(scaled, 1, m_largest);
    }

private:
    std::int64_t m_largest;
    std::int64_t m_size;
    double m_aim;
};

/// Whether a store error tells of a write that found no room left on the disk: for the log's
/// pages, or for the index of the log that grows beside it.
bool out_of_room(const Error& error) { return error.code == SQLITE_FULL || error.code == SQLITE_IOERR_SHMSIZE; }

} // namespace

Status run_paced_transactions(StoreConnection& connection, const TransactionPace& pace, const PacedStep& step,
                              const PacedHooks& hooks)
{
    const auto now = [&] { return pace.clock ? pace.clock() : std::chrono::steady_clock::now(); };
    StepSize size(pace);
    std::chrono::steady_clock::duration last_commit{};
    std::chrono::steady_clock::time_point ended{};
    std::int64_t units = 0;
    // Runs one transaction of at most `most_units` units; gives whether the steps are done.
    const auto transaction_of_steps = [&](std::int64_t most_units) -> Result<bool> {
        units = 0;
        // The write lock is taken at once: a read that later turns into a write can fail
        // without waiting when another writer committed in between.
        auto transaction = Transaction::begin_in_turn(connection);
        if (!transaction) {
            return fail(transaction.error());
        }
        const auto started = now();
        bool finished = false;
        while (!finished) {
            const std::int64_t asked = std::min(size.size(), most_units - units);
            const auto step_started = now();
            auto handled = guarded([&]() -> Result<std::int64_t> { return step(asked); });
            if (!handled) {
                return fail(handled.error());
            }
            const auto step_ended = now();
            const auto took = step_ended - step_started;
            size.adjust(took);
            finished = *handled < asked;
            units += *handled;
            const auto next_step = took * size.size() / asked;
            if (units >= most_units || step_ended - started + next_step + last_commit > pace.target_transaction) {
                break;
            }
        }
        const auto committing = now();
        if (auto committed = transaction->commit(); !committed) {
            return fail(committed.error());
        }
        ended = now();
        last_commit = ended - committing;
        return finished;
    };
    constexpr std::int64_t NO_LIMIT = std::numeric_limits<std::int64_t>::max();
    std::int64_t most_units = NO_LIMIT;
    while (true) {
        auto finished = transaction_of_steps(most_units);
        if (!finished && hooks.make_room && out_of_room(finished.error())) {
            // A quarter of the units leaves their pages room where all of them found none; the
            // disk is full for this work only when a single unit finds none.
            do {
                hooks.make_room();
                const std::int64_t tried = units > 0 ? units : std::min(size.size(), most_units);
                most_units = std::max<std::int64_t>(tried / 4, 1);
                finished = transaction_of_steps(most_units);
            } while (!finished && out_of_room(finished.error()) && most_units > 1);
        } else if (finished && most_units != NO_LIMIT && units >= most_units) {
            most_units += most_units / 4 + 1;
        }
        if (!finished) {
            return fail(finished.error());
        }
        if (*finished) {
            return {};
        }
        if (hooks.between) {
            hooks.between();
        }
        const auto paused = now() - ended;
        if (paused < pace.pause_between) {
            std::this_thread::sleep_for(pace.pause_between - paused);
        }
    }
}

} // namespace vorna::store
