#include "store/paced_transactions.h"

#include <algorithm>
#include <thread>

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

} // namespace

Status run_paced_transactions(StoreConnection& connection, const TransactionPace& pace, const PacedStep& step,
                              const std::function<void()>& between)
{
    const auto now = [&] { return pace.clock ? pace.clock() : std::chrono::steady_clock::now(); };
    StepSize size(pace);
    std::chrono::steady_clock::duration last_commit{};
    while (true) {
        // The write lock is taken at once: a read that later turns into a write can fail
        // without waiting when another writer committed in between.
        auto transaction = Transaction::begin(connection, "BEGIN IMMEDIATE");
        if (!transaction) {
            return fail(transaction.error());
        }
        const auto started = now();
        bool finished = false;
        while (!finished) {
            const std::int64_t asked = size.size();
            const auto step_started = now();
            auto handled = guarded([&]() -> Result<std::int64_t> { return step(asked); });
            if (!handled) {
                return fail(handled.error());
            }
            const auto step_ended = now();
            const auto took = step_ended - step_started;
            size.adjust(took);
            finished = *handled < asked;
            const auto next_step = took * size.size() / asked;
            if (step_ended - started + next_step + last_commit > pace.target_transaction) {
                break;
            }
        }
        const auto committing = now();
        if (auto committed = transaction->commit(); !committed) {
            return committed;
        }
        const auto ended = now();
        last_commit = ended - committing;
        if (finished) {
            return {};
        }
        if (between) {
            between();
        }
        const auto paused = now() - ended;
        if (paused < pace.pause_between) {
            std::this_thread::sleep_for(pace.pause_between - paused);
        }
    }
}

} // namespace vorna::store
