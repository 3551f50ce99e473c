#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "collect/article_page.h"
#include "collect/article_text.h"
#include "collect/feed_run.h"
#include "collect/ingest_window.h"
#include "collect/request_gate.h"
#include "platform/byte_budget.h"
#include "platform/error.h"
#include "platform/task_set.h"
#include "platform/time.h"
#include "store/config_files.h"
#include "store/feed_item.h"
#include "web/feed_entry.h"
#include "web/http_client.h"

/// The per-feed collection task: fetch and parse one feed, then fetch, extract, store and
/// tag its entries one after another.
namespace vorna::collect {

/// What the tasks of one feed run achieved, counted as they go; shared by the run's tasks.
struct FeedRunTally {
    std::atomic<std::size_t> feeds_read{0};      ///< feeds fetched and parsed
    std::atomic<std::size_t> item_writes{0};     ///< item upserts tried
    std::atomic<std::size_t> failed_writes{0};   ///< upserts of new items that failed
    std::atomic<std::size_t> untagged_items{0};  ///< stored items whose tag write failed
    std::atomic<std::size_t> unopened_stores{0}; ///< feeds read whose store connection failed
    std::atomic<std::size_t> failed_refreshes{0}; ///< known items whose upsert failed
    /// Items read from their pages and not yet stored: waiting for their turn to be written,
    /// or being written.
    std::atomic<std::size_t> items_in_hand{0};
    std::mutex causes_mutex;
    LostCauses causes; ///< guarded by causes_mutex
};

/// What one feed task owns. Only the client, the permit's semaphore, the tally and the page
/// budget are shared.
struct FeedTask {
    std::string feed_url;
    std::string db_path;
    Permit permit; ///< given back when the task ends, however it ends
    std::shared_ptr<const http::Client> client;
    store::SourceMetaMap source_meta;
    Instant run_time;
    std::optional<IngestWindow> window; ///< only for the window task
    std::shared_ptr<FeedRunTally> tally; ///< may be null: nothing is counted
    /// The run's budget of page bytes being parsed at once: a page's size is taken from it
    /// before the page is parsed and given back once its tree is freed; a vendor report read
    /// from its AMP page holds one share of both pages' sizes instead. May be null: pages are
    /// parsed without waiting.
    std::shared_ptr<ByteBudget> page_budget;
};

/// Collects one feed for `ingest` and `auto-export` (messages prefixed "[ingest-all]").
/// Reports every problem on standard error and never fails; what the store refused (items,
/// their tags, the connection) is counted in the tally.
void collect_feed(FeedTask task);

/// Collects the entries of one feed dated inside the task's window (messages prefixed
/// "[ingest]"); entries without a date or outside the window are skipped silently.
void collect_feed_in_window(FeedTask task);

/// The source name of a feed's items: its title (an empty one included), else the feed
/// URL without its user name and password; a name that is a URL on the publisher's domain
/// becomes the publisher's name.
std::string feed_source_name(const ParsedFeed& feed, const std::string& feed_url);

/// The article text to store for a fetched page: the article extractor (main-text
/// extraction for a link that is no URL, or below 60 words), the site rule's text in the
/// window task, and the vendor improvement on the vendor's hosts, whose second page `get`
/// fetches.
std::string pick_article_text_with(const std::string& link, std::string_view page, const GetFunction& get,
                                   bool site_rule_pass);

/// The article text to store for a fetched page and what its indicators are read from.
struct PickedArticle {
    /// As `pick_article_text_with` gives it.
    std::string text;
    /// The page the text was taken from (the AMP page, where the vendor's text comes from
    /// it), read for the indicators of its article's part: the container the article text
    /// came from, else the main text's root.
    std::shared_ptr<const ArticlePage> page;

    /// What the store reads the item's indicators from besides its text; valid while this lives.
    [[nodiscard]] store::PageIndicators indicators() const;
};

/// `pick_article_text_with`, and what the indicators of the page are read from.
PickedArticle pick_article_with(const std::string& link, std::string_view page, const GetFunction& get,
                                bool site_rule_pass);

} // namespace vorna::collect
