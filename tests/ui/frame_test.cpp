// The frame loop's pacing, the fonts' fallback glyphs and the stacking of the busy boxes,
// drawn by the toolkit without a window.
#include "view/frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include "core/glyphs.h"
#include "support/temp_store.h"
#include "view/fonts.h"
#include "view/frame_pacing.h"

namespace vorna::ui {
namespace {

TEST(FramePacer, AnIdleWindowWaitsWithoutATimeLimit)
{
    const LoopWait paced{false, FramePacer::FRAME_INTERVAL_SECONDS};
    const LoopWait idle{true, 0.0};
    struct Case {
        std::string name;
        std::vector<bool> repaints;
        std::vector<LoopWait> waits;
    };
    const std::vector<Case> cases = {
        {"after start-up: two frames to settle, then idle", {false, false, false}, {paced, paced, idle}},
        {"after a wake: two frames to settle, then idle again",
         {false, false, false, false, false, false},
         {paced, paced, idle, paced, paced, idle}},
        {"a spinner keeps frames coming until it goes",
         {false, false, false, true, true, true, false},
         {paced, paced, idle, paced, paced, paced, idle}},
        {"a request during the settling frames", {true, true, true, false}, {paced, paced, paced, idle}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacer pacer;
        std::vector<LoopWait> waits;
        for (const bool repaint : c.repaints) {
            waits.push_back(pacer.next_wait(repaint));
        }
        EXPECT_EQ(waits, c.waits);
    }
}

/// A toolkit context without a window: frames are laid out and rendered into draw lists.
class Headless : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1460.0F, 670.0F);
        io.DeltaTime = 1.0F / 60.0F;
        ui.fonts = load_fonts(io, nullptr, glyph_ranges({}));
    }
    void TearDown() override { ImGui::DestroyContext(m_context); }

    void frame(AppState& state)
    {
        ImGui::NewFrame();
        update_frame(state, ui);
        ImGui::Render();
    }

    /// The place of a window in the drawing order (later is drawn over earlier), or -1.
    static int display_index(const std::string& name)
    {
        const auto& windows = ImGui::GetCurrentContext()->Windows;
        for (int i = 0; i < windows.Size; ++i) {
            if (name == windows[i]->Name && windows[i]->Active) {
                return i;
            }
        }
        return -1;
    }

    UiContext ui;
    vorna::testing::TempStore store;

private:
    ImGuiContext* m_context = nullptr;
};

TEST_F(Headless, TheBusyBoxesStayUnderAndAsideOfThePopUpWindows)
{
    struct Case {
        std::string name;
        bool window_first;
        bool both_jobs;
    };
    const std::vector<Case> cases = {
        {"a window opened while the job runs", false, false},
        {"a job started while the window is open", true, false},
        {"both jobs", false, true},
    };
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open);
        AppState state(store.path(), store.open_another(), {}, {});
        state.ingest_busy = true;
        state.about_open = open;
        frame(state);
        frame(state);
        const ImRect box = ImGui::FindWindowByName("##ingest_busy_box")->Rect();
        EXPECT_EQ(box.Contains(ImVec2(730.0F, 335.0F)), !open) << "centred only while no window is open";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state(store.path(), store.open_another(), {}, {});
        (c.window_first ? state.stats_open : state.ingest_busy) = true;
        frame(state);
        state.stats_open = true;
        state.stats_busy = true;
        state.ingest_busy = true;
        state.enrich_busy = c.both_jobs;
        frame(state);
        frame(state);

        const int window = display_index("TI Stats");
        const int ingest_box = display_index("##ingest_busy_box");
        ASSERT_GE(window, 0);
        ASSERT_GE(ingest_box, 0);
        EXPECT_LT(ingest_box, window);
        EXPECT_GT(ingest_box, display_index("##central_panel"));
        EXPECT_FALSE(
            ImGui::FindWindowByName("##ingest_busy_box")->Rect().Overlaps(ImGui::FindWindowByName("TI Stats")->Rect()))
            << "the box moves aside while a window is open";
        if (c.both_jobs) {
            const int enrich_box = display_index("##enrich_busy_box");
            EXPECT_GT(enrich_box, ingest_box);
            EXPECT_LT(enrich_box, window);
        }
    }
}

TEST_F(Headless, TheFallbackFaceAddsOnlyTheGlyphsAsked)
{
    auto fallback = find_fallback_face();
    if (!fallback) {
        GTEST_SKIP() << "fontconfig knows no face for Chinese here";
    }
    const auto ranges = glyph_ranges({0x4E2D, 0xAD6D});

    const Fonts fonts = load_fonts(ImGui::GetIO(), &*fallback, ranges);

    for (ImFont* face : {fonts.regular, fonts.strong, fonts.heading, fonts.mono}) {
        EXPECT_NE(face->FindGlyphNoFallback(0x4E2D), nullptr);
        EXPECT_NE(face->FindGlyphNoFallback(0xAD6D), nullptr);
        EXPECT_EQ(face->FindGlyphNoFallback(0x4E2E), nullptr) << "a glyph no text asked for";
        EXPECT_NE(face->FindGlyphNoFallback('A'), nullptr);
    }
}

} // namespace
} // namespace vorna::ui
