#include "app/startup.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "indicators/mitre_tech.h"
#include "platform/dotenv.h"
#include "platform/program_path.h"
#include "store/secrets.h"
#include "store/sites.h"

namespace vorna::app {

namespace {

constexpr std::string_view FEEDS_FILE_NAME = "feeds.yaml";

/// About a century: beyond it a timeout would overflow the client's clock arithmetic.
constexpr std::uint64_t MAX_TIMEOUT_SECONDS = 100ULL * 366 * 24 * 60 * 60;

/// The feed list file: the config folder's feeds.yaml wins over the --feeds path.
std::string feeds_path(const cli::Cli& cli)
{
    if (auto found = find_config_file(FEEDS_FILE_NAME)) {
        return found->string();
    }
    return cli.feeds;
}

/// Reads the feed list as `ingest --feeds` reads its own; both of its errors name the file,
/// since the user may not know which of the two places was read.
Result<std::vector<std::string>> load_feed_list(const std::string& path)
{
    auto feeds = store::read_feeds_file(path);
    if (!feeds) {
        return fail(feeds.error());
    }
    return dedupe_exact(feeds->feeds);
}

/// The rule file the start-up checks: the config folder's attack_map.yaml first, else the
/// bare name in the working folder.
std::string attack_map_path()
{
    if (auto found = find_config_file(indicators::ATTACK_MAP_FILE_NAME)) {
        return found->string();
    }
    return std::string(indicators::ATTACK_MAP_FILE_NAME);
}

} // namespace

std::string startup_user_agent() { return fmt::format("-VornaCTI/v1.0 (+https://{})", sites::PRODUCT_SITE_HOST); }

std::chrono::seconds client_timeout(std::uint64_t seconds)
{
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(seconds, MAX_TIMEOUT_SECONDS)));
}

std::vector<std::string> dedupe_exact(const std::vector<std::string>& feeds)
{
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const auto& feed : feeds) {
        if (seen.insert(feed).second) {
            kept.push_back(feed);
        }
    }
    return kept;
}

Result<StartupContext> run_startup(cli::Cli cli)
{
    // The one connection of the run: it makes the store and its schema, then serves the
    // operations.
    auto connection = store::open_store_with_schema(cli.db);
    if (!connection) {
        return fail(connection.error());
    }
    std::string db_path = cli.db;

    // Variables set here are seen by everything read from now on, not by the parsed command line.
    dotenv::load_dotenv();
    store::store_env_api_keys();

    http::ClientOptions options;
    options.user_agent = startup_user_agent();
    options.timeout = client_timeout(cli.timeout);
    auto client = http::Client::create(std::move(options));
    if (!client) {
        return fail(client.error());
    }

    auto feeds = load_feed_list(feeds_path(cli));
    if (!feeds) {
        return fail(feeds.error());
    }

    store::SourceMetaMap source_meta = store::build_source_meta_map(store::load_source_meta(cli.sources));

    // The rules themselves are read again by the operations that use them; this only proves
    // the file present and well-formed before any subcommand runs.
    if (auto rules = indicators::load_attack_map(attack_map_path()); !rules) {
        return fail(rules.error());
    }

    return StartupContext{std::move(cli),    std::move(db_path),     std::move(*client),
                          std::move(*feeds), std::move(source_meta), std::move(*connection)};
}

} // namespace vorna::app
