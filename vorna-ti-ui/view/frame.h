#pragma once

#include "core/app_state.h"
#include "core/desktop_open.h"
#include "view/fonts.h"
#include "view/frame_pacing.h"

struct ImDrawList;

namespace vorna::ui {

/// What the drawing code keeps beside `AppState` for the toolkit: the faces, the repaint
/// request of the current frame and the panels' drawing lists of the current frame.
struct UiContext {
    Fonts fonts;
    /// Opens a folder after a STIX export (the desktop's file manager).
    FolderOpener folder_opener = open_folder;
    Repaint repaint = Repaint::None;
    bool stats_days_typing = false;
    ImDrawList* top_panel_list = nullptr;
    ImDrawList* central_panel_list = nullptr;

    /// Asks for another frame soon.
    void request_repaint() { repaint = Repaint::Soon; }
    /// Asks for another frame at an animation's pace, unless one is asked for sooner.
    void request_animation_frame()
    {
        if (repaint == Repaint::None) {
            repaint = Repaint::Animation;
        }
    }
};

/// The per-frame update: lays out the whole window and moves finished jobs' outcomes into
/// the state. Runs on the UI thread inside the toolkit's frame.
void update_frame(AppState& state, UiContext& ui);

} // namespace vorna::ui
