#include "collect/feed_run.h"

#include <algorithm>

#include "collect/feed_task.h"
#include "exchange/stats.h"
#include "platform/task_set.h"
#include "platform/time.h"
#include "store/connection.h"

namespace vorna::collect {

namespace {

constexpr std::int64_t STATISTICS_DAYS = 14;

using TaskBody = void (*)(FeedTask);

void drive(const std::string& db_path, const std::vector<std::string>& feed_urls, std::size_t concurrency,
           const std::shared_ptr<const http::Client>& client, const store::SourceMetaMap& source_meta, Instant run_time,
           std::optional<IngestWindow> window, TaskBody body)
{
    // The command line admits 1 and up; anything else is brought into the range a
    // semaphore can hold.
    const auto semaphore = Semaphore::create(std::clamp<std::size_t>(concurrency, 1, Semaphore::MAX_PERMITS));
    TaskSet tasks;
    for (const auto& url : feed_urls) {
        FeedTask task{url, db_path, semaphore->acquire(), client, source_meta, run_time, window};
        tasks.spawn([body, task = std::move(task)]() mutable { body(std::move(task)); });
    }
    // How each task ended (normally or by throwing) is not reported: tasks write their own lines.
    tasks.join_all();
}

} // namespace

Status run_ingest_all(const std::string& db_path, const std::vector<std::string>& feed_urls, std::size_t concurrency,
                      std::shared_ptr<const http::Client> client, const store::SourceMetaMap& source_meta)
{
    const Instant run_time = now_utc();
    drive(db_path, feed_urls, concurrency, client, source_meta, run_time, std::nullopt, &collect_feed);
    return print_run_statistics(db_path);
}

void run_feed_tasks_in_window(const std::string& db_path, const std::vector<std::string>& feed_urls,
                              std::size_t concurrency, std::shared_ptr<const http::Client> client,
                              const store::SourceMetaMap& source_meta, Instant run_time, IngestWindow window)
{
    drive(db_path, feed_urls, concurrency, client, source_meta, run_time, window, &collect_feed_in_window);
}

Status print_run_statistics(const std::string& db_path)
{
    auto connection = store::open_store_with_schema(db_path);
    if (!connection) {
        return fail(connection.error());
    }
    return exchange::print_ti_stats(*connection, STATISTICS_DAYS, false);
}

} // namespace vorna::collect
