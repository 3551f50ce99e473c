#pragma once

#include <cstddef>

namespace vorna::ui::assets {

/// The bytes of assets/icon.png, compiled into the program.
extern const unsigned char ICON_PNG[];
extern const std::size_t ICON_PNG_SIZE;

} // namespace vorna::ui::assets
