#include "app/entry.h"

#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "app/startup.h"
#include "app/usage_check.h"
#include "cli/parse.h"
#include "platform/console.h"
#include "platform/stop_signals.h"
#include "platform/task_set.h"
#include "platform/terminal_text.h"

namespace vorna::app {

namespace {

constexpr int STATUS_SUCCESS = 0;
constexpr int STATUS_ERROR = 1;
constexpr int STATUS_USAGE = 2;
constexpr std::string_view OUT_OF_MEMORY = "out of memory";
constexpr std::string_view INTERNAL_FAULT = "internal fault: {}";

/// Writes the error of a failed run and gives the exit status it ends with.
int report(const Error& error)
{
    if (error.kind == ErrorKind::Usage) {
        // A refused argument is quoted back; like any other echo it must not reach the
        // terminal as control characters.
        console::err_line(text::escape_controls_per_line(error.message));
        return STATUS_USAGE;
    }
    if (error.kind == ErrorKind::Internal) {
        Error fault(fmt::format(INTERNAL_FAULT, error.message), error.causes);
        console::err_line(format_error_report(fault));
        return INTERNAL_FAULT_STATUS;
    }
    console::err_line(format_error_report(error));
    return STATUS_ERROR;
}

/// The exit status once the run is over: a run that could not write its output to standard
/// output has failed, so a truncated report never passes for a whole one.
int checked_exit(int status)
{
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (auto failure = console::out_failure()) {
        return report(Error(fmt::format("cannot write standard output: {}", *failure)));
    }
    return status;
}

} // namespace

Status async_main(cli::Cli cli)
{
    // A usage error opens nothing: no store file, no .env, no secrets file.
    if (auto usable = check_usage(cli); !usable) {
        return usable;
    }
    auto context = run_startup(std::move(cli));
    if (!context) {
        return fail(context.error());
    }
    return dispatch(*context);
}

int finish_run(const std::function<Status()>& run)
{
    Status result;
    try {
        result = run();
    } catch (const std::bad_alloc&) {
        result = fail(std::string(OUT_OF_MEMORY));
    } catch (const std::logic_error& error) {
        // The program broke one of its own rules (an index out of range, a bad argument to a
        // library call): nothing the user or the world did, so not an ordinary failure.
        result = fail(internal_fault(error.what()));
    } catch (const std::exception& error) {
        // An operation that throws ends the run like one that returns an error.
        result = fail(error.what());
    } catch (...) {
        result = fail("unknown failure");
    }
    const int status = checked_exit(result ? STATUS_SUCCESS : report(result.error()));
    // A run that a stop signal ended in order has said what it left done: now it ends as
    // the signal would have ended it, so that the shell sees why.
    if (const int signal_number = stop_signals::caught(); signal_number != 0) {
        stop_signals::end_by(signal_number);
    }
    return status;
}

int run_main(int argc, char** argv)
{
    // The runtime: the main thread runs the subcommand, tasks get threads of their own and
    // blocking work goes to one shared pool, started here before anything else.
    try {
        (void)blocking_pool();
    } catch (const std::exception& error) {
        console::err_line(fmt::format("Failed building the Runtime: {}", error.what()));
        return INTERNAL_FAULT_STATUS;
    }

    auto parsed = cli::parse_arguments(std::vector<std::string>(argv, argv + argc));
    if (!parsed) {
        return report(parsed.error());
    }
    if (!parsed->cli) {
        console::out_raw(parsed->out_text);
        return checked_exit(STATUS_SUCCESS);
    }

    return finish_run([&] { return async_main(std::move(*parsed->cli)); });
}

} // namespace vorna::app
