#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/records.h"
#include "platform/error.h"
#include "store/config_files.h"
#include "web/http_client.h"
#include "web/url.h"

/// The collection subcommands: `ingest`, `ingest-yesterday-only`, `ingest-single-feed` and
/// `ingest-single`, composed from the feed-run driver, the feed task and the extractors.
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

/// The `meta` map of a sources file exactly as written; empty, without a message, when the
/// file cannot be read or parsed.
store::SourceMetaMap read_sources_meta(const std::string& path);

/// The HTTP client of `ingest` and `auto-export`: the product's user agent with "www." in
/// front of its site host, and the run's own whole-request time-out.
Result<std::shared_ptr<http::Client>> build_ingest_client(std::uint64_t timeout_seconds);

/// Scheme, "://", the URL's host (or `fallback_host` when it has none) and "/"; nothing
/// without a URL.
std::optional<std::string> site_root_url(const std::optional<Link>& url, const std::string& fallback_host);

/// The feed URLs of a feed-list file, as written and in file order; the read error is the
/// system's message alone, a parse error the YAML reader's.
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

/// `ingest`: its own client, feed list (with the "[feeds]" de-duplication report on standard
/// error) and sources file, then the feed-run driver with the statistics.
Status run_ingest(const std::string& db_path, const cli::Ingest& args);

/// `ingest-yesterday-only`: the start-up feed list, client and source map, every feed
/// restricted to the previous UTC calendar day, then the statistics.
Status run_ingest_yesterday_only(const std::string& db_path, const std::vector<std::string>& feeds,
                                 std::size_t concurrency, std::shared_ptr<const http::Client> client,
                                 const store::SourceMetaMap& source_meta);

/// `ingest-single-feed`: fetches one feed and stores the main text of each entry's page,
/// one entry after another; a feed or store failure ends the run, an entry failure skips
/// the entry with its "[!] " lines. When every store write failed, the run fails after its
/// closing line with `feed_run_verdict`'s error.
Status run_ingest_single_feed(const std::string& db_path, const http::Client& client, const std::string& url);

/// `ingest-single`: fetches one article page and stores it with the page's own title,
/// author and publication time, without indicators, tags, country or confidence.
Status run_ingest_single(const std::string& db_path, const http::Client& client, const cli::IngestSingle& args);

} // namespace vorna::collect
