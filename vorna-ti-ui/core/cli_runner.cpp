/*
 * Finds the console program and the store for the viewer's child runs, builds each run's spec, and
 * turns a failed run's outcome into an error. Both lookups check an environment variable first
 * (read through dotenv) and otherwise fall back: the program to the file beside the running
 * executable, and the store to the one the window opened. Paths checked for existence are made
 * canonical, and a lookup that fails names the path it tried. A failed child's error carries a
 * one-line reason found in its output and, as its one cause, the status text with both full
 * outputs.
 */
#include "core/cli_runner.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "platform/dotenv.h"
#include "platform/unicode_text.h"

namespace vorna::ui {

namespace {

constexpr const char* SELF_EXE = "/proc/self/exe";
constexpr const char* CLI_ENV = "VORNA_TI_CLI";
constexpr const char* DB_ENV = "VORNA_TI_DB";
constexpr std::string_view DB_OPTION = "--db=";
// How the console program's entry begins the report of a failed run.
constexpr std::string_view ERROR_LINE_PREFIX = "Error: ";

Result<std::filesystem::path> current_exe()
{
    std::error_code error;
    // On Linux, /proc/self/exe is a link to the running executable's file.
    auto path = std::filesystem::read_symlink(SELF_EXE, error);
    if (error) {
        return fail(error.message());
    }
    return path;
}

Result<std::filesystem::path> canonical_of(const std::filesystem::path& path)
{
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (error) {
        return fail(fmt::format("canonicalize({}): {}", path.string(), error.message()));
    }
    return canonical;
}

/// The last line of `text` that holds more than blanks, trimmed; empty when there is none.
std::string last_line(std::string_view text)
{
    std::string last;
    // Every line is scanned and the last non-blank one wins. For example, "a\n  b  \n\n" gives
    // "b".
    for (const auto line : text::split_lines(text)) {
        if (!text::is_blank(line)) {
            last = std::string(text::trim(line));
        }
    }
    return last;
}

} // namespace

Result<std::filesystem::path> resolve_cli_path()
{
    if (auto value = dotenv::utf8_variable(CLI_ENV)) {
        const std::filesystem::path path(*value);
        // A bare program name is returned as is, without checking that it exists.
        if (!names_a_file(path)) {
            return path;
        }
        if (!path_exists(path)) {
            return fail(fmt::format("VORNA_TI_CLI points to missing file: {}", path.string()));
        }
        return canonical_of(path);
    }
    auto exe = current_exe();
    if (!exe) {
        // restated keeps the failure's causes behind the new message.
        return fail(restated(fmt::format("current_exe failed: {}", exe.error().message), exe.error()));
    }
    auto candidate = *exe;
    // This is the viewer's own path with the file name swapped, so the program is looked for in
    // the same folder.
    candidate.replace_filename(std::string(CLI_FILE_NAME));
    if (!path_exists(candidate)) {
        return fail(
            fmt::format("CLI not found next to app: {} (or set VORNA_TI_CLI to full path)", candidate.string()));
    }
    return canonical_of(candidate);
}

bool path_exists(const std::filesystem::path& path)
{
    std::error_code error;
    // The error_code overload does not throw; an error that prevents the check counts as not
    // existing.
    return std::filesystem::exists(path, error) && !error;
}

bool names_a_file(const std::filesystem::path& path)
{
    std::size_t components = 0;
    std::filesystem::path last;
    // For example, "./tool" counts "." and "tool" and so names a file, while "tool" alone does
    // not, and "tool.sh" does because of its extension. Empty elements, such as the one from a
    // trailing separator, are skipped.
    for (const auto& element : path) {
        const auto text = element.native();
        if (text.empty()) {
            continue;
        }
        // A "." counts only where it leads the path.
        if (text == "." && components > 0) {
            continue;
        }
        ++components;
        last = element;
    }
    if (components > 1) {
        return true;
    }
    return components == 1 && last.has_extension();
}

Result<std::filesystem::path> resolve_db_path(const std::filesystem::path& window_store)
{
    if (auto value = dotenv::utf8_variable(DB_ENV)) {
        const std::filesystem::path path(*value);
        if (!path_exists(path)) {
            return fail(fmt::format("DB not found at VORNA_TI_DB={}", path.string()));
        }
        return canonical_of(path);
    }
    // The window opened (and so created) this store at start-up; it is gone only when it was
    // removed since.
    if (!path_exists(window_store)) {
        return fail(fmt::format("DB not found at {}", window_store.string()));
    }
    return canonical_of(window_store);
}

std::filesystem::path working_folder_of(const std::filesystem::path& store_path)
{
    // A root path has no parent to move up to, so "." is used. A bare "ti.db" falls through and
    // gets an empty parent.
    if (store_path.empty() || store_path == store_path.root_path()) {
        return ".";
    }
    return store_path.parent_path();
}

Error restated(std::string message, const Error& inner) { return Error(std::move(message), inner.causes); }

std::string output_text(std::string_view bytes) { return text::make_valid_utf8(bytes); }

child_process::ChildSpec child_run_spec(const std::filesystem::path& program, const std::filesystem::path& store_path,
                                        std::vector<std::string> args,
                                        std::vector<std::pair<std::string, std::string>> extra_env)
{
    // The child runs in the store's folder; naming the store's file there makes it open the
    // store the viewer shows, whatever that file is called (its default is "ti.db").
    std::vector<std::string> all_args;
    const auto file_name = store_path.filename().string();
    // For example, "/data/ti.db" with args {"stats"} gives {"--db=ti.db", "stats"}, run in
    // "/data". A path with no file name adds no option, and the child chooses its store itself.
    if (!file_name.empty()) {
        all_args.push_back(std::string(DB_OPTION) + file_name);
    }
    all_args.insert(all_args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    return child_process::ChildSpec{program, std::move(all_args), working_folder_of(store_path), std::move(extra_env)};
}

std::string failure_reason(const child_process::ChildOutcome& outcome)
{
    const std::string err = output_text(outcome.err);
    for (const auto line : text::split_lines(err)) {
        // This is a prefix test. The whole trimmed line, prefix included, is returned, and the
        // first such line wins over any later ones. For example, stderr "warn\nError: no db" gives
        // "Error: no db".
        if (line.rfind(ERROR_LINE_PREFIX, 0) == 0) {
            return std::string(text::trim(line));
        }
    }
    if (auto last = last_line(err); !last.empty()) {
        return last;
    }
    if (auto last = last_line(output_text(outcome.out)); !last.empty()) {
        return last;
    }
    return child_process::status_text(outcome.status);
}

std::string failure_detail(const child_process::ChildOutcome& outcome)
{
    // Both outputs go through output_text, so invalid bytes appear as U+FFFD in the detail.
    return fmt::format("{}\nstdout: {}\nstderr: {}", child_process::status_text(outcome.status),
                       output_text(outcome.out), output_text(outcome.err));
}

Error child_failure(const child_process::ChildOutcome& outcome)
{
    return Error(failure_reason(outcome), {failure_detail(outcome)});
}

} // namespace vorna::ui
