/*
 * Runs one concurrent pass over a list of feeds and turns the outcome into a status. Each feed URL
 * becomes a task that shares one semaphore, one tally, one page byte budget and the HTTP client.
 * After all tasks join, the tally is copied into FeedRunCounts. feed_run_verdict reads those
 * counts: a run in which no listed feed was read fails outright. Otherwise, any lost item,
 * refresh, tag set or unopened store fails the run, and up to three distinct store messages are
 * named for each kind.
 */
#include "collect/feed_run.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "collect/feed_task.h"
#include "platform/byte_budget.h"
#include "platform/task_set.h"
#include "platform/time.h"

namespace vorna::collect {

namespace {

using TaskBody = void (*)(FeedTask);

FeedRunCounts drive(const std::string& db_path, const std::vector<std::string>& feed_urls, std::size_t concurrency,
                    const std::shared_ptr<const http::Client>& client, const store::SourceMetaMap& source_meta,
                    Instant run_time, std::optional<IngestWindow> window, TaskBody body)
{
    // The command line admits 1 and up; anything else is brought into the range a
    // semaphore can hold.
    const auto semaphore = Semaphore::create(std::clamp<std::size_t>(concurrency, 1, Semaphore::MAX_PERMITS));
    const auto tally = std::make_shared<FeedRunTally>();
    const auto page_budget = ByteBudget::create(PAGE_BUDGET_BYTES);
    TaskSet tasks;
    for (const auto& url : feed_urls) {
        // Each task gets a permit from semaphore->acquire(), taken in this spawning loop. The
        // permit is moved into the task together with the shared tally and page budget.
        FeedTask task{url, db_path, semaphore->acquire(), client, source_meta, run_time, window, tally, page_budget};
        // The lambda owns the task and hands it to body by value, so each call gets its own
        // FeedTask.
        tasks.spawn([body, task = std::move(task)]() mutable { body(std::move(task)); });
    }
    // How each task ended (normally or by throwing) is not reported: tasks write their own
    // lines, and the tally holds what they got done.
    tasks.join_all();
    FeedRunCounts counts;
    counts.feeds_listed = feed_urls.size();
    counts.feeds_read = tally->feeds_read.load();
    counts.item_writes = tally->item_writes.load();
    counts.failed_writes = tally->failed_writes.load();
    counts.unopened_stores = tally->unopened_stores.load();
    counts.untagged_items = tally->untagged_items.load();
    counts.failed_refreshes = tally->failed_refreshes.load();
    // The counters above are read with load(). The cause lists are copied while causes_mutex is
    // held.
    const std::lock_guard lock(tally->causes_mutex);
    counts.causes = tally->causes;
    return counts;
}

std::string plural(std::size_t count, std::string_view one, std::string_view many)
{
    // For example, plural(1, "item", "items") gives "1 item", while counts of 0 and 2 give "0
    // items" and "2 items".
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

/// A part of the verdict, with the store's messages for it when there are any.
std::string with_causes(std::string part, const std::vector<std::string>& causes)
{
    if (causes.empty()) {
        return part;
    }
    return fmt::format("{}: {}", part, fmt::join(causes, "; "));
}

/// The most messages of one kind that the verdict names.
constexpr std::size_t MOST_CAUSES = 3;

} // namespace

void add_cause(std::vector<std::string>& causes, const std::string& message)
{
    // Keeps at most three messages and skips duplicates. For example, adding A, A, B, C, D leaves
    // A, B, C.
    if (causes.size() < MOST_CAUSES && std::find(causes.begin(), causes.end(), message) == causes.end()) {
        causes.push_back(message);
    }
}

void count_failed_upsert(FeedRunCounts& counts, bool known, const std::string& message)
{
    // A failed upsert of an item already known counts as a failed refresh, and any other counts as
    // a failed write. Each kind has its own cause list.
    if (known) {
        ++counts.failed_refreshes;
        add_cause(counts.causes.refreshes, message);
    } else {
        ++counts.failed_writes;
        add_cause(counts.causes.items, message);
    }
}

std::string not_stored_part(std::size_t count, std::string_view one, std::string_view many,
                            const std::vector<std::string>& causes)
{
    return with_causes(fmt::format("{} not stored", plural(count, one, many)), causes);
}

Status feed_run_verdict(const FeedRunCounts& counts)
{
    // Both numbers in the message are feeds_listed, for example "(5 of 5 failed)". An empty feed
    // list never takes this branch.
    if (counts.feeds_listed > 0 && counts.feeds_read == 0) {
        return fail(fmt::format("no feed could be fetched and parsed ({} of {} failed)", counts.feeds_listed,
                                counts.feeds_listed));
    }
    // An item or its tags that the store refused are lost whatever else the run stored: the
    // run has failed.
    std::vector<std::string> lost;
    if (counts.failed_writes > 0) {
        lost.push_back(not_stored_part(counts.failed_writes, "item", "items", counts.causes.items));
    }
    if (counts.failed_refreshes > 0) {
        lost.push_back(with_causes(
            fmt::format("the refresh of {} failed", plural(counts.failed_refreshes, "known item", "known items")),
            counts.causes.refreshes));
    }
    if (counts.untagged_items > 0) {
        lost.push_back(with_causes(fmt::format("tags of {} not stored", plural(counts.untagged_items, "item", "items")),
                                   counts.causes.tags));
    }
    if (counts.unopened_stores > 0) {
        lost.push_back(
            fmt::format("the store could not be opened for {}", plural(counts.unopened_stores, "feed", "feeds")));
    }
    if (lost.empty()) {
        return {};
    }
    // The parts are joined with commas in a fixed order: items, refreshes, tags, then stores. For
    // example, 2 failed writes with cause "x" and 1 unopened store give "2 items not stored: x,
    // the store could not be opened for 1 feed".
    return fail(fmt::format("{}", fmt::join(lost, ", ")));
}

FeedRunCounts run_feed_tasks(const std::string& db_path, const std::vector<std::string>& feed_urls,
                             std::size_t concurrency, const std::shared_ptr<const http::Client>& client,
                             const store::SourceMetaMap& source_meta)
{
    // The run time is read once, so every task of this pass records the same instant.
    const Instant run_time = now_utc();
    return drive(db_path, feed_urls, concurrency, client, source_meta, run_time, std::nullopt, &collect_feed);
}

FeedRunCounts run_feed_tasks_in_window(const std::string& db_path, const std::vector<std::string>& feed_urls,
                                       std::size_t concurrency, std::shared_ptr<const http::Client> client,
                                       const store::SourceMetaMap& source_meta, Instant run_time, IngestWindow window)
{
    // The windowed run takes its run time from the caller instead of the clock and passes the
    // window to each task.
    return drive(db_path, feed_urls, concurrency, client, source_meta, run_time, window, &collect_feed_in_window);
}

} // namespace vorna::collect
