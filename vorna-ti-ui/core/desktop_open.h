#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

/// Handing an item's web address or a folder to the desktop's default application
/// (`xdg-open`), started directly with the address as its one argument, never through a shell.
namespace vorna::ui {

/// The web address that is opened for a stored item URL: trimmed, "https://" put in front
/// unless it begins with "http://" or "https://", every blank written "%20". "empty URL"
/// when nothing is left after trimming.
Result<std::string> browser_url(std::string_view stored_url);

/// Opens the item's URL in the default browser without waiting for it. A failure to start
/// the opener, or its failure exit, is reported later on standard error as
/// "Open failed: {} (url={})"; the result is the error found before any start.
Status open_item_url(std::string_view stored_url);

/// Opens a folder in the desktop's file manager without waiting; failures are ignored.
void open_folder(const std::filesystem::path& folder);

/// A way to open a folder; tests pass one that only records.
using FolderOpener = std::function<void(const std::filesystem::path&)>;

} // namespace vorna::ui
