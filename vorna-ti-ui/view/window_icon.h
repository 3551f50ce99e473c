#pragma once

#include <memory>
#include <vector>

#include "platform/error.h"

namespace vorna::ui {

/// Bytes of one RGBA pixel.
inline constexpr int RGBA_CHANNELS = 4;

/// The decoded window icon: 8-bit RGBA pixels, row by row.
struct WindowIcon {
    std::vector<unsigned char> rgba;
    int width = 0;
    int height = 0;
};

/// Decodes the built-in icon (assets/icon.png); the error's message begins with
/// "assets/icon.png" when it does not decode.
Result<std::shared_ptr<const WindowIcon>> load_window_icon();

} // namespace vorna::ui
