#include "platform/byte_budget.h"

#include <utility>

namespace vorna {

BudgetLease::BudgetLease(BudgetLease&& other) noexcept
    : m_budget(std::move(other.m_budget)), m_bytes(std::exchange(other.m_bytes, 0))
{}

BudgetLease& BudgetLease::operator=(BudgetLease&& other) noexcept
{
    if (this != &other) {
        release();
        m_budget = std::move(other.m_budget);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

void BudgetLease::release() noexcept
{
    if (m_budget) {
        m_budget->give_back(m_bytes);
        m_budget.reset();
    }
    m_bytes = 0;
}

std::shared_ptr<ByteBudget> ByteBudget::create(std::size_t bytes)
{
    return std::shared_ptr<ByteBudget>(new ByteBudget(bytes));
}

BudgetLease ByteBudget::take(std::size_t bytes)
{
    if (bytes == 0) {
        return {};
    }
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_next_ticket++;
    // First come, first served: a large share waiting for room is not passed again and again
    // by smaller ones that would fit beside the others.
    const auto granted = [&] {
        return ticket == m_now_serving &&
               (m_in_flight == 0 || (m_in_flight <= m_capacity && bytes <= m_capacity - m_in_flight));
    };
    // Only a caller that blocks counts as waiting: one granted at once never shows there.
    if (!granted()) {
        m_waiting.fetch_add(1);
        m_changed.wait(lock, granted);
        m_waiting.fetch_sub(1);
    }
    ++m_now_serving;
    m_in_flight += bytes;
    m_taken_bytes.store(m_in_flight);
    lock.unlock();
    // The next in line may fit beside this share.
    m_changed.notify_all();
    return BudgetLease(shared_from_this(), bytes);
}

void ByteBudget::give_back(std::size_t bytes) noexcept
{
    {
        std::lock_guard lock(m_mutex);
        m_in_flight -= bytes;
        m_taken_bytes.store(m_in_flight);
    }
    m_changed.notify_all();
}

} // namespace vorna
