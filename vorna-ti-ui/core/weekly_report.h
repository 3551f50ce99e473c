#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/job_channel.h"
#include "platform/time.h"
#include "store/connection.h"

/// The weekly Markdown digest of the last seven days of the store, built by the viewer from
/// read-only queries, and its export into the `reports` folder beside the store.
namespace vorna::ui {

/// One label with its count.
struct LabelCount {
    std::string label;
    std::int64_t count = 0;

    bool operator==(const LabelCount&) const = default;
};

/// One ATT&CK technique with its count; the name is empty when NULL.
struct TechniqueCount {
    std::string id;
    std::string name;
    std::int64_t count = 0;
};

/// One of the most notable items; texts are empty when NULL.
struct NotableItem {
    std::int64_t id = 0;
    std::string title;
    std::string url;
    std::string source;
    std::string confidence;
};

/// Builds the whole report for the store at `db_path` (which must exist) on a connection of
/// its own; the error when the store cannot be opened or a required query fails.
JobResult build_weekly_report(std::string db_path);

/// The one integer of `sql`; "count: {}" with the store's text on failure.
Result<std::int64_t> query_count(store::StoreConnection& connection, const std::string& sql);

/// Every row of `sql` as a label (column 0) and a count (column 1).
Result<std::vector<LabelCount>> query_label_counts(store::StoreConnection& connection, const std::string& sql);

/// The five most frequent techniques of the week.
Result<std::vector<TechniqueCount>> query_top_techniques(store::StoreConnection& connection);

/// The one floating value of `sql`, 0 for NULL; "float: {}" with the store's text on failure.
Result<double> query_percentage(store::StoreConnection& connection, const std::string& sql);

/// The three most notable items of the week: highest confidence, then newest.
Result<std::vector<NotableItem>> query_notable_items(store::StoreConnection& connection);

/// "{label} ({count})" for each row, joined with ", ".
std::string join_label_counts(const std::vector<LabelCount>& rows);

/// "weekly-{ISO year}-W{ISO week:02}.md" for the UTC date of `now`.
std::string weekly_report_file_name(Instant now);

/// Writes `text` into "reports/<weekly file name>" beside the store at `db_path` (the
/// folder created when missing) and gives the file's path; "mkdir reports: {}" or
/// "write {}: {}" on failure.
Result<std::filesystem::path> write_weekly_markdown(const std::filesystem::path& db_path, std::string_view text,
                                                    Instant now);

} // namespace vorna::ui
