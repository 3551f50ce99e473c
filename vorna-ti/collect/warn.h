#pragma once

#include <string_view>

namespace vorna::collect {

/// Writes a warning line that holds what a server answered to the error stream, its control
/// characters written out.
void warn(std::string_view line);

} // namespace vorna::collect
