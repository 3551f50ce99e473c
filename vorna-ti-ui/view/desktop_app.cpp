/*
 * Starts the desktop viewer. It builds the About record and the window options, copies the API
 * keys from the environment, opens the store named by the environment or found in the current
 * folder, applies its schema, loads the newest items and hands them all to the window loop. Each
 * start-up failure comes back as an error before any window exists. A failure of the window loop
 * itself is printed here and becomes the exit status instead.
 */
#include "view/desktop_app.h"

#include <system_error>

#include <fmt/format.h>

#include "core/cli_runner.h"
#include "platform/console.h"
#include "platform/dotenv.h"
#include "store/secrets.h"
#include "store/sites.h"
#include "view/window.h"

namespace vorna::ui {

namespace {

// Deployment settings shown by the About window.
constexpr std::string_view ABOUT_COMPANY = "Vorna Threat Intelligence";
constexpr std::string_view ABOUT_NOTICE = "Copyright \u00A9 Vorna Threat Intelligence. All rights reserved.";
constexpr std::string_view ABOUT_VERSION = "1.0.0";
// The product has one support address, the one the console program names in its requests.
constexpr std::string_view ABOUT_CONTACT = sites::PRODUCT_CONTACT_ADDRESS;

constexpr std::string_view APP_NAME = "Vorna TI";
constexpr int WINDOW_WIDTH = 1460;
constexpr int WINDOW_HEIGHT = 670;
constexpr int WINDOW_MIN_WIDTH = 1100;
constexpr int WINDOW_MIN_HEIGHT = 650;
constexpr std::string_view TOOLKIT_FAILURE_PREFIX = "vorna-ti-ui: the window could not be run (GLFW/OpenGL): ";

} // namespace

AboutInfo build_about_info()
{
    return AboutInfo{std::string(ABOUT_COMPANY), std::string(ABOUT_NOTICE), std::string(ABOUT_VERSION),
                     std::string(ABOUT_CONTACT)};
}

std::filesystem::path startup_store_path()
{
    if (auto value = dotenv::utf8_variable("VORNA_TI_DB")) {
        return *value;
    }
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    // The error-code overload of current_path does not throw, so when it fails the store name is
    // joined to "." instead.
    return (error ? std::filesystem::path(".") : current) / std::string(STORE_FILE_NAME);
}

Result<int> run_desktop_app(const ScriptedRun* script)
{
    AboutInfo about = build_about_info();
    auto icon = load_window_icon();
    if (!icon) {
        return fail(icon.error());
    }
    const WindowOptions options{std::string(APP_NAME), WINDOW_WIDTH, WINDOW_HEIGHT, WINDOW_MIN_WIDTH,
                                WINDOW_MIN_HEIGHT, std::move(*icon)};

    // Before the store opens, so that a start that fails at the store has still copied them.
    store::store_env_api_keys();

    const auto store_path = startup_store_path();
    auto connection = store::StoreConnection::open(store_path.string());
    if (!connection) {
        return fail(connection.error().with_context(fmt::format("open {}", store_path.string())));
    }
    if (auto schema = store::apply_schema(*connection); !schema) {
        return fail(schema.error());
    }
    auto items = load_recent_items(*connection);
    if (!items) {
        return fail(items.error());
    }

    // Captures by reference and moves the connection, items and About record out of this
    // function's locals, so a second call would build the state from moved-from values.
    auto create_app = [&]() {
        return std::make_unique<AppState>(store_path, std::move(*connection), std::move(*items), std::move(about));
    };
    // A window failure is printed on its own line and turned into status 1 rather than an error,
    // so main prints no second report for it.
    if (auto ran = run_window(options, create_app, script); !ran) {
        console::err_line(std::string(TOOLKIT_FAILURE_PREFIX) + ran.error().message);
        return TOOLKIT_FAILURE_STATUS;
    }
    return 0;
}

} // namespace vorna::ui
