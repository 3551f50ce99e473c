#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/app_state.h"
#include "platform/error.h"
#include "view/frame.h"
#include "view/window_icon.h"

namespace vorna::ui {

/// The options of the program window.
struct WindowOptions {
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::shared_ptr<const WindowIcon> icon;
};

/// Creates the application object once the window exists.
using AppCreator = std::function<std::unique_ptr<AppState>()>;

/// A bounded run for programs that drive the window themselves (the smoke tests): draw
/// `frames` frames, calling `before_frame` before each, write a PNG of the last one to
/// `screenshot` when set, and close. With `finished`, the run closes after the first frame
/// for which it gives true, and `frames` is only the upper bound.
struct ScriptedRun {
    int frames = 0;
    std::function<void(AppState&, UiContext&, int frame)> before_frame;
    std::function<bool(const AppState&)> finished;
    std::filesystem::path screenshot;
};

/// Opens the window, creates the application with `create_app` and runs the event loop
/// until the window is closed (or the scripted frames are drawn). The toolkit's error
/// when no window or drawing context can be made.
Status run_window(const WindowOptions& options, const AppCreator& create_app, const ScriptedRun* script = nullptr);

} // namespace vorna::ui
