#include "app/usage_check.h"

#include <concepts>
#include <cstdint>
#include <variant>

#include <fmt/format.h>

#include "indicators/cve_backfill.h"
#include "indicators/ioc_runs.h"
#include "platform/time.h"

namespace vorna::app {

namespace {

constexpr std::string_view WINDOW_TOO_LONG =
    "error: --days must be at most {} (a window cannot start before year 0), not {}";

/// Past year 0 the store's date arithmetic gives no date, and a window would match nothing.
Status check_window_days(std::int64_t days)
{
    const std::int64_t longest = days_since_year_zero(now_utc());
    if (days > longest) {
        return fail(usage_error(fmt::format(WINDOW_TOO_LONG, longest, days)));
    }
    return {};
}

Status check_command(const cli::IocAdd& command)
{
    return indicators::check_ioc_add_usage(command.type, command.item_id);
}
Status check_command(const cli::IocImport& command) { return indicators::check_ioc_import_usage(command.item_id); }
Status check_command(const cli::BackfillTags& command) { return indicators::check_backfill_days(command.days); }

/// A subcommand with a `--days` window: every such window has the same bound.
template <typename Command>
concept HasWindowDays = std::same_as<decltype(Command::days), std::int64_t>;

template <HasWindowDays Command>
Status check_command(const Command& command)
{
    return check_window_days(command.days);
}

template <typename Command>
Status check_command(const Command&)
{
    return {};
}

} // namespace

Status check_usage(const cli::Cli& cli)
{
    return std::visit([](const auto& command) { return check_command(command); }, cli.command);
}

} // namespace vorna::app
