#pragma once

namespace vorna::ui {

/// How the event loop waits before it draws the next frame: for input without a time limit,
/// or for input at most `timeout_seconds`.
struct LoopWait {
    bool forever = false;
    double timeout_seconds = 0.0;

    bool operator==(const LoopWait&) const = default;
};

/// Frames are drawn on input and on repaint requests (a running job's spinner asks for them
/// in every frame it shows). After each wake the toolkit gets a few frames at the display's
/// pace to settle its layout; then an idle window waits for input, or for a job's end, with
/// no time limit, so that it draws nothing and costs nothing while nothing changes.
class FramePacer {
public:
    static constexpr double FRAME_INTERVAL_SECONDS = 1.0 / 60.0;
    static constexpr int FRAMES_AFTER_WAKING = 2;

    /// The wait before the next frame, given whether the frame just drawn asked for another.
    LoopWait next_wait(bool repaint_requested)
    {
        if (repaint_requested || m_frames_to_settle > 0) {
            if (m_frames_to_settle > 0) {
                --m_frames_to_settle;
            }
            return LoopWait{false, FRAME_INTERVAL_SECONDS};
        }
        m_frames_to_settle = FRAMES_AFTER_WAKING;
        return LoopWait{true, 0.0};
    }

private:
    int m_frames_to_settle = FRAMES_AFTER_WAKING;
};

} // namespace vorna::ui
