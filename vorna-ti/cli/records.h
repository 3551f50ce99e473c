/*
 * Holds the parsed command line as plain value records, one struct per subcommand, with no parsing
 * logic of its own. CliCommand is a variant over these records, and each alternative's index is
 * also its place in SUBCOMMAND_NAMES. That shared index lets subcommand_name map a parsed command
 * to its name. A static assertion makes a mismatch in count fail the build. Cli joins the leading
 * option values with exactly one chosen command record; the argument table's fill functions write
 * every field.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

/// The parsed command line of vorna-ti: the leading options and exactly one subcommand.
namespace vorna::cli {

// Each record below holds the values of one subcommand, filled in the order of its fields. A zero
// or empty initial value is only what the record holds before its argument is read.
struct Ingest {
    std::string feeds;
    std::string sources;
    std::size_t concurrency = 0;
    std::uint64_t timeout = 0;
};

struct List {
    std::size_t limit = 0;
    bool include_junk = false;
};

struct Retain {};

struct Export {
    std::string out;
    std::size_t limit = 0;
    bool include_junk = false;
};

struct ExportIocs {
    std::string out;
    std::size_t limit = 0;
    bool include_junk = false;
};

struct Stats {
    std::int64_t days = 0;
    bool include_junk = false;
};

struct IngestTwitter {
    std::string twitter;
    // Absent when no value is given, which is distinct from a given empty text.
    std::optional<std::string> bearer;
    // Read as a U8 argument, so a given value above 255 is refused as a usage error instead of
    // wrapping.
    std::uint8_t max_results = 0;
    std::string lang;
    std::size_t concurrency = 0;
    std::uint64_t timeout = 0;
};

struct IngestTwitterUsers {
    std::string twitter;
    std::optional<std::string> bearer;
    std::uint8_t max_results = 0;
    bool exclude_retweets = true;
    bool exclude_replies = true;
    std::size_t concurrency = 0;
    std::uint64_t timeout = 0;
};

struct AddTag {
    std::string item_url;
    std::string name;
    std::string kind;
};

struct ListTags {
    std::string item_url;
};

struct FindByTag {
    std::string name;
    std::int64_t days = 0;
    bool include_junk = false;
};

struct AddArtifact {
    std::string item_url;
    std::string kind;
    std::string name;
    std::optional<std::string> file;
    std::optional<std::string> content;
};

struct ListArtifacts {
    std::string item_url;
};

struct ExportArtifacts {
    std::string kind;
    std::string out;
    std::int64_t days = 0;
    bool include_junk = false;
    std::size_t limit = 0;
};

struct AutoExport {
    std::string feeds;
    std::string sources;
    std::string out_dir;
    std::int64_t days = 0;
    bool include_junk = false;
    std::optional<std::string> webhook_url;
    std::vector<std::string> webhook_header;
    // Holds one entry for each time the repeating option is given; it stays empty when the option
    // never appears.
    std::size_t concurrency = 0;
    std::uint64_t timeout = 0;
};

struct IngestSingleFeed {
    std::string url;
};

struct IngestSingle {
    std::string url;
    std::optional<std::string> source;
};

struct IocAdd {
    std::string value;
    std::optional<std::string> type;
    // Empty when the option is absent; a given value must be a decimal integer that fits in a
    // signed 64-bit word.
    std::optional<std::int64_t> item_id;
};

struct IocImport {
    std::string file;
    std::optional<std::int64_t> item_id;
};

struct IngestYesterdayOnly {};

struct IngestSigma {
    std::string dir;
};

struct IngestYara {
    std::string dir;
};

struct IngestOther {
    std::string dir;
    std::string kind;
};

struct ExtractIocsFromRules {};

struct EnrichIocs {};

struct ExportStix {
    std::string out;
};

struct ExportIocsCsv {
    std::string out;
};

struct SummarizeBatch {};

struct SummarizeOne {
    std::int64_t id = 0;
};

struct UpdateTechniques {
    std::int64_t id = 0;
};

/// The values of `taxii-serve`; the absent key and store path are resolved at dispatch.
struct TaxiiServeArgs {
    std::string bind;
    std::optional<std::string> api_key;
    std::optional<std::string> db_path;
};

struct TaxiiServe {
    TaxiiServeArgs args;
};

struct TaxiiIngest {
    std::string server;
    std::string api_root;
    std::string collection;
    std::string db_path;
    std::string api_key;
};

struct BackfillTags {
    std::optional<std::int64_t> days;
};

struct ResetDb {};

/// One subcommand with its values. The alternative's index is the subcommand's place in the
/// declaration order (`SUBCOMMAND_NAMES`), which the help listing and the dispatch follow.
using CliCommand =
    std::variant<Ingest, List, Retain, Export, ExportIocs, Stats, IngestTwitter, IngestTwitterUsers, AddTag, ListTags,
                 FindByTag, AddArtifact, ListArtifacts, ExportArtifacts, AutoExport, IngestSingleFeed, IngestSingle,
                 IocAdd, IocImport, IngestYesterdayOnly, IngestSigma, IngestYara, IngestOther, ExtractIocsFromRules,
                 EnrichIocs, ExportStix, ExportIocsCsv, SummarizeBatch, SummarizeOne, UpdateTechniques, TaxiiServe,
                 TaxiiIngest, BackfillTags, ResetDb>;

/// The 34 subcommand names in declaration order: `SUBCOMMAND_NAMES[command.index()]` names a
/// parsed command.
inline constexpr std::array<std::string_view, 34> SUBCOMMAND_NAMES = {
    "ingest",           "list",
    "retain",           "export",
    "export-iocs",      "stats",
    "ingest-twitter",   "ingest-twitter-users",
    "add-tag",          "list-tags",
    "find-by-tag",      "add-artifact",
    "list-artifacts",   "export-artifacts",
    "auto-export",      "ingest-single-feed",
    "ingest-single",    "ioc-add",
    "ioc-import",       "ingest-yesterday-only",
    "ingest-sigma",     "ingest-yara",
    "ingest-other",     "extract-iocs-from-rules",
    "enrich-iocs",      "export-stix",
    "export-iocs-csv",  "summarize-batch",
    "summarize-one",    "update-techniques",
    "taxii-serve",      "taxii-ingest",
    "backfill-tags",    "reset-db",
};
// Fails the build when an alternative is added to or removed from CliCommand without a matching
// name. Without it, subcommand_name could index past the end of the array.
static_assert(std::variant_size_v<CliCommand> == SUBCOMMAND_NAMES.size());

/// The parsed command line: the five leading option values and the one subcommand.
struct Cli {
    // Read first, before the subcommand's own values; the remaining leading values are read only
    // after the subcommand record is filled.
    std::string db;
    // Starts as a copy of the matching record from subcommand_specs, chosen by which subcommand
    // the parser marked as parsed. Its fields are then filled from that subcommand's arguments.
    CliCommand command;
    std::string feeds;
    std::string sources;
    std::size_t concurrency = 0;
    std::uint64_t timeout = 0;
};

/// The name of the subcommand that `command` holds.
inline std::string_view subcommand_name(const CliCommand& command) { return SUBCOMMAND_NAMES[command.index()]; }

} // namespace vorna::cli
