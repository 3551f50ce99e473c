#include "collect/feed_task.h"

#include <set>

#include <fmt/format.h>

#include "collect/article_fetch.h"
#include "collect/article_text.h"
#include "collect/feed_fetch.h"
#include "collect/vendor_research.h"
#include "collect/warn.h"
#include "indicators/tagging.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/terminal_text.h"
#include "platform/unicode_text.h"
#include "store/connection.h"
#include "store/feed_item.h"
#include "store/items.h"
#include "store/sites.h"
#include "summarizer/main_text.h"
#include "web/html.h"
#include "web/url.h"

namespace vorna::collect {

namespace {

void count(const FeedTask& task, std::atomic<std::size_t> FeedRunTally::*counter, std::size_t how_many = 1)
{
    if (task.tally) {
        ((*task.tally).*counter).fetch_add(how_many);
    }
}

/// Adds the store's message for something it refused to the run's causes of that kind.
void note_cause(const FeedTask& task, std::vector<std::string> LostCauses::*kind, const std::string& message)
{
    if (task.tally) {
        const std::lock_guard lock(task.tally->causes_mutex);
        add_cause(task.tally->causes.*kind, message);
    }
}

constexpr std::string_view ALL_PREFIX = "[ingest-all]";
constexpr std::string_view WINDOW_PREFIX = "[ingest]";

/// Stored articles are tagged in groups of this many, in one transaction each.
constexpr std::size_t TAGGING_BATCH = 16;

/// A page from this size on leaves a tree of hundreds of MB: once it is freed, the memory goes
/// back to the system. Smaller pages leave theirs for the pages after them.
constexpr std::size_t LARGE_PAGE_BYTES = std::size_t{4} << 20;

/// The items in hand (read and not yet stored) from which the writers are behind the tasks
/// that read pages: one being written and one more waiting. A page read meanwhile is read at
/// a priority this many steps lower, so that the run's own reading leaves the cores to the
/// writer in turn and the copies of the log first.
constexpr std::size_t WRITERS_BEHIND_ITEMS = 2;
constexpr int READ_PRIORITY_STEPS = 3;

/// Counts an item in the run's hand for as long as it lives.
class ItemInHand {
public:
    explicit ItemInHand(const FeedTask& task) : m_tally(task.tally.get())
    {
        if (m_tally != nullptr) {
            m_tally->items_in_hand.fetch_add(1);
        }
    }
    ~ItemInHand()
    {
        if (m_tally != nullptr) {
            m_tally->items_in_hand.fetch_sub(1);
        }
    }
    ItemInHand(const ItemInHand&) = delete;
    ItemInHand& operator=(const ItemInHand&) = delete;

private:
    FeedRunTally* m_tally;
};

/// Whether the run's writers are behind its reading (`WRITERS_BEHIND_ITEMS`).
bool writers_behind(const FeedTask& task)
{
    return task.tally && task.tally->items_in_hand.load() >= WRITERS_BEHIND_ITEMS;
}

/// Tags the pending items on the task's own connection and forgets them. The items of a
/// batch the store refused keep their stored text without tags: the failure is written and
/// each of them counted, and the task goes on.
void tag_pending(const FeedTask& task, std::string_view prefix, store::StoreConnection& connection,
                 std::vector<std::int64_t>& pending)
{
    if (pending.empty()) {
        return;
    }
    if (auto tagged = indicators::tag_items_cves_malware(connection, pending); !tagged) {
        console::err_line(text::escape_controls(fmt::format("{} tagging failed: {}", prefix, tagged.error().message)));
        // The batch is one transaction: none of its items got their tags.
        count(task, &FeedRunTally::untagged_items, std::set<std::int64_t>(pending.begin(), pending.end()).size());
        note_cause(task, &LostCauses::tags, tagged.error().message);
    }
    pending.clear();
}

/// One entry: filter, fetch, extract, store; the stored item joins the pending tagging.
void collect_entry(const FeedTask& task, std::string_view prefix, const std::string& source_name,
                   store::StoreConnection& connection, const FeedEntry& entry, std::vector<std::int64_t>& to_tag)
{
    if (task.window) {
        const auto date = entry_date(entry);
        if (!date || !task.window->contains(*date)) {
            return;
        }
    }
    const auto link = entry_link(entry);
    if (!link) {
        warn(fmt::format("[!] entry without link in {}", http::display_url(task.feed_url)));
        return;
    }
    if (const auto notice = cut_text_notice(entry, *link)) {
        warn(*notice);
    }
    // The stored link names no credentials; the feed's own go with the fetch of a page on
    // the feed's origin, as they went with the feed itself.
    auto page = fetch_article(with_origin_credentials(*link, task.feed_url), *task.client);
    if (!page) {
        return;
    }
    const auto& client = *task.client;
    Status stored;
    {
        // A parsed page takes tens of times its size: the pages the run parses at once share
        // its budget, and this page's share goes back once its tree is gone.
        const std::size_t page_bytes = page->size();
        BudgetLease lease = task.page_budget ? task.page_budget->take(page_bytes) : BudgetLease();
        // A second page the pick fetches (the vendor's AMP page) is parsed while this page's
        // tree lives: one share for both, asked for after this page's share is given back, so
        // that the task holds none while it waits.
        const GetFunction get = [&](const std::string& url) {
            auto response = client.get(url);
            if (task.page_budget && response && response->status >= 200 && response->status <= 299 &&
                page_bytes + response->body.size() > lease.bytes()) {
                lease.release();
                lease = task.page_budget->take(page_bytes + response->body.size());
            }
            return response;
        };
        {
            auto pick = [&] { return pick_article_with(*link, *page, get, task.window.has_value()); };
            const auto picked = writers_behind(task) ? run_at_lower_priority(READ_PRIORITY_STEPS, pick) : pick();
            const ItemInHand in_hand(task);
            page.reset();
            count(task, &FeedRunTally::item_writes);
            // The page's tree is gone; the item's indicators built from it are still held, and
            // stay within the page's share until they are stored.
            stored = store::upsert_feed_item(connection, source_name, task.feed_url, entry, task.source_meta,
                                             task.run_time, picked.text, picked.indicators());
        }
        if (lease.bytes() >= LARGE_PAGE_BYTES) {
            // Before the next large page is parsed, on whichever thread.
            return_free_memory();
        }
    }
    const auto item_id = store::find_item_id_by_url(connection, *link);
    if (!stored) {
        // A known item stays stored as it was: only its refresh failed.
        count(task, item_id ? &FeedRunTally::failed_refreshes : &FeedRunTally::failed_writes);
        note_cause(task, item_id ? &LostCauses::refreshes : &LostCauses::items, stored.error().message);
        console::err_line(text::escape_controls(fmt::format("{} upsert failed: {}", prefix, stored.error().message)));
    }
    if (item_id) {
        to_tag.push_back(*item_id);
    }
}

void run_feed_task(const FeedTask& task, std::string_view prefix)
{
    auto feed = fetch_and_parse(task.feed_url, *task.client);
    if (!feed) {
        console::err_line(fmt::format("{} fetch_and_parse failed for {}: {}", prefix,
                                      text::escape_controls(http::display_url(task.feed_url)),
                                      text::escape_controls(feed.error().message)));
        return;
    }
    count(task, &FeedRunTally::feeds_read);
    const std::string source_name = feed_source_name(*feed, task.feed_url);
    auto connection = store::open_store_with_schema(task.db_path);
    if (!connection) {
        count(task, &FeedRunTally::unopened_stores);
        console::err_line(text::escape_controls(
            fmt::format("{} SQLite open failed for {}: {}", prefix, task.db_path, connection.error().message)));
        return;
    }
    // The run's tasks write one after another; the store's log is copied beside them, out of their turns.
    connection->copy_log_beside_writers();
    std::vector<std::int64_t> to_tag;
    for (const auto& entry : feed->entries) {
        collect_entry(task, prefix, source_name, *connection, entry, to_tag);
        if (to_tag.size() >= TAGGING_BATCH) {
            tag_pending(task, prefix, *connection, to_tag);
        }
    }
    tag_pending(task, prefix, *connection, to_tag);
    console::out_line(fmt::format("{} {}", prefix, text::escape_controls(source_name)));
}

PickedArticle pick_article(const std::string& link, std::string_view page, const GetFunction& get, bool site_rule_pass,
                           bool with_indicators)
{
    const auto parsed = parse_link(link);
    // One parse of the page serves both extractors.
    auto document = html::Document::parse(page);
    ArticleChoice article;
    std::string text;
    if (parsed) {
        article = choose_article_text(*parsed, document);
        text = article.text;
    }
    if (!parsed || text::word_count(text) < ARTICLE_MIN_WORDS) {
        text = summarizer::extract_main_text(document, ReadersComments());
    }
    if (parsed && site_rule_pass && is_site_rule_host(*parsed) && !text::is_blank(article.text)) {
        text = article.text;
    }
    std::optional<std::string> amp_page;
    if (parsed && is_vendor_host(*parsed)) {
        auto improved = improve_vendor_research_with(get, *parsed, page, std::move(text));
        text = std::move(improved.text);
        amp_page = std::move(improved.amp_page);
    }
    // A short page (a one-line advisory, a bare list of addresses) can give no main text at
    // all; it keeps the words the article step found, and with them its indicators.
    if (text::is_blank(text) && !text::is_blank(article.text)) {
        text = std::move(article.text);
        amp_page.reset();
    }
    if (!with_indicators) {
        return PickedArticle{std::move(text), nullptr};
    }
    // Addresses and hashes stand in lists, tables and preformatted blocks, which the article
    // text leaves out or glues together: the part of the page that holds the article is read
    // for them too, on the page the text came from. The page is read here and freed: what is
    // picked holds no parsed tree.
    if (amp_page) {
        auto amp = html::Document::parse(*amp_page);
        const auto amp_container = choose_article_text(*parsed, amp).container;
        const auto scope = article_scope(amp_container, amp);
        // Its share links lead back to the report's own page.
        auto read = std::make_shared<const ArticlePage>(std::move(amp), scope, &*parsed, text);
        if (read->text_is_shown()) {
            text = read->shown();
        }
        return PickedArticle{std::move(text), std::move(read)};
    }
    const auto scope = article_scope(article.container, document);
    auto read = std::make_shared<const ArticlePage>(std::move(document), scope, parsed ? &*parsed : nullptr, text);
    if (read->text_is_shown()) {
        text = read->shown();
    }
    return PickedArticle{std::move(text), std::move(read)};
}

} // namespace

void collect_feed(FeedTask task)
{
    task.window.reset();
    run_feed_task(task, ALL_PREFIX);
}

void collect_feed_in_window(FeedTask task)
{
    if (!task.window) {
        // Without a window nothing is dated inside it.
        task.window = IngestWindow{task.run_time, task.run_time};
    }
    run_feed_task(task, WINDOW_PREFIX);
}

std::string feed_source_name(const ParsedFeed& feed, const std::string& feed_url)
{
    std::string name = feed.title ? *feed.title : without_userinfo(feed_url);
    if (!name.starts_with("http")) {
        return name;
    }
    auto parsed = parse_link(name);
    if (!parsed) {
        parsed = parse_link(feed_url);
    }
    if (parsed && parsed->host.size() >= sites::PUBLISHER_DOMAIN.size() &&
        parsed->host.ends_with(sites::PUBLISHER_DOMAIN)) {
        return std::string(sites::PUBLISHER_NAME);
    }
    return name;
}

std::string pick_article_text_with(const std::string& link, std::string_view page, const GetFunction& get,
                                   bool site_rule_pass)
{
    return pick_article(link, page, get, site_rule_pass, false).text;
}

PickedArticle pick_article_with(const std::string& link, std::string_view page, const GetFunction& get,
                                bool site_rule_pass)
{
    return pick_article(link, page, get, site_rule_pass, true);
}

store::PageIndicators PickedArticle::indicators() const
{
    if (!page) {
        return {};
    }
    return page->indicators();
}

} // namespace vorna::collect
