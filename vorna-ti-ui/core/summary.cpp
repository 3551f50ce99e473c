/*
 * Runs the console program's "summarize-one" for one item, waits for it, then reads the item's
 * summary back from the store. A non-zero exit is not a failure: it logs both streams and returns
 * SUMMARY_RUN_FAILED_TEXT as the success text. Path, spawn and store-read errors become failures.
 * A blank stored summary gives NO_SUMMARY_TEXT.
 */
#include "core/summary.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "core/cli_runner.h"
#include "platform/console.h"
#include "platform/unicode_text.h"
#include "store/connection.h"

namespace vorna::ui {

namespace {

// COALESCE turns a NULL summary into '', so a NULL summary and a missing row both end up blank.
constexpr const char* SUMMARY_QUERY = "SELECT COALESCE(summary, '') FROM items WHERE id = ?1";

/// The stored summary (empty when the item is missing), or the inner error.
Result<std::string> read_summary(const std::filesystem::path& store_path, std::int64_t item_id)
{
    // The store is read only after the child has exited.
    auto connection = store::StoreConnection::open(store_path.string());
    if (!connection) {
        return fail(restated(fmt::format("open db '{}': {}", store_path.string(), connection.error().message),
                             connection.error()));
    }
    try {
        SQLite::Statement query(connection->db(), SUMMARY_QUERY);
        query.bind(1, static_cast<std::int64_t>(item_id));
        // A missing item gives an empty string rather than an error. The caller's blank check then
        // turns it into NO_SUMMARY_TEXT.
        if (!query.executeStep()) {
            return std::string();
        }
        return output_text(query.getColumn(0).getString());
    } catch (const std::exception& exception) {
        const auto error = store::store_error(exception);
        return fail(restated(fmt::format("query summary: {}", error.message), error));
    }
}

} // namespace

JobResult run_cli_summary(std::int64_t item_id, const std::string& db_path)
{
    auto program = resolve_cli_path();
    if (!program) {
        return fail(program.error());
    }
    auto store_path = resolve_db_path(db_path);
    if (!store_path) {
        return fail(store_path.error());
    }
    auto spec = child_run_spec(*program, *store_path, {"summarize-one", std::to_string(item_id)},
                               {{"VORNA_TI_DB", store_path->string()}});
    auto outcome = child_process::run(spec);
    if (!outcome) {
        return fail(restated(fmt::format("spawn failed: {} ({})", program->string(), outcome.error().message),
                             outcome.error()));
    }
    // The returned text differs from NO_SUMMARY_TEXT only by its final period.
    if (!outcome->status.success()) {
        console::err_raw(fmt::format("summarize-one failed (status {}):\nstderr: {}\nstdout: {}\n",
                                     child_process::status_text(outcome->status), output_text(outcome->err),
                                     output_text(outcome->out)));
        return std::string(SUMMARY_RUN_FAILED_TEXT);
    }
    auto summary = read_summary(*store_path, item_id);
    if (!summary) {
        return fail(restated(fmt::format("Summarized, but failed to read summary from DB: {}", summary.error().message),
                             summary.error()));
    }
    // A summary made only of blanks counts as no summary.
    if (text::is_blank(*summary)) {
        return std::string(NO_SUMMARY_TEXT);
    }
    return std::move(*summary);
}

} // namespace vorna::ui
