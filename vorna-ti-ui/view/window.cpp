#include "view/window.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/glyphs.h"
#include "view/frame_pacing.h"

namespace vorna::ui {

namespace {

constexpr const char* GLSL_VERSION = "#version 130";
constexpr int GL_MAJOR = 3;
constexpr int GL_MINOR = 0;
constexpr float CLEAR_GREY = 0.08F;

// GLFW reports errors through a plain callback; only the UI thread touches this.
std::string g_last_toolkit_error;

void remember_toolkit_error(int code, const char* description)
{
    g_last_toolkit_error = fmt::format("{} (GLFW error {:#x})", description != nullptr ? description : "", code);
}

std::string toolkit_error(std::string_view what)
{
    return g_last_toolkit_error.empty() ? std::string(what) : fmt::format("{}: {}", what, g_last_toolkit_error);
}

/// Wakes the event loop from a job's thread. Jobs outlive the window (nobody waits for
/// them), so the wake is refused once GLFW is being torn down.
class LoopWaker {
public:
    void wake()
    {
        std::lock_guard lock(m_mutex);
        if (m_open) {
            glfwPostEmptyEvent();
        }
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }

private:
    std::mutex m_mutex;
    bool m_open = true;
};

/// The fonts with the glyphs the shown texts need: characters beyond the fixed ranges are
/// added to the atlas, and the atlas built anew, as new ones are shown.
class GlyphLoader {
public:
    explicit GlyphLoader(UiContext& ui) : m_ui(ui) {}

    /// Loads the fonts with the glyphs `state` needs now.
    void load(const AppState& state)
    {
        m_loaded = shown_glyphs(state);
        build();
    }

    /// True when `state` shows characters whose glyphs are not loaded yet.
    bool missing(const AppState& state) const
    {
        const auto wanted = shown_glyphs(state);
        return std::any_of(wanted.begin(), wanted.end(), [&](char32_t c) { return m_loaded.count(c) == 0; });
    }

    /// Adds the glyphs `state` needs and builds the atlas and its texture again; between frames.
    void reload(const AppState& state)
    {
        auto wanted = shown_glyphs(state);
        m_loaded.insert(wanted.begin(), wanted.end());
        build();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }

private:
    void build() { m_ui.fonts = load_fonts(ImGui::GetIO(), &m_sources, m_loaded); }

    UiContext& m_ui;
    FaceSources m_sources;
    std::set<char32_t> m_loaded;
};

/// Notes input that reaches the window: its callbacks are set before the toolkit's backend
/// attaches, which calls them after its own.
class InputWatch {
public:
    void attach(GLFWwindow* window)
    {
        glfwSetWindowUserPointer(window, &m_seen);
        glfwSetCursorPosCallback(window, [](GLFWwindow* source, double, double) { note(source); });
        glfwSetCursorEnterCallback(window, [](GLFWwindow* source, int) { note(source); });
        glfwSetMouseButtonCallback(window, [](GLFWwindow* source, int, int, int) { note(source); });
        glfwSetScrollCallback(window, [](GLFWwindow* source, double, double) { note(source); });
        glfwSetKeyCallback(window, [](GLFWwindow* source, int, int, int, int) { note(source); });
        glfwSetCharCallback(window, [](GLFWwindow* source, unsigned int) { note(source); });
        glfwSetWindowFocusCallback(window, [](GLFWwindow* source, int) { note(source); });
        glfwSetWindowSizeCallback(window, [](GLFWwindow* source, int, int) { note(source); });
        glfwSetWindowRefreshCallback(window, [](GLFWwindow* source) { note(source); });
    }

    /// True when input came since the last call.
    bool take() { return std::exchange(m_seen, false); }

private:
    static void note(GLFWwindow* window)
    {
        if (auto* seen = static_cast<bool*>(glfwGetWindowUserPointer(window))) {
            *seen = true;
        }
    }

    bool m_seen = false;
};

/// GLFW, the window, the toolkit's context and its two backends, torn down in reverse order.
class ToolkitSession {
public:
    ToolkitSession() = default;
    ~ToolkitSession()
    {
        if (m_opengl_backend) {
            ImGui_ImplOpenGL3_Shutdown();
        }
        if (m_glfw_backend) {
            ImGui_ImplGlfw_Shutdown();
        }
        if (m_context) {
            ImGui::DestroyContext();
        }
        if (m_window != nullptr) {
            glfwDestroyWindow(m_window);
        }
        if (m_glfw) {
            glfwTerminate();
        }
    }
    ToolkitSession(const ToolkitSession&) = delete;
    ToolkitSession& operator=(const ToolkitSession&) = delete;

    Status open(const WindowOptions& options)
    {
        glfwSetErrorCallback(remember_toolkit_error);
        m_glfw = glfwInit() == GLFW_TRUE;
        if (!m_glfw) {
            return fail(toolkit_error("cannot initialise GLFW"));
        }
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, GL_MAJOR);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, GL_MINOR);
        m_window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
        if (m_window == nullptr) {
            return fail(toolkit_error("cannot create the window"));
        }
        glfwSetWindowSizeLimits(m_window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
        if (options.icon) {
            GLFWimage image{options.icon->width, options.icon->height, const_cast<unsigned char*>(options.icon->rgba.data())};
            glfwSetWindowIcon(m_window, 1, &image);
        }
        glfwMakeContextCurrent(m_window);
        glfwSwapInterval(1);
        m_input.attach(m_window);

        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        m_context = true;
        ImGuiIO& io = ImGui::GetIO();
        // Nothing of the window is kept between runs.
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        ImGui::StyleColorsDark();
        m_glfw_backend = ImGui_ImplGlfw_InitForOpenGL(m_window, true);
        if (!m_glfw_backend) {
            return fail("cannot attach the toolkit to the window");
        }
        m_opengl_backend = ImGui_ImplOpenGL3_Init(GLSL_VERSION);
        if (!m_opengl_backend) {
            return fail("cannot initialise OpenGL rendering");
        }
        return {};
    }

    [[nodiscard]] GLFWwindow* window() const { return m_window; }
    /// True when input reached the window since the last call.
    bool input_came() { return m_input.take(); }

private:
    bool m_glfw = false;
    GLFWwindow* m_window = nullptr;
    bool m_context = false;
    bool m_glfw_backend = false;
    bool m_opengl_backend = false;
    InputWatch m_input;
};

void render(GLFWwindow* window)
{
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(CLEAR_GREY, CLEAR_GREY, CLEAR_GREY, 1.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

bool write_screenshot(GLFWwindow* window, const std::filesystem::path& file)
{
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * RGBA_CHANNELS);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    stbi_flip_vertically_on_write(1);
    return stbi_write_png(file.c_str(), width, height, RGBA_CHANNELS, pixels.data(), width * RGBA_CHANNELS) != 0;
}

} // namespace

Status run_window(const WindowOptions& options, const AppCreator& create_app, const ScriptedRun* script)
{
    ToolkitSession session;
    if (auto opened = session.open(options); !opened) {
        return opened;
    }
    GLFWwindow* window = session.window();
    UiContext ui;
    // The application is dropped (closing its store connection) before the toolkit goes.
    std::unique_ptr<AppState> app = create_app();
    GlyphLoader glyphs(ui);
    glyphs.load(*app);
    const auto waker = std::make_shared<LoopWaker>();
    app->wake_ui = [waker] { waker->wake(); };
    struct CloseWaker {
        LoopWaker& waker;
        ~CloseWaker() { waker.close(); }
    } close_waker{*waker};

    int frame = 0;
    FramePacer pacer;
    bool reload_glyphs = false;
    bool woken = false;
    while (glfwWindowShouldClose(window) == GLFW_FALSE) {
        if (script != nullptr) {
            glfwPollEvents();
        } else {
            const auto wait = pacer.next_wait(ui.repaint, woken);
            if (wait.forever) {
                glfwWaitEvents();
            } else {
                glfwWaitEventsTimeout(wait.timeout_seconds);
            }
            // A wait without a time limit ends only by an event: input, or a job's end.
            woken = session.input_came() || wait.forever;
        }
        ui.repaint = Repaint::None;
        if (reload_glyphs) {
            glyphs.reload(*app);
            reload_glyphs = false;
        }

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (script != nullptr && script->before_frame) {
            script->before_frame(*app, ui, frame);
        }
        update_frame(*app, ui);
        render(window);
        // A text that arrived in this frame may need glyphs the atlas lacks: they are added
        // before the next frame, which follows at once.
        if (glyphs.missing(*app)) {
            reload_glyphs = true;
            ui.request_repaint();
        }

        ++frame;
        const bool script_done = script != nullptr && script->finished && script->finished(*app);
        if (script != nullptr && (frame >= script->frames || script_done)) {
            if (!script->screenshot.empty() && !write_screenshot(window, script->screenshot)) {
                return fail(fmt::format("cannot write {}", script->screenshot.string()));
            }
            break;
        }
        glfwSwapBuffers(window);
    }
    app.reset();
    return {};
}

} // namespace vorna::ui
