// The configuration shipped beside the program: it must load, and every feed must find its
// source metadata.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "indicators/mitre_tech.h"
#include "store/config_files.h"
#include "web/url.h"

namespace vorna {
namespace {

// Resolves the folder named config beside the program that VORNA_TI_BIN points at, so
// VORNA_TI_BIN=/opt/v/bin/vorna gives /opt/v/bin/config; when the variable is unset it returns an
// empty path, which the test reports instead of reading a relative path.
std::filesystem::path shipped_config()
{
    const char* program = std::getenv("VORNA_TI_BIN");
    return program == nullptr ? std::filesystem::path() : std::filesystem::path(program).parent_path() / "config";
}

TEST(ShippedConfig, FeedsHaveSourceMetadataAndTheRulesParse)
{
    const auto folder = shipped_config();
    // ASSERT ends the test here, since every file below is read from this folder.
    ASSERT_FALSE(folder.empty()) << "VORNA_TI_BIN is not set";

    auto feeds = store::read_feeds_file(folder / "feeds.yaml");
    ASSERT_TRUE(feeds.has_value()) << feeds.error().message;
    EXPECT_FALSE(feeds->feeds.empty());

    auto sources = store::read_sources_file(folder / "sources.yaml");
    ASSERT_TRUE(sources.has_value()) << sources.error().message;
    // Lookups below go through this map with a normalized host key, so an entry is found only
    // under its normalized form.
    const auto meta = store::build_source_meta_map(*sources);
    for (const auto& [host, entry] : sources->meta) {
        SCOPED_TRACE(host);
        // A key not already in normal form would never equal the normalized host of a feed, so its
        // entry would be unreachable.
        EXPECT_EQ(store::normalize_host_key(host), host) << "keys are written in their normal form";
        EXPECT_TRUE(entry.publisher.has_value());
    }
    for (const auto& feed : feeds->feeds) {
        SCOPED_TRACE(feed);
        const auto host = url_host(feed);
        ASSERT_TRUE(host.has_value());
        // Each feed's host, normalized the same way as the keys, must have an entry, so no feed
        // ingests without source metadata.
        EXPECT_TRUE(meta.contains(store::normalize_host_key(*host)));
    }

    auto rules = indicators::load_attack_map((folder / "attack_map.yaml").string());
    // The first cause, when there is one, is added to the failure output next to the message.
    ASSERT_TRUE(rules.has_value()) << rules.error().message << (rules.error().causes.empty() ? "" : rules.error().causes[0]);
    EXPECT_FALSE(rules->empty());
    for (const auto& rule : *rules) {
        SCOPED_TRACE(rule.technique_id);
        // Every rule must name a technique id starting with "T" and carry at least one phrase to
        // match.
        EXPECT_TRUE(rule.technique_id.starts_with("T"));
        EXPECT_FALSE(rule.phrases.empty());
    }
}

} // namespace
} // namespace vorna
