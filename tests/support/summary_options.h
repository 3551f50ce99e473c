#pragma once

#include "summarizer/summary.h"

namespace vorna::testing {

/// The summary settings the summarizer tests run with: at most eight lead sentences, topped
/// up to five, 1800 bytes.
inline const summarizer::SummaryOptions SUMMARY_OPTIONS{8, 5, 1800};

} // namespace vorna::testing
