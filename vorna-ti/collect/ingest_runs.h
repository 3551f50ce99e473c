#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/records.h"
#include "collect/feed_run.h"
#include "platform/error.h"
#include "store/config_files.h"
#include "web/http_client.h"
#include "web/url.h"

/// The collection subcommands: the feed runs of `ingest` and `ingest-yesterday-only` (whose
/// statistics and verdict the program adds), `ingest-single-feed` and `ingest-single`, composed
/// from the feed-run driver, the feed task and the extractors.
namespace vorna::collect {

/// The feeds of a list after de-duplication, each list in input order.
struct FeedDedupeResult {
    std::vector<std::string> kept;            ///< the feeds that are run, as written
    std::vector<std::string> exact_dupes;     ///< every later copy of a text already seen
    std::vector<std::string> host_path_dupes; ///< every feed whose host and path were taken
};

/// Drops exact copies, then feeds whose lower-cased host and path an earlier kept feed has;
/// texts that are no URL are kept and never compared by host and path.
FeedDedupeResult dedupe_feed_urls(const std::vector<std::string>& feeds);

/// The `meta` map of a sources file exactly as written; empty when the file cannot be read
/// or parsed, which is reported with the "[sources] " lines of the start-up's search.
store::SourceMetaMap read_sources_meta(const std::string& path);

/// The HTTP client of `ingest` and `auto-export`: the product's user agent with "www." in
/// front of its site host, and the run's own whole-request time-out.
Result<std::shared_ptr<http::Client>> build_ingest_client(std::uint64_t timeout_seconds);

/// Scheme, "://", the URL's host (or `fallback_host` when it has none) and "/"; nothing
/// without a URL.
std::optional<std::string> site_root_url(const std::optional<Link>& url, const std::string& fallback_host);

/// The feed URLs of a feed-list file, as written and in file order; its errors name the file
/// (see `store::read_feeds_file`).
Result<std::vector<std::string>> read_feed_list(const std::string& path);

/// What `ingest` and `auto-export` read before their feed run.
struct IngestPreamble {
    std::shared_ptr<http::Client> client; ///< `build_ingest_client` with the run's time-out
    std::vector<std::string> feeds;       ///< the feed list as written
    store::SourceMetaMap source_meta;     ///< the raw source map
};

/// Builds the run's client, then reads the feed list and the sources file; the first failure
/// (client, feed list) ends it with that error. Prints nothing.
Result<IngestPreamble> prepare_ingest(std::uint64_t timeout_seconds, const std::string& feeds_path,
                                      const std::string& sources_path);

/// The feed run of `ingest`: its own client, feed list (with the "[feeds]" de-duplication
/// report on standard error) and sources file, then the feed-run driver; gives the run's
/// counts, or the preamble's first failure before any feed is run.
Result<FeedRunCounts> run_ingest_feeds(const std::string& db_path, const cli::Ingest& args);

/// The feed run of `ingest-yesterday-only`: the window line on standard output, then every
/// feed restricted to the previous UTC calendar day; gives the run's counts.
FeedRunCounts run_yesterday_feeds(const std::string& db_path, const std::vector<std::string>& feeds,
                                  std::size_t concurrency, std::shared_ptr<const http::Client> client,
                                  const store::SourceMetaMap& source_meta);

/// `ingest-single-feed`: fetches one feed and stores the main text of each entry's page,
/// one entry after another; a feed or store failure ends the run, an entry failure skips
/// the entry with its "[!] " lines. When the store refused any entry, the run fails after its
/// closing line with `feed_run_verdict`'s error.
Status run_ingest_single_feed(const std::string& db_path, const http::Client& client, const std::string& url);

/// `ingest-single`: fetches one article page and stores it with the page's own title,
/// author and publication time, without indicators, tags, country or confidence.
Status run_ingest_single(const std::string& db_path, const http::Client& client, const cli::IngestSingle& args);

} // namespace vorna::collect
