// The frame loop's pacing, the faces each character is drawn from, the stacking of the busy
// boxes and the pop-up windows' backgrounds, drawn by the toolkit without a window.
#include "view/frame.h"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include "core/glyphs.h"
#include "support/temp_store.h"
#include "view/fonts.h"
#include "view/frame_pacing.h"

namespace vorna::ui {
namespace {

TEST(FramePacer, AnIdleWindowWaitsWithoutATimeLimitAndASpinnerAlonePacesSlowly)
{
    // `paced` waits one display frame, `turning` waits the spinner's longer interval, and `idle`,
    // as the test name says, waits without a time limit.
    const LoopWait paced{false, FramePacer::FRAME_INTERVAL_SECONDS};
    const LoopWait turning{false, FramePacer::ANIMATION_INTERVAL_SECONDS};
    const LoopWait idle{true, 0.0};
    constexpr Repaint NONE = Repaint::None;
    constexpr Repaint SPIN = Repaint::Animation;
    constexpr Repaint SOON = Repaint::Soon;
    struct Step {
        Repaint requested;
        bool woken;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::vector<LoopWait> waits;
    };
    // Traced rule: after start-up and after any wake, the pacer gives two paced waits whatever is
    // requested. After that, Soon keeps the display's pace, Animation the spinner's pace, and None
    // idles. For example, in the spinner case a wake gives paced, paced, then turning, and a None
    // step goes back to idle.
    const std::vector<Case> cases = {
        {"after start-up: two frames to settle, then idle",
         {{NONE, false}, {NONE, false}, {NONE, false}},
         {paced, paced, idle}},
        {"after a wake: two frames to settle, then idle again",
         {{NONE, false}, {NONE, false}, {NONE, false}, {NONE, true}, {NONE, false}, {NONE, false}},
         {paced, paced, idle, paced, paced, idle}},
        {"a spinner alone keeps frames coming at its own pace until it goes",
         {{NONE, false}, {NONE, false}, {NONE, false}, {SPIN, true}, {SPIN, false}, {SPIN, false}, {NONE, false}},
         {paced, paced, idle, paced, paced, turning, idle}},
        {"input while a spinner turns settles at the display's pace, then the spinner's",
         {{SPIN, false}, {SPIN, false}, {SPIN, false}, {SPIN, true}, {SPIN, false}, {SPIN, false}},
         {paced, paced, turning, paced, paced, turning}},
        {"a frame asked soon beats the spinner's pace",
         {{SPIN, false}, {SPIN, false}, {SOON, false}, {SPIN, false}},
         {paced, paced, paced, turning}},
        {"a request during the settling frames",
         {{SOON, false}, {SOON, false}, {SOON, false}, {NONE, false}},
         {paced, paced, paced, idle}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses a fresh pacer, because its settling count carries over from one call to
        // the next.
        FramePacer pacer;
        std::vector<LoopWait> waits;
        for (const auto& step : c.steps) {
            // The wait depends on the earlier calls as well as on this step, so the whole sequence
            // is compared.
            waits.push_back(pacer.next_wait(step.requested, step.woken));
        }
        EXPECT_EQ(waits, c.waits);
    }
}

/// A toolkit context without a window: frames are laid out and rendered into draw lists.
class Headless : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own toolkit context; TearDown destroys it, so no window state carries
        // over between tests.
        m_context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // With no settings file, window places are neither read from nor saved to disk between
        // runs.
        io.IniFilename = nullptr;
        // The 1460x670 display puts its centre at (730, 335), which the busy-box test checks.
        io.DisplaySize = ImVec2(1460.0F, 670.0F);
        // The toolkit asserts on a zero time step when a frame starts, so a 60 Hz step is set.
        io.DeltaTime = 1.0F / 60.0F;
        ui.fonts = load_fonts(io, nullptr, {});
    }
    void TearDown() override { ImGui::DestroyContext(m_context); }

    // One full frame: layout, the viewer's update, then rendering into draw lists. Tests run two
    // frames before checking, because the toolkit settles a new window's size and place over its
    // first frames.
    void frame(AppState& state)
    {
        ImGui::NewFrame();
        update_frame(state, ui);
        ImGui::Render();
    }

    /// The place of a window in the drawing order (later is drawn over earlier), or -1.
    static int display_index(const std::string& name)
    {
        // The context's window list runs in display order, back to front. Windows that were not
        // submitted this frame are skipped, so a closed one reports -1.
        const auto& windows = ImGui::GetCurrentContext()->Windows;
        for (int i = 0; i < windows.Size; ++i) {
            if (name == windows[i]->Name && windows[i]->Active) {
                return i;
            }
        }
        return -1;
    }

    // Shared by all frames of a test; frames write their repaint request into it.
    UiContext ui;
    // A store file of the test's own, so each AppState gets its own connection.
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
    // With only a job running, the busy box covers the display's centre; with the About window
    // open, it must leave the centre.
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
        // The busy box must be drawn above the central panel but below the pop-up window, and it
        // must not cover it.
        EXPECT_LT(ingest_box, window);
        EXPECT_GT(ingest_box, display_index("##central_panel"));
        EXPECT_FALSE(
            ImGui::FindWindowByName("##ingest_busy_box")->Rect().Overlaps(ImGui::FindWindowByName("TI Stats")->Rect()))
            << "the box moves aside while a window is open";
        if (c.both_jobs) {
            const int enrich_box = display_index("##enrich_busy_box");
            // A second busy box stacks above the first and still stays under the window.
            EXPECT_GT(enrich_box, ingest_box);
            EXPECT_LT(enrich_box, window);
        }
    }
}

TEST_F(Headless, ARunningJobsSpinnerAsksForFramesAtItsOwnPace)
{
    struct Case {
        std::string name;
        bool ingest;
        bool enrich;
        bool toast;
        Repaint expected;
    };
    // Soon wins over Animation, because a fading toast needs frames at the display's pace even
    // while a spinner turns.
    const std::vector<Case> cases = {
        {"nothing runs", false, false, false, Repaint::None},
        {"an ingest", true, false, false, Repaint::Animation},
        {"an enrichment with its progress", false, true, false, Repaint::Animation},
        {"a fading toast beside a job", true, false, true, Repaint::Soon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state(store.path(), store.open_another(), {}, {});
        state.ingest_busy = c.ingest;
        state.enrich_busy = c.enrich;
        if (c.toast) {
            state.toast_text = "Exported";
            state.toast_started = std::chrono::steady_clock::now();
        }
        // Cleared before each frame so that a value left by the previous case cannot pass the
        // check.
        ui.repaint = Repaint::None;
        frame(state);
        EXPECT_EQ(ui.repaint, c.expected);
    }
}

TEST_F(Headless, TheBusyDimmingBlendsEachPixelOnce)
{
    // With software rendering every blended layer over the whole window costs a large part of
    // a frame, and the spinner keeps frames coming while a job runs.
    AppState state(store.path(), store.open_another(), {}, {});
    state.ingest_busy = true;
    frame(state);
    frame(state);

    // Adds up the area of translucent black rectangles. Each is four consecutive vertices that are
    // black with partial alpha and run top-left, top-right, bottom-right, bottom-left, so the
    // edges line up as the position checks require.
    float dimmed_area = 0.0F;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const auto& vertices = data->CmdLists[n]->VtxBuffer;
        const auto translucent_black = [&](int i) {
            const ImU32 alpha = vertices[i].col >> IM_COL32_A_SHIFT;
            // The colour bits other than alpha must be zero (black), and alpha must be strictly
            // between 0 and 255, so neither invisible nor opaque.
            return (vertices[i].col & ~IM_COL32_A_MASK) == 0 && alpha > 0 && alpha < 0xFFU;
        };
        for (int i = 0; i + 3 < vertices.Size; ++i) {
            if (translucent_black(i) && translucent_black(i + 1) && translucent_black(i + 2) &&
                translucent_black(i + 3) && vertices[i].pos.y == vertices[i + 1].pos.y &&
                vertices[i + 1].pos.x == vertices[i + 2].pos.x && vertices[i + 2].pos.y == vertices[i + 3].pos.y &&
                vertices[i + 3].pos.x == vertices[i].pos.x) {
                dimmed_area +=
                    (vertices[i + 2].pos.x - vertices[i].pos.x) * (vertices[i + 2].pos.y - vertices[i].pos.y);
                // Skips the rest of this rectangle so that its later vertices are not taken as the
                // start of another one.
                i += 3;
            }
        }
    }
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // For the 1460x670 display, the dimmed area must exceed 0.9 x 978200 = 880380 square units but
    // not the full 978200; more than that means some pixels were blended twice.
    EXPECT_GT(dimmed_area, 0.9F * display.x * display.y) << "the panels are dimmed";
    EXPECT_LE(dimmed_area, display.x * display.y) << "no part of the window is dimmed twice";
}

TEST_F(Headless, PopUpWindowsAndTheirTextAreasAreOpaque)
{
    const std::string long_title(300, 'W');
    AppState state(store.path(), store.open_another(),
                   {ItemListRow{1, long_title, "https://news.example/a", std::nullopt, "news.example", "2025"}}, {});
    state.stats_open = true;
    state.stats_text = "[+] TI Stats (last 14 days)";
    state.summary_open = true;
    state.summary_item = 1;
    state.summary_text = "A summary.";
    state.techniques_open = true;
    state.techniques = {"T1566 Phishing"};
    state.weekly_open = true;
    state.weekly_text = "# Weekly report";
    state.about_open = true;
    frame(state);
    frame(state);

    // A window's background is the first thing it draws; a text area is a child window whose
    // background the toolkit may draw into its parent's list.
    const auto check = [](const ImGuiWindow* window) {
        SCOPED_TRACE(window->Name);
        ASSERT_GT(window->DrawList->VtxBuffer.Size, 0);
        // Only the alpha byte of the window's first vertex, its background, is checked; 0xFF means
        // fully opaque.
        EXPECT_EQ(window->DrawList->VtxBuffer[0].col >> IM_COL32_A_SHIFT, 0xFFU);
        for (const ImGuiWindow* child : window->DC.ChildWindows) {
            SCOPED_TRACE(child->Name);
            const ImVec2 max(child->Pos.x + child->Size.x, child->Pos.y + child->Size.y);
            for (const ImDrawList* list : {window->DrawList, child->DrawList}) {
                const auto& vertices = list->VtxBuffer;
                for (int i = 0; i + 2 < vertices.Size; ++i) {
                    // A child's background is found as a run of vertices whose first vertex is the
                    // child's top-left corner and whose third is its bottom-right. It is searched
                    // in both lists, because the toolkit may draw it into the parent's list.
                    const bool fills_child = vertices[i].pos.x == child->Pos.x && vertices[i].pos.y == child->Pos.y &&
                                             vertices[i + 2].pos.x == max.x && vertices[i + 2].pos.y == max.y;
                    if (fills_child) {
                        EXPECT_EQ(vertices[i].col >> IM_COL32_A_SHIFT, 0xFFU);
                    }
                }
            }
        }
    };
    // A missing window fails the assertion before `check` reads through a null pointer.
    for (const char* title : {"TI Stats", "Item Summary", "MITRE Techniques", "Weekly Report", "About"}) {
        const ImGuiWindow* window = ImGui::FindWindowByName(title);
        ASSERT_NE(window, nullptr) << title;
        check(window);
    }
}

/// True when an installed face holds `code_point`, as fontconfig lists the faces; with
/// `face`, that face.
bool installed_face_holds(char32_t code_point, const FaceFile* face = nullptr)
{
    // Every fontconfig object made here is destroyed before returning; FcFontList may return null.
    FcCharSet* characters = FcCharSetCreate();
    FcCharSetAddChar(characters, code_point);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddCharSet(pattern, FC_CHARSET, characters);
    if (face != nullptr) {
        // With a face given, the pattern also pins its file and index, so only that face can
        // match.
        FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(face->file.c_str()));
        FcPatternAddInteger(pattern, FC_INDEX, face->index);
    }
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* found = FcFontList(nullptr, pattern, objects);
    // A character is held when at least one installed face matches the pattern.
    const bool holds = found != nullptr && found->nfont > 0;
    if (found != nullptr) {
        FcFontSetDestroy(found);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcCharSetDestroy(characters);
    return holds;
}

// Letters from several scripts. The DejaVu faces hold some of them and others must be borrowed, so
// both sides of the rule are exercised.
constexpr char32_t HEBREW_ALEF = 0x05D0;
constexpr char32_t ARABIC_AIN = 0x0639;
constexpr char32_t PERSIAN_PE = 0x067E;
constexpr char32_t THAI_KO_KAI = 0x0E01;
constexpr char32_t THAI_KHO_KHAI = 0x0E02;
constexpr char32_t DEVANAGARI_KA = 0x0915;
constexpr char32_t DEVANAGARI_VOWEL_SIGN_I = 0x093F;
constexpr char32_t HAN_MIDDLE = 0x4E2D;

TEST(FaceSources, EachCharacterComesFromTheTextFaceElseFromAFaceThatHoldsIt)
{
    // The expected file names are DejaVu's, so the test is skipped instead of failed where those
    // faces are missing.
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf")) {
        GTEST_SKIP() << "the DejaVu faces are not installed";
    }
    const FaceSources sources;
    const std::set<char32_t> glyphs = {
        HEBREW_ALEF, ARABIC_AIN, PERSIAN_PE, THAI_KO_KAI, THAI_KHO_KHAI, DEVANAGARI_KA, DEVANAGARI_VOWEL_SIGN_I,
        HAN_MIDDLE};
    struct Case {
        std::string name;
        TextFace face;
        std::string file;
        std::set<char32_t> own;
    };
    // The DejaVu faces hold Hebrew and Arabic letters (the mono face no Hebrew); the rest
    // must come from other faces.
    const std::vector<Case> cases = {
        {"regular", TextFace::Regular, "DejaVuSans.ttf", {HEBREW_ALEF, ARABIC_AIN, PERSIAN_PE}},
        {"bold", TextFace::Bold, "DejaVuSans-Bold.ttf", {HEBREW_ALEF, ARABIC_AIN, PERSIAN_PE}},
        {"mono", TextFace::Mono, "DejaVuSansMono.ttf", {ARABIC_AIN, PERSIAN_PE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the extra faces merged into the text face, each with the characters it supplies.
        // The text face's own file must not be among them.
        const auto merged = sources.merged_faces(c.face, glyphs);
        std::set<char32_t> from_others;
        for (const auto& face : merged) {
            SCOPED_TRACE(face.face.file.string());
            EXPECT_FALSE(face.characters.empty());
            EXPECT_NE(face.face.file.filename(), c.file);
            for (const char32_t code_point : face.characters) {
                EXPECT_TRUE(installed_face_holds(code_point, &face.face))
                    << std::hex << static_cast<std::uint32_t>(code_point);
                // `insert` reports a duplicate, so a character supplied by two faces fails here.
                EXPECT_TRUE(from_others.insert(code_point).second) << "one face for each character";
            }
        }
        for (const char32_t code_point : glyphs) {
            SCOPED_TRACE(static_cast<std::uint32_t>(code_point));
            // A character the text face holds must not be borrowed. One it lacks must come from
            // exactly one face, but only if some installed face holds it at all.
            if (c.own.count(code_point) != 0) {
                EXPECT_EQ(from_others.count(code_point), 0U) << "the text face holds it";
            } else if (installed_face_holds(code_point)) {
                EXPECT_EQ(from_others.count(code_point), 1U) << "a face that holds it is installed";
            }
        }
    }
}

TEST_F(Headless, EveryFaceDrawsTheShownCharactersOfEveryScript)
{
    FaceSources sources;
    // A smaller set than in the test above: the second Thai letter and the Devanagari vowel sign
    // are left out.
    const std::set<char32_t> glyphs = {HEBREW_ALEF, ARABIC_AIN, PERSIAN_PE, THAI_KO_KAI, DEVANAGARI_KA, HAN_MIDDLE};

    const Fonts fonts = load_fonts(ImGui::GetIO(), &sources, glyphs);

    for (ImFont* face : {fonts.regular, fonts.strong, fonts.heading, fonts.mono}) {
        for (const char32_t code_point : glyphs) {
            SCOPED_TRACE(static_cast<std::uint32_t>(code_point));
            // Characters that no installed face holds are skipped, so a machine without those
            // scripts still passes.
            if (!installed_face_holds(code_point)) {
                continue;
            }
            EXPECT_NE(face->FindGlyphNoFallback(static_cast<ImWchar>(code_point)), nullptr);
        }
        // 0x4E2E and 0x05D1 are the code points right after the requested Han and Hebrew letters.
        // Their absence shows that only requested characters were loaded, while 'A' shows that the
        // base range is still there.
        EXPECT_EQ(face->FindGlyphNoFallback(0x4E2E), nullptr) << "a glyph no text asked for";
        EXPECT_EQ(face->FindGlyphNoFallback(0x05D1), nullptr) << "a glyph no text asked for";
        EXPECT_NE(face->FindGlyphNoFallback('A'), nullptr);
    }
}

} // namespace
} // namespace vorna::ui
