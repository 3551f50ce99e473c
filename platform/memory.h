#pragma once

/// What the process holds of the system's memory.
namespace vorna {

/// Gives back to the system the memory that freed allocations left in the allocator's pools,
/// in every thread's pool. Without it, a large value freed on one thread stays counted to the
/// process until that thread's pool serves another as large.
void return_free_memory() noexcept;

} // namespace vorna
