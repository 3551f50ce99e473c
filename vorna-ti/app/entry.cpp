#include "app/entry.h"

#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "app/startup.h"
#include "cli/parse.h"
#include "platform/console.h"
#include "platform/task_set.h"
#include "platform/terminal_text.h"

namespace vorna::app {

namespace {

constexpr int STATUS_SUCCESS = 0;
constexpr int STATUS_ERROR = 1;
constexpr int STATUS_USAGE = 2;
constexpr int STATUS_INTERNAL_FAULT = 101;

/// Writes the error of a failed run and gives the exit status it ends with.
int report(const Error& error)
{
    if (error.kind == ErrorKind::Usage) {
        // A refused argument is quoted back; like any other echo it must not reach the
        // terminal as control characters.
        console::err_line(text::escape_controls_per_line(error.message));
        return STATUS_USAGE;
    }
    console::err_line(format_error_report(error));
    return STATUS_ERROR;
}

} // namespace

Status async_main(cli::Cli cli)
{
    auto context = run_startup(std::move(cli));
    if (!context) {
        return fail(context.error());
    }
    return dispatch(*context);
}

int run_main(int argc, char** argv)
{
    // The runtime: the main thread runs the subcommand, tasks get threads of their own and
    // blocking work goes to one shared pool, started here before anything else.
    try {
        (void)blocking_pool();
    } catch (const std::exception& error) {
        console::err_line(fmt::format("Failed building the Runtime: {}", error.what()));
        return STATUS_INTERNAL_FAULT;
    }

    auto parsed = cli::parse_arguments(std::vector<std::string>(argv, argv + argc));
    if (!parsed) {
        return report(parsed.error());
    }
    if (!parsed->cli) {
        console::out_raw(parsed->out_text);
        return STATUS_SUCCESS;
    }

    Status result;
    try {
        result = async_main(std::move(*parsed->cli));
    } catch (const std::exception& error) {
        // An operation that throws ends the run like one that returns an error.
        result = fail(error.what());
    } catch (...) {
        result = fail("unknown failure");
    }
    return result ? STATUS_SUCCESS : report(result.error());
}

} // namespace vorna::app
