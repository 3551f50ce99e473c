#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collect/ingest_window.h"
#include "platform/error.h"
#include "store/config_files.h"
#include "web/http_client.h"

/// The feed-run drivers: one task per feed, in list order, at most `concurrency` at a time,
/// whose pages share `PAGE_BUDGET_BYTES` while they are parsed; they give the run's counts and
/// leave reporting to the caller.
namespace vorna::collect {

/// The bytes of pages that the tasks of one run parse at once. A parsed page takes tens of
/// times its size, so the run's memory follows the pages in flight: this is room for one page
/// at the client's size limit (32 MiB) and 16 MiB of others beside it, never for two at the
/// limit, and for eight pages of a few MB each without a wait.
inline constexpr std::size_t PAGE_BUDGET_BYTES = std::size_t{48} << 20;

/// The store's messages for what it refused in a run: a few distinct ones of each kind, in
/// the order first met.
struct LostCauses {
    std::vector<std::string> items;     ///< of items not stored
    std::vector<std::string> refreshes; ///< of known items whose refresh failed
    std::vector<std::string> tags;      ///< of stored items whose tags were refused
};

/// Adds `message` to `causes` unless it is there already or `causes` holds three.
void add_cause(std::vector<std::string>& causes, const std::string& message);

/// "{n} {one or many} not stored", then ": " and the store's messages ("; " between two) when
/// there are any: how a run names the things the store refused.
std::string not_stored_part(std::size_t count, std::string_view one, std::string_view many,
                            const std::vector<std::string>& causes);

/// How a feed run went, counted over all its tasks.
struct FeedRunCounts {
    std::size_t feeds_listed = 0;
    std::size_t feeds_read = 0;       ///< fetched and parsed
    std::size_t item_writes = 0;      ///< item upserts tried
    std::size_t failed_writes = 0;    ///< upserts of new items that failed: the items are not stored
    std::size_t unopened_stores = 0;  ///< feeds read whose store connection could not be opened
    std::size_t untagged_items = 0;   ///< stored items whose tags the store refused
    std::size_t failed_refreshes = 0; ///< upserts of known items that failed: they stay as they were
    LostCauses causes{};
};

/// Counts a failed upsert: of a known item (`known`), which stays stored as it was, or of a
/// new one, which is not stored; `message` joins the causes.
void count_failed_upsert(FeedRunCounts& counts, bool known, const std::string& message);

/// The verdict on a finished run: an error whose one line says how many feeds or items failed
/// when feeds were listed and not one was fetched and parsed, or when any item was not stored
/// because the store refused it ("{n} items not stored: {cause}"), the refresh of any known
/// item failed ("the refresh of {n} known items failed: {cause}"), the store refused any
/// item's tags ("tags of {n} items not stored: {cause}") or the store could not be opened for
/// a feed; success otherwise, also when some feeds or articles failed and others worked. The
/// causes are the store's messages, "; " between two.
Status feed_run_verdict(const FeedRunCounts& counts);

/// Runs `collect_feed` for every feed URL (one run time for all), waits for every task and
/// gives the run's counts; single feed failures are the tasks' own messages.
FeedRunCounts run_feed_tasks(const std::string& db_path, const std::vector<std::string>& feed_urls,
                             std::size_t concurrency, const std::shared_ptr<const http::Client>& client,
                             const store::SourceMetaMap& source_meta);

/// The same drive with `collect_feed_in_window` and the given run time and window.
FeedRunCounts run_feed_tasks_in_window(const std::string& db_path, const std::vector<std::string>& feed_urls,
                                       std::size_t concurrency, std::shared_ptr<const http::Client> client,
                                       const store::SourceMetaMap& source_meta, Instant run_time, IngestWindow window);

} // namespace vorna::collect
