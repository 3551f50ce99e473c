/*
 * Decodes the built-in PNG bytes with stb_image into a shared, read-only RGBA icon, copying the
 * pixels out so that stb's buffer is freed on return.
 */
#include "view/window_icon.h"

#include <stb_image.h>

#include <fmt/format.h>

#include "view/icon_data.h"

namespace vorna::ui {

Result<std::shared_ptr<const WindowIcon>> load_window_icon()
{
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asking for four channels makes stb return four bytes per pixel whatever the file stores, so
    // a 16 by 16 icon gives 1024 bytes.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(assets::ICON_PNG, static_cast<int>(assets::ICON_PNG_SIZE), &width, &height, &channels,
                              RGBA_CHANNELS),
        stbi_image_free);
    if (!pixels) {
        return fail(fmt::format("assets/icon.png: {}", stbi_failure_reason()));
    }
    auto icon = std::make_shared<WindowIcon>();
    icon->width = width;
    icon->height = height;
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * RGBA_CHANNELS;
    icon->rgba.assign(pixels.get(), pixels.get() + size);
    return std::shared_ptr<const WindowIcon>(std::move(icon));
}

} // namespace vorna::ui
