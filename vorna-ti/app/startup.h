#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/records.h"
#include "platform/error.h"
#include "store/config_files.h"
#include "store/connection.h"
#include "web/http_client.h"

namespace vorna::app {

/// What the common start-up leaves for the subcommand: the parsed command line, the store
/// connection, the shared HTTP client, the feed list and the source map. Owned by the run
/// until the dispatched operation has returned.
struct StartupContext {
    cli::Cli cli;
    std::string db_path;
    std::shared_ptr<http::Client> http_client;
    std::vector<std::string> feeds;
    store::SourceMetaMap source_meta;
    store::StoreConnection connection;  ///< the working connection lent to the operations
};

/// The user agent of the shared start-up client: "-VornaCTI/v1.0 (+https://{site host})".
std::string startup_user_agent();

/// The whole-request timeout for a client from a command-line count of seconds; counts too
/// large for the clock are held at a century, which is no limit in practice.
std::chrono::seconds client_timeout(std::uint64_t seconds);

/// The feed URLs in order with exact duplicates dropped (no trimming, no case folding).
std::vector<std::string> dedupe_exact(const std::vector<std::string>& feeds);

/// Runs the start-up steps in order: store and schema (the working connection), `.env`,
/// secrets copy, HTTP client, feed list, source metadata, ATT&CK rule check. The first failing
/// step's error ends the run.
Result<StartupContext> run_startup(cli::Cli cli);

} // namespace vorna::app
