#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/error.h"

/// How the desktop viewer finds the console program and the store for its child runs, and
/// how it starts that program: one subcommand with its arguments, the store's folder as
/// working folder, no standard input, both outputs captured, no time limit.
namespace vorna::ui {

/// The console program's file name, looked up beside the viewer's own executable.
inline constexpr std::string_view CLI_FILE_NAME = "vorna-ti";
/// The store the window opens in its working folder when VORNA_TI_DB is not set.
inline constexpr std::string_view STORE_FILE_NAME = "ti.db";

/// True when something exists at `path`; false when it cannot be told.
bool path_exists(const std::filesystem::path& path);

/// True when a VORNA_TI_CLI value names a file rather than a bare program name: it has more
/// than one component (a leading "." counts, an inner "." does not), or its last component
/// has an extension.
bool names_a_file(const std::filesystem::path& path);

/// The console program of every child run: VORNA_TI_CLI (a bare name unchanged, a file
/// checked and made canonical), else the program beside the viewer's executable, made
/// canonical. A missing VORNA_TI_CLI file is "VORNA_TI_CLI points to missing file: {}".
Result<std::filesystem::path> resolve_cli_path();

/// The canonical store of the statistics, summary and technique runs: VORNA_TI_DB, else the
/// store the window shows (`window_store`); it must exist, and the error names the path tried.
Result<std::filesystem::path> resolve_db_path(const std::filesystem::path& window_store);

/// The working folder of a run: the store path's parent ("." when it has none; the empty
/// path, which keeps the viewer's own folder, for a bare file name).
std::filesystem::path working_folder_of(const std::filesystem::path& store_path);

/// `inner` in the viewer's own words: `message` (which quotes inner's message) with inner's
/// causes kept. The viewer shows an error's message; the causes are detail it leaves out.
Error restated(std::string message, const Error& inner);

/// Captured output as text: every invalid UTF-8 sequence becomes U+FFFD.
std::string output_text(std::string_view bytes);

/// The child run for `store_path`: the console program with the leading option naming the
/// store's file (the child runs in the store's folder) and then `args`.
child_process::ChildSpec child_run_spec(const std::filesystem::path& program, const std::filesystem::path& store_path,
                                        std::vector<std::string> args,
                                        std::vector<std::pair<std::string, std::string>> extra_env = {});

/// Why a child that exited with a failure failed, in one line: the console program's own
/// "Error: " line on its standard error, else the last line it wrote there, else the last
/// line of its standard output, else its status text.
std::string failure_reason(const child_process::ChildOutcome& outcome);

/// The rest of a failed child's story, for showing under its reason: the status text and
/// both captured outputs.
std::string failure_detail(const child_process::ChildOutcome& outcome);

/// A failed child as an error: `failure_reason` as its message and `failure_detail` as its
/// one cause.
Error child_failure(const child_process::ChildOutcome& outcome);

} // namespace vorna::ui
