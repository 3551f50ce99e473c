#pragma once

#include <utility>

#include "store/connection.h"

namespace vorna::testing {

/// The store connections opened while it lives wait as `wait` says.
class ScopedBusyWait {
public:
    explicit ScopedBusyWait(store::BusyWait wait) : m_before(store::busy_wait())
    {
        store::set_busy_wait(std::move(wait));
    }
    ~ScopedBusyWait() { store::set_busy_wait(m_before); }
    ScopedBusyWait(const ScopedBusyWait&) = delete;
    ScopedBusyWait& operator=(const ScopedBusyWait&) = delete;

private:
    store::BusyWait m_before;
};

} // namespace vorna::testing
