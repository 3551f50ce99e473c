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

Result<std::filesystem::path> current_exe()
{
    std::error_code error;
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

Result<std::filesystem::path> resolve_cli_path_with(std::string_view missing_format)
{
    if (auto value = dotenv::utf8_variable(CLI_ENV)) {
        const std::filesystem::path path(*value);
        if (!names_a_file(path)) {
            return path;
        }
        if (!path_exists(path)) {
            return fail(fmt::format(fmt::runtime(missing_format), path.string()));
        }
        return canonical_of(path);
    }
    auto exe = current_exe();
    if (!exe) {
        return fail(restated(fmt::format("current_exe failed: {}", exe.error().message), exe.error()));
    }
    auto candidate = *exe;
    candidate.replace_filename(std::string(CLI_FILE_NAME));
    if (!path_exists(candidate)) {
        return fail(
            fmt::format("CLI not found next to app: {} (or set VORNA_TI_CLI to full path)", candidate.string()));
    }
    return canonical_of(candidate);
}

} // namespace

bool path_exists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error) && !error;
}

bool names_a_file(const std::filesystem::path& path)
{
    std::size_t components = 0;
    std::filesystem::path last;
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

Result<std::filesystem::path> resolve_cli_path() { return resolve_cli_path_with("VORNA_TI_CLI missing: {}"); }

Result<std::filesystem::path> resolve_stats_cli_path()
{
    return resolve_cli_path_with("VORNA_TI_CLI points to missing file: {}");
}

std::filesystem::path resolve_export_cli_path()
{
    if (auto value = dotenv::utf8_variable(CLI_ENV)) {
        const std::filesystem::path path(*value);
        if (path_exists(path)) {
            return path;
        }
    }
    if (auto exe = current_exe(); exe && exe->has_parent_path()) {
        auto beside = exe->parent_path() / std::string(CLI_FILE_NAME);
        if (path_exists(beside)) {
            return beside;
        }
    }
    return std::string(CLI_FILE_NAME);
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
    if (!file_name.empty()) {
        all_args.push_back(std::string(DB_OPTION) + file_name);
    }
    all_args.insert(all_args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    return child_process::ChildSpec{program, std::move(all_args), working_folder_of(store_path), std::move(extra_env)};
}

Result<FinishedChild> run_with_verbatim_fallback(child_process::ChildSpec spec)
{
    auto first = child_process::run(spec);
    if (first) {
        return FinishedChild{std::move(*first), false};
    }
    const std::string program_text = output_text(spec.program.string());
    if (program_text.rfind(VERBATIM_PREFIX, 0) != 0) {
        return fail(first.error().message);
    }
    const std::string shortened = program_text.substr(VERBATIM_PREFIX_LENGTH);
    spec.program = shortened;
    auto second = child_process::run(spec);
    if (second) {
        return FinishedChild{std::move(*second), true};
    }
    return fail(Error(first.error().message, {fmt::format("fallback '{}': {}", shortened, second.error().message)}));
}

} // namespace vorna::ui
