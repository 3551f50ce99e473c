#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "summarizer/summary.h"

/// The one-item summary run and the publisher host tests that pick its cleaner.
namespace vorna::summarizer {

/// The host of a web URL, ASCII-lower-cased; nothing when the URL does not parse, has no
/// host, or has an IP address as its host.
std::optional<std::string> web_host(std::string_view url);

/// Publisher host tests. Each takes the host from `web_host` (nothing gives false).
/// Equality ignores ASCII letter case; the sub-domain test compares bytes exactly.
bool is_news_site_host(const std::optional<std::string>& host);
bool is_lab_blog_host(const std::optional<std::string>& host);
bool is_takeaway_blog_host(const std::optional<std::string>& host);
bool is_threat_report_host(const std::optional<std::string>& host);
bool is_vulnerability_blog_host(const std::optional<std::string>& host);
bool is_detection_vendor_host(const std::optional<std::string>& host);
bool is_agency_host(const std::optional<std::string>& host);
bool is_vendor_blog_host(const std::optional<std::string>& host);

/// The summary that `run_summarize_one` stores for an item with this title, URL and content:
/// the publisher's cleaner (chosen by the URL's host) and then `summarize`, or the agency's
/// advisory summary as it is.
std::string summarize_item(std::string_view title, std::string_view url, std::string content,
                           const SummaryOptions& options);

/// The `summarize-one` run: opens its own connection on `db_path` (no schema script), reads
/// item `id`, stores its summary (whatever its length) and prints
/// "[summaries] item {id} summarized." on standard output. Errors are the store's, unchanged
/// (an unknown id gives "no item with id {id}"); nothing is written then.
Status run_summarize_one(const std::string& db_path, std::int64_t id);

} // namespace vorna::summarizer
