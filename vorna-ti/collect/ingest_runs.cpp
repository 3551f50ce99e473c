/*
 * Runs the ingest commands that sit around the pooled feed runs, and ingests a single feed or a
 * single page itself on one store connection. `prepare_ingest` builds the HTTP client and reads
 * the feed list and the sources' metadata; `run_ingest_feeds` drops duplicate feed URLs and hands
 * the rest to `run_feed_tasks`, while `run_yesterday_feeds` gives `run_feed_tasks_in_window` the
 * UTC day before the run time. The single-feed path fetches each entry's page, extracts its text
 * with fallbacks and stores it with the indicators of the article's part of the page, counting
 * failed writes so that `feed_run_verdict` can judge the run. The single-page path stores one item
 * with the page's own title, author and date.
 */
#include "collect/ingest_runs.h"

#include <chrono>
#include <limits>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "collect/article_page.h"
#include "collect/article_text.h"
#include "collect/feed_fetch.h"
#include "collect/ingest_window.h"
#include "collect/page_meta.h"
#include "collect/vendor_research.h"
#include "collect/warn.h"
#include "platform/console.h"
#include "platform/terminal_text.h"
#include "platform/time.h"
#include "platform/unicode_text.h"
#include "store/feed_item.h"
#include "store/items.h"
#include "store/sites.h"
#include "summarizer/main_text.h"
#include "web/html.h"
#include "web/url.h"

namespace vorna::collect {

namespace {

// Asks for HTML first, XHTML at weight 0.9 and anything else at 0.1.
constexpr std::string_view PAGE_ACCEPT = "text/html,application/xhtml+xml;q=0.9,*/*;q=0.1";
// The source name of a single page when no source was given and its URL yields no host.
constexpr std::string_view MANUAL_SOURCE = "Manual";

// An empty list writes nothing; otherwise one "[feeds] heading:" line and one escaped "  - " line
// per URL, all in a single raw write.
void write_dupe_block(std::string_view heading, const std::vector<std::string>& dupes)
{
    if (dupes.empty()) {
        return;
    }
    std::string block = fmt::format("[feeds] {}:", heading);
    for (const auto& dupe : dupes) {
        block += "\n  - ";
        block += text::escape_controls(dupe);
    }
    block += '\n';
    console::err_raw(block);
}

// Only 400 to 599 count as errors; any other status, such as 204 or 304, goes on with whatever
// body it has.
bool is_error_status(long status) { return status >= 400 && status <= 599; }

/// What became of one entry of `ingest-single-feed`.
enum class EntryOutcome { Skipped, Stored, WriteFailed };

/// One entry of `ingest-single-feed`; every problem is one or two "[!] " lines and a skip. A
/// failed write is counted in `counts`.
EntryOutcome ingest_single_feed_entry(store::StoreConnection& connection, const http::Client& client,
                                      const std::string& feed_url, const std::string& source, const FeedEntry& entry,
                                      Instant run_time, FeedRunCounts& counts)
{
    // Links and answers come from the feed's and the pages' servers: every line shows them escaped.
    const auto link = entry_link(entry);
    if (!link) {
        warn(fmt::format("[!] entry without link in {}", http::display_url(feed_url)));
        return EntryOutcome::Skipped;
    }
    // A link holding '|' is skipped before any fetch is made.
    if (link->find('|') != std::string::npos) {
        warn(fmt::format("[!] bad url candidate (has '|'): {}  feed={}", http::display_url(*link),
                         http::display_url(feed_url)));
        return EntryOutcome::Skipped;
    }
    if (const auto notice = cut_text_notice(entry, *link)) {
        warn(*notice);
    }
    std::string page;
    // The feed's credentials go with a page on the feed's own origin, and nowhere else.
    auto response = client.get(with_origin_credentials(*link, feed_url));
    if (!response) {
        warn(fmt::format("[!] fetch failed: {} -> {}", http::display_url(*link), response.error().message));
    } else if (is_error_status(response->status)) {
        warn(fmt::format("[!] bad status: {} -> {}", http::display_url(*link), http::status_error(*response).message));
    } else {
        page = std::move(response->body);
    }
    // A failed fetch or an error status leaves `page` empty, so it also reaches this skip: that is
    // where the second "[!]" line of one entry comes from.
    if (page.empty()) {
        warn(fmt::format("[!] empty html, skipping: {}", http::display_url(*link)));
        return EntryOutcome::Skipped;
    }
    auto document = html::Document::parse(page);
    std::string text = summarizer::extract_main_text(document, ReadersComments());
    // A short advisory or a bare list of addresses gives no main text; it is stored with the
    // text of its body. Only a page whose body holds nothing but scripts, styles and the
    // site's navigation is skipped.
    if (text::is_blank(text)) {
        text = body_text(document);
    }
    if (text::is_blank(text)) {
        warn(fmt::format("[!] no extractable content, skipping: {}", http::display_url(*link)));
        return EntryOutcome::Skipped;
    }
    // Items of a single feed are stored without source metadata; the static map is built once and
    // serves every call.
    static const store::SourceMetaMap NO_META;
    // The indicators are read from the article's part of the page, as the feed runs read them.
    const auto parsed = parse_link(*link);
    // The container the article extractor picked bounds where indicators are read; a link that
    // does not parse gives no container.
    const auto scope =
        article_scope(parsed ? choose_article_text(*parsed, document).container : std::nullopt, document);
    const ArticlePage article_page(std::move(document), scope, parsed ? &*parsed : nullptr, text);
    // The article page's shown text is stored when it offers one, else the extracted text.
    if (auto stored = store::upsert_feed_item(connection, source, feed_url, entry, NO_META, run_time,
                                              article_page.text_is_shown() ? article_page.shown() : text,
                                              article_page.indicators());
        !stored) {
        warn(fmt::format("[!] upsert failed: {}", stored.error().message));
        // Whether the item was known is decided by looking its link up after the failure: a found
        // id counts a failed refresh, none counts an item not stored.
        count_failed_upsert(counts, store::find_item_id_by_url(connection, *link).has_value(), stored.error().message);
        // The caller still counts this entry as an attempted write.
        return EntryOutcome::WriteFailed;
    }
    return EntryOutcome::Stored;
}

} // namespace

// Two passes in list order, each keeping the first occurrence. The first drops exact string
// repeats; the second keys the remaining URLs by lowercased host plus path, so host "Example.org"
// with path "/rss" and host "example.org" with the same path both key as "example.org/rss" and
// only the first is kept.
FeedDedupeResult dedupe_feed_urls(const std::vector<std::string>& feeds)
{
    FeedDedupeResult result;
    std::unordered_set<std::string> seen;
    std::vector<std::string> unique;
    for (const auto& feed : feeds) {
        if (seen.insert(feed).second) {
            unique.push_back(feed);
        } else {
            result.exact_dupes.push_back(feed);
        }
    }
    std::unordered_set<std::string> keys;
    for (auto& feed : unique) {
        const auto link = parse_link(feed);
        // A URL that does not parse cannot be keyed by host and path, so it is always kept.
        if (!link) {
            result.kept.push_back(std::move(feed));
            continue;
        }
        if (keys.insert(text::ascii_lower(link->host) + link->path).second) {
            result.kept.push_back(std::move(feed));
        } else {
            result.host_path_dupes.push_back(std::move(feed));
        }
    }
    return result;
}

store::SourceMetaMap read_sources_meta(const std::string& path) { return store::load_sources_file(path).meta; }

Result<std::shared_ptr<http::Client>> build_ingest_client(std::uint64_t timeout_seconds)
{
    http::ClientOptions options;
    options.user_agent = fmt::format("-VornaCTI/v1.0 (+https://www.{})", sites::PRODUCT_SITE_HOST);
    // Clamps the timeout to the int32 maximum before the signed cast, e.g. a request of 2^40
    // seconds becomes 2147483647 seconds, so the conversion cannot overflow.
    constexpr auto LONGEST = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    options.timeout = std::chrono::seconds(static_cast<std::int64_t>(std::min(timeout_seconds, LONGEST)));
    return http::Client::create(std::move(options));
}

std::optional<std::string> site_root_url(const std::optional<Link>& url, const std::string& fallback_host)
{
    if (!url) {
        return std::nullopt;
    }
    return fmt::format("{}://{}/", url->scheme, url->host.empty() ? fallback_host : url->host);
}

Result<std::vector<std::string>> read_feed_list(const std::string& path)
{
    auto feeds = store::read_feeds_file(path);
    if (!feeds) {
        return fail(feeds.error());
    }
    return std::move(feeds->feeds);
}

Result<IngestPreamble> prepare_ingest(std::uint64_t timeout_seconds, const std::string& feeds_path,
                                      const std::string& sources_path)
{
    auto client = build_ingest_client(timeout_seconds);
    if (!client) {
        return fail(client.error());
    }
    auto feeds = read_feed_list(feeds_path);
    if (!feeds) {
        return fail(feeds.error());
    }
    return IngestPreamble{std::move(*client), std::move(*feeds), read_sources_meta(sources_path)};
}

// A failure to build the client or to read the feed list ends the run before any feed is fetched;
// the sources file adds only its metadata.
Result<FeedRunCounts> run_ingest_feeds(const std::string& db_path, const cli::Ingest& args)
{
    auto preamble = prepare_ingest(args.timeout, args.feeds, args.sources);
    if (!preamble) {
        return fail(preamble.error());
    }
    auto deduped = dedupe_feed_urls(preamble->feeds);
    console::err_line(fmt::format("[feeds] loaded: {} unique | dropped exact dupes: {} | dropped host/path dupes: {}",
                                  deduped.kept.size(), deduped.exact_dupes.size(), deduped.host_path_dupes.size()));
    write_dupe_block("exact duplicates removed", deduped.exact_dupes);
    write_dupe_block("host/path duplicates removed", deduped.host_path_dupes);
    return run_feed_tasks(db_path, deduped.kept, args.concurrency, preamble->client, preamble->source_meta);
}

FeedRunCounts run_yesterday_feeds(const std::string& db_path, const std::vector<std::string>& feeds,
                                  std::size_t concurrency, std::shared_ptr<const http::Client> client,
                                  const store::SourceMetaMap& source_meta)
{
    // One run time serves both the window, computed as yesterday's UTC day from it, and every
    // item's stored run time.
    const Instant run_time = now_utc();
    const IngestWindow window = utc_yesterday_window(run_time);
    console::out_line(fmt::format("[ingest] window UTC(yesterday) \u2192 UTC: {} to {}",
                                  format_window_instant(window.start), format_window_instant(window.end)));
    return run_feed_tasks_in_window(db_path, feeds, concurrency, std::move(client), source_meta, run_time, window);
}

Status run_ingest_single_feed(const std::string& db_path, const http::Client& client, const std::string& url)
{
    // Taken before the feed is fetched so that every item of this feed carries the same run time.
    const Instant run_time = now_utc();
    auto response = client.get(url);
    if (!response) {
        return fail(response.error());
    }
    if (is_error_status(response->status)) {
        return fail(http::status_error(*response));
    }
    auto feed = parse_feed_body(*response);
    if (!feed) {
        return fail(feed.error());
    }
    auto connection = store::open_store_with_schema(db_path);
    if (!connection) {
        return fail(connection.error());
    }
    // The title is used as given, an empty one included, without the publisher-name mapping of
    // `feed_source_name`.
    const std::string source = feed->title ? *feed->title : without_userinfo(url);
    FeedRunCounts counts;
    // Set to one so that the verdict never sees a listed feed that was not read; every earlier
    // failure has already returned its own error.
    counts.feeds_listed = 1;
    counts.feeds_read = 1;
    for (const auto& entry : feed->entries) {
        const auto outcome = ingest_single_feed_entry(*connection, client, url, source, entry, run_time, counts);
        // Stored and failed writes count as attempted writes; skipped entries do not.
        counts.item_writes += outcome == EntryOutcome::Skipped ? 0 : 1;
    }
    console::out_line(fmt::format("[+] Ingested: {}", text::escape_controls(source)));
    // Here only failed writes and failed refreshes are ever counted, so the verdict fails just
    // when a store write was refused and succeeds when entries were only skipped.
    return feed_run_verdict(counts);
}

Status run_ingest_single(const std::string& db_path, const http::Client& client, const cli::IngestSingle& args)
{
    const Instant run_time = now_utc();
    auto response = client.get(args.url, {{"Accept", std::string(PAGE_ACCEPT)}});
    if (!response) {
        return fail(response.error());
    }
    if (is_error_status(response->status)) {
        return fail(http::status_error(*response));
    }
    const std::string page = std::move(response->body);
    const PageMeta meta = extract_page_meta(page);
    const auto document = html::Document::parse(page);
    const auto page_link = parse_link(args.url);
    std::string text = page_text(document, page_link ? &*page_link : nullptr);

    auto connection = store::open_store_with_schema(db_path);
    if (!connection) {
        return fail(connection.error());
    }

    std::optional<Link> parsed;
    if (auto link = parse_link(args.url)) {
        parsed = std::move(*link);
    }
    std::string source;
    // The source is the given one, else the URL's host, else the manual source name, in that
    // order.
    if (args.source) {
        source = *args.source;
    } else if (parsed && !parsed->host.empty()) {
        source = parsed->host;
    } else {
        source = MANUAL_SOURCE;
    }
    // The site root of the page, which for an empty host uses the source chosen above; a URL that
    // does not parse keeps the full URL as given.
    const std::string source_url = site_root_url(parsed, source).value_or(args.url);
    // The vendor improvement may fetch a second page with the same client.
    if (parsed && is_vendor_host(*parsed)) {
        text = improve_vendor_research_text(client, *parsed, page, std::move(text));
    }
    // A page whose main text comes out empty (a short advisory, prose outside paragraph
    // elements, a teaser card taken for the article) is stored with all of its text rather
    // than with none.
    if (text::is_blank(text)) {
        // The whole-document text replaces the empty one only when it has words; otherwise the
        // item is stored with its blank text.
        if (auto whole = whole_document_text(document); !text::is_blank(whole)) {
            text = std::move(whole);
        }
    }
    // The login in the URL is for fetching; the item is stored, and found again, without it.
    if (auto stored = store::upsert_single_item(*connection, source, source_url, without_userinfo(args.url), meta.title,
                                                meta.author, meta.published, run_time, text);
        !stored) {
        return fail(stored.error());
    }
    console::out_line(text::escape_controls(fmt::format("[ingest:url] source='{}' url={} title='{}'", source,
                                                        http::display_url(args.url),
                                                        meta.title ? *meta.title : std::string("<none>"))));
    console::out_line(text::escape_controls(fmt::format("[DEBUG] opening DB at {}", db_path)));
    return {};
}

} // namespace vorna::collect
