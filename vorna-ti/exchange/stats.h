#pragma once

#include <cstdint>

#include "platform/error.h"
#include "store/connection.h"

namespace vorna::exchange {

/// Prints the statistics report on standard output: the items first stored in the last
/// `days` days and their indicators by type, most frequent first; junk items are left out
/// unless `include_junk`. Nothing is printed when a query fails (the store's error).
Status print_ti_stats(store::StoreConnection& connection, std::int64_t days, bool include_junk);

} // namespace vorna::exchange
