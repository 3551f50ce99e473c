/*
 * Calls glibc's malloc_trim with no padding kept at each heap's top.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace vorna {

void return_free_memory() noexcept { malloc_trim(0); }

} // namespace vorna
