#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "indicators/ioc_lines.h"
#include "platform/error.h"
#include "store/connection.h"

namespace vorna::indicators {

/// Stores the indicators as iocs rows of one item in one transaction, all stamped with the same
/// current time; gives the number of new rows (duplicates count 0). Any failure (an unknown
/// item included) rolls the whole call back and gives the store's error.
Result<std::size_t> insert_iocs(store::StoreConnection& connection, std::int64_t item_id,
                                const std::vector<ParsedIoc>& iocs);

} // namespace vorna::indicators
