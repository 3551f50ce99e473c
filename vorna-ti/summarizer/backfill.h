#pragma once

#include <cstdint>

#include "platform/error.h"
#include "store/connection.h"
#include "summarizer/summary.h"

namespace vorna::summarizer {

/// Summarises up to `limit` stored items (newest id first) whose summary is missing or
/// shorter than 40 characters and whose content is not empty, and stores every summary of
/// at least 40 bytes, all in one transaction. Gives the number of summaries written, or the
/// store's error (nothing of the run is then kept).
Result<std::int64_t> backfill_summaries(store::StoreConnection& connection, const SummaryOptions& options,
                                        std::int64_t limit);

} // namespace vorna::summarizer
