#pragma once

namespace vorna::ui {

/// What the frame just drawn asks of the next one: nothing, a frame at an animation's pace
/// (a running job's spinner), or a frame soon (a fading toast, a job's outcome, new glyphs).
enum class Repaint { None, Animation, Soon };

/// How the event loop waits before it draws the next frame: for input without a time limit,
/// or for input at most `timeout_seconds`.
struct LoopWait {
    bool forever = false;
    double timeout_seconds = 0.0;

    bool operator==(const LoopWait&) const = default;
};

/// Frames are drawn on input and on repaint requests. After each wake (input, or a job's
/// end while the window was idle) the toolkit gets a few frames at the display's pace to
/// settle its layout. A spinner alone gets the few frames a second it needs to turn, input
/// ending the wait at once. An idle window waits for input, or for a job's end, with no time
/// limit, so that it draws nothing and costs nothing while nothing changes.
class FramePacer {
public:
    static constexpr double FRAME_INTERVAL_SECONDS = 1.0 / 60.0;
    static constexpr double ANIMATION_INTERVAL_SECONDS = 1.0 / 10.0;
    static constexpr int FRAMES_AFTER_WAKING = 2;

    /// The wait before the next frame, given what the frame just drawn asked for and whether
    /// the wait before it was ended by an event rather than by its time limit.
    LoopWait next_wait(Repaint requested, bool woken)
    {
        if (woken) {
            m_frames_to_settle = FRAMES_AFTER_WAKING;
        }
        if (requested == Repaint::Soon || m_frames_to_settle > 0) {
            if (m_frames_to_settle > 0) {
                --m_frames_to_settle;
            }
            return LoopWait{false, FRAME_INTERVAL_SECONDS};
        }
        if (requested == Repaint::Animation) {
            return LoopWait{false, ANIMATION_INTERVAL_SECONDS};
        }
        return LoopWait{true, 0.0};
    }

private:
    int m_frames_to_settle = FRAMES_AFTER_WAKING;
};

} // namespace vorna::ui
