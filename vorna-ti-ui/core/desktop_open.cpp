#include "core/desktop_open.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/unicode_text.h"
#include "web/http_client.h"

namespace vorna::ui {

namespace {

constexpr std::string_view OPENER = "xdg-open";
constexpr std::string_view HTTP_PREFIX = "http://";
constexpr std::string_view HTTPS_PREFIX = "https://";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

/// Runs the opener on its own thread, since it may wait for the application it starts.
/// `on_failure` gets the error text when the opener cannot start or reports a failure.
void launch_detached(std::string argument, std::function<void(const std::string&)> on_failure)
{
    try {
        std::thread([argument = std::move(argument), on_failure = std::move(on_failure)]() {
            auto status = child_process::run_discarding_output(
                child_process::ChildSpec{std::string(OPENER), {argument}, {}, {}});
            if (!status) {
                on_failure(fmt::format("{} failed: {}", OPENER, status.error().message));
            } else if (!status->success()) {
                on_failure(fmt::format("{} failed with {}", OPENER, child_process::status_text(*status)));
            }
        }).detach();
    } catch (const std::system_error& error) {
        on_failure(fmt::format("{} failed: {}", OPENER, error.what()));
    }
}

} // namespace

Result<std::string> browser_url(std::string_view stored_url)
{
    const auto trimmed = text::trim(stored_url);
    if (trimmed.empty()) {
        return fail("empty URL");
    }
    std::string url = starts_with(trimmed, HTTP_PREFIX) || starts_with(trimmed, HTTPS_PREFIX)
                          ? std::string(trimmed)
                          : std::string(HTTPS_PREFIX) + std::string(trimmed);
    return text::replace_all(url, " ", "%20");
}

Status open_item_url(std::string_view stored_url)
{
    auto url = browser_url(stored_url);
    if (!url) {
        return fail(url.error());
    }
    // The address always begins with "http://" or "https://", so the opener can never take
    // it for an option or a local file.
    launch_detached(std::move(*url), [stored = std::string(stored_url)](const std::string& error) {
        console::err_line(fmt::format("Open failed: {} (url={})", error, http::display_url(stored)));
    });
    return {};
}

void open_folder(const std::filesystem::path& folder)
{
    // An absolute path never begins with "-", so the opener cannot read it as an option.
    std::error_code error;
    auto absolute = std::filesystem::absolute(folder.empty() ? std::filesystem::path(".") : folder, error);
    if (error) {
        return;
    }
    launch_detached(absolute.string(), [](const std::string&) {});
}

} // namespace vorna::ui
