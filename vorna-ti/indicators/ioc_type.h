#pragma once

#include <optional>
#include <string_view>

#include "ioc_scan/ioc_type.h"

namespace vorna::indicators {

using ioc_scan::IocType;
using ioc_scan::ioc_type_word;

/// The kind whose stored word is exactly `word`, or nothing.
std::optional<IocType> ioc_type_from_word(std::string_view word);

} // namespace vorna::indicators
