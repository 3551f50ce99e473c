#pragma once

#include <string_view>

/// Fixed outside hosts, brand texts and the product's own identity, in one place. Each
/// section belongs to the feature named in its heading; compare hosts as each caller says.
namespace vorna::sites {

// ---- The product itself ----------------------------------------------------------------

// ---- Feed and article collection ---------------------------------------------------------

// ---- Summariser publishers -----------------------------------------------------------------

} // namespace vorna::sites
