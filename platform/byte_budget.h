#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vorna {

class ByteBudget;

/// A share of a `ByteBudget`, given back when the handle ends (or on `release`). Holds a
/// shared reference, so the budget outlives every lease taken from it.
class BudgetLease {
public:
    BudgetLease() = default;
    BudgetLease(BudgetLease&& other) noexcept;
    BudgetLease& operator=(BudgetLease&& other) noexcept;
    BudgetLease(const BudgetLease&) = delete;
    BudgetLease& operator=(const BudgetLease&) = delete;
    ~BudgetLease() { release(); }

    /// Gives the share back now; a second call does nothing.
    void release() noexcept;
    /// The bytes this lease holds (0 once released).
    [[nodiscard]] std::size_t bytes() const { return m_bytes; }

private:
    friend class ByteBudget;
    BudgetLease(std::shared_ptr<ByteBudget> budget, std::size_t bytes) : m_budget(std::move(budget)), m_bytes(bytes) {}
    std::shared_ptr<ByteBudget> m_budget;
    std::size_t m_bytes = 0;
};

/// A number of bytes shared by tasks that work on large values at once. A share is granted in
/// the order asked for, once it fits beside the shares taken; a share larger than the whole
/// budget is granted when no other is taken, and then is the only one. Waiting cannot fail.
/// A holder must give its lease back before it asks again: a second share asked while the
/// first is held can wait on the holder itself.
class ByteBudget : public std::enable_shared_from_this<ByteBudget> {
public:
    /// A budget of `bytes` (0 grants every share alone).
    static std::shared_ptr<ByteBudget> create(std::size_t bytes);

    /// Waits until `bytes` can be taken, after every share asked for earlier, and takes them.
    /// A share of 0 bytes is granted at once.
    BudgetLease take(std::size_t bytes);

    /// The whole budget.
    [[nodiscard]] std::size_t capacity() const { return m_capacity; }

    /// How many callers are blocked in `take` right now (for tests and diagnostics).
    [[nodiscard]] std::size_t waiting() const { return m_waiting.load(); }

    /// The bytes taken right now.
    [[nodiscard]] std::size_t taken() const { return m_taken_bytes.load(); }

private:
    friend class BudgetLease;
    explicit ByteBudget(std::size_t bytes) : m_capacity(bytes) {}
    void give_back(std::size_t bytes) noexcept;

    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_in_flight = 0;     ///< guarded by m_mutex
    std::uint64_t m_next_ticket = 0; ///< guarded by m_mutex: the ticket the next caller gets
    std::uint64_t m_now_serving = 0; ///< guarded by m_mutex: the only ticket that may be granted
    std::atomic<std::size_t> m_waiting{0};
    std::atomic<std::size_t> m_taken_bytes{0};
};

} // namespace vorna
