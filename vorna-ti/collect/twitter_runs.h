#pragma once

#include <string>

#include "cli/records.h"
#include "platform/error.h"

/// The X/Twitter subcommands: `ingest-twitter` (recent search per hashtag and account) and
/// `ingest-twitter-users` (one timeline page per user), each with its own client and one
/// task per query or user under a counting semaphore.
namespace vorna::collect {

/// `ingest-twitter`: reads the settings file, resolves the bearer token, runs one search
/// task per hashtag then per account and waits for all. Fails before any task starts for an
/// unreadable or broken settings file, no bearer token ("Twitter Bearer token not
/// provided"), a client that cannot be built; the tasks report on the console, and when not
/// one of them succeeded the run ends with "no Twitter request succeeded ({n} of {n} failed)",
/// when the store refused posts that came with "{n} tweets not stored: {causes}".
Status run_ingest_twitter(const std::string& db_path, const cli::IngestTwitter& args);

/// `ingest-twitter-users`: the same set-up, then one timeline task per user in file order;
/// the same endings.
Status run_ingest_twitter_users(const std::string& db_path, const cli::IngestTwitterUsers& args);

} // namespace vorna::collect
