/*
 * Runs the two X/Twitter subcommands. Each reads the settings file, lets a file value win over the
 * command-line default, resolves the bearer token and builds one HTTP client. It then spawns one
 * task per search query or per user, each carrying a permit acquired in this loop before the
 * spawn. Every task reports into one shared TaskTally when it ends, and after join_all the tally's
 * verdict becomes the run's status.
 */
#include "collect/twitter_runs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "collect/feed_run.h"
#include "collect/twitter_api.h"
#include "collect/twitter_search.h"
#include "collect/twitter_settings.h"
#include "collect/twitter_timeline.h"
#include "platform/task_set.h"
#include "web/http_client.h"

namespace vorna::collect {

namespace {

constexpr std::string_view SEARCH_USER_AGENT = "VorNA-TI/0.2 (TwitterIngest)";
constexpr std::string_view TIMELINE_USER_AGENT = "VorNA-TI/0.2 (TwitterUsers)";
constexpr std::string_view NO_BEARER_MESSAGE = "Twitter Bearer token not provided";

Result<std::string> resolve_bearer(const std::optional<std::string>& cli_bearer, const TwitterSettings& settings)
{
    // The command-line bearer wins over the file's, and TWITTER_BEARER is consulted only when
    // neither is given; an empty token from either source is kept, not treated as missing.
    auto bearer = bearer_from_env(pick_bearer_option(cli_bearer, settings));
    if (!bearer) {
        return fail(std::string(NO_BEARER_MESSAGE));
    }
    return std::move(*bearer);
}

Result<std::shared_ptr<const http::Client>> build_client(std::string_view user_agent, std::uint64_t timeout_seconds)
{
    http::ClientOptions options;
    options.user_agent = std::string(user_agent);
    // The timeout is capped at the largest signed 32-bit value before it becomes seconds, so a
    // huge value such as 2^64-1 turns into 2147483647 seconds instead of wrapping when cast to a
    // signed count.
    constexpr auto LONGEST = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    options.timeout = std::chrono::seconds(static_cast<std::int64_t>(std::min(timeout_seconds, LONGEST)));
    auto client = http::Client::create(std::move(options));
    if (!client) {
        return fail(client.error());
    }
    // The one client is held through a shared pointer to const so that every task can carry a copy
    // of it.
    return std::shared_ptr<const http::Client>(std::move(*client));
}

/// How the tasks of one run ended: a run none of whose requests got through has failed, and
/// so has one that got posts the store refused.
struct TaskTally {
    // record may run in several tasks at once: the two counters are atomics, while not_stored and
    // causes change together and so sit under the mutex.
    std::atomic<std::size_t> ended{0};
    std::atomic<std::size_t> succeeded{0};
    std::mutex lost_mutex;
    std::size_t not_stored = 0;      ///< guarded by lost_mutex
    std::vector<std::string> causes; ///< guarded by lost_mutex

    // A nullopt answer counts only as ended. A present one counts as succeeded even when some or
    // all of its posts were refused; those add to not_stored, and their causes merge through
    // add_cause.
    void record(const std::optional<StoredTweets>& answered)
    {
        ++ended;
        if (!answered) {
            return;
        }
        ++succeeded;
        if (answered->not_stored > 0) {
            const std::lock_guard lock(lost_mutex);
            not_stored += answered->not_stored;
            for (const auto& cause : answered->causes) {
                add_cause(causes, cause);
            }
        }
    }

    // With 3 tasks that all gave nothing, ended is 3 and succeeded 0, giving "no Twitter request
    // succeeded (3 of 3 failed)". With no tasks at all, total is 0, so a run with nothing to query
    // succeeds.
    [[nodiscard]] Status verdict()
    {
        const std::size_t total = ended.load();
        if (total > 0 && succeeded.load() == 0) {
            return fail(fmt::format("no Twitter request succeeded ({} of {} failed)", total, total));
        }
        const std::lock_guard lock(lost_mutex);
        if (not_stored > 0) {
            return fail(not_stored_part(not_stored, "tweet", "tweets", causes));
        }
        return {};
    }
};

// The count is also capped at Semaphore::MAX_PERMITS, so a larger request gets that many permits.
std::shared_ptr<Semaphore> make_semaphore(std::size_t concurrency)
{
    // The command line admits 1 and up; a 0 would leave the run waiting for ever.
    return Semaphore::create(std::clamp<std::size_t>(concurrency, 1, Semaphore::MAX_PERMITS));
}

} // namespace

Status run_ingest_twitter(const std::string& db_path, const cli::IngestTwitter& args)
{
    auto settings = read_twitter_settings(args.twitter);
    if (!settings) {
        return fail(settings.error());
    }
    // A value set in the file takes precedence; the command-line argument is only the fallback.
    const std::string lang = settings->lang.value_or(args.lang);
    const std::uint8_t max_results = settings->max_results.value_or(args.max_results);
    auto bearer = resolve_bearer(args.bearer, *settings);
    if (!bearer) {
        return fail(bearer.error());
    }
    auto client = build_client(SEARCH_USER_AGENT, args.timeout);
    if (!client) {
        return fail(client.error());
    }
    const auto semaphore = make_semaphore(args.concurrency);
    const std::string api_root = x_api_root();

    // The tally outlives this frame's use in each lambda because every spawned task holds its own
    // copy of the pointer.
    const auto tally = std::make_shared<TaskTally>();
    TaskSet tasks;
    for (auto& query : build_tweet_queries(*settings, lang)) {
        // The permit is acquired here, in the spawning loop, and moved into the task. Query and
        // label are moved out because each TweetQuery is used once.
        TweetSearchArgs task{std::move(query.query), *bearer,     db_path,    std::move(query.label),
                             semaphore->acquire(),   *client,     max_results, api_root};
        tasks.spawn([task = std::move(task), tally]() mutable { tally->record(ingest_tweet_search(std::move(task))); });
    }
    // Each task writes its own lines; the run fails when not one of them got through, or when
    // the store refused posts that came.
    tasks.join_all();
    return tally->verdict();
}

Status run_ingest_twitter_users(const std::string& db_path, const cli::IngestTwitterUsers& args)
{
    auto settings = read_twitter_settings(args.twitter);
    if (!settings) {
        return fail(settings.error());
    }
    const std::uint8_t max_results = settings->max_results.value_or(args.max_results);
    // The exclude flags follow the same rule: the file value when set, otherwise the command-line
    // value.
    const bool exclude_retweets = settings->exclude_retweets.value_or(args.exclude_retweets);
    const bool exclude_replies = settings->exclude_replies.value_or(args.exclude_replies);
    auto bearer = resolve_bearer(args.bearer, *settings);
    if (!bearer) {
        return fail(bearer.error());
    }
    auto client = build_client(TIMELINE_USER_AGENT, args.timeout);
    if (!client) {
        return fail(client.error());
    }
    const auto semaphore = make_semaphore(args.concurrency);
    const std::string api_root = x_api_root();

    const auto tally = std::make_shared<TaskTally>();
    TaskSet tasks;
    // users holds only the string items of the file's list, so a missing or empty list spawns
    // nothing and the verdict is success.
    for (const auto& user : settings->users) {
        UserTimelineArgs task{db_path,         user,           *bearer,     semaphore->acquire(), *client,
                              exclude_retweets, exclude_replies, max_results, api_root};
        tasks.spawn(
            [task = std::move(task), tally]() mutable { tally->record(ingest_user_timeline(std::move(task))); });
    }
    tasks.join_all();
    return tally->verdict();
}

} // namespace vorna::collect
