/*
 * Runs parse_arguments on word lists and checks what the program would do with the result: run a
 * Cli record, print text on standard output, or print a usage error on standard error and exit
 * with status 2. Helpers put the program name in front and fold the parse result into an Outcome,
 * so each test only compares fields. The tests check subcommand order against SUBCOMMAND_NAMES,
 * defaults and given values, refusals and their wording, help and version output, and the
 * VORNA_TI_DB fallback for taxii-ingest. Tests whose results depend on that variable set or clear
 * it first through ScopedEnv.
 */
#include "cli/parse.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace vorna::cli {
namespace {

/// A parse as the program entry acts on it: the record, or the texts it writes and the status
/// it ends with (a usage error's message and a line feed on standard error, with 2).
struct Outcome {
    // Empty for an error and for a parse that only prints, such as help or version; the tests rely
    // on this to tell printing from running.
    std::optional<Cli> cli;
    // Left at 0 on success; outcome_of sets 2 for a usage error and 1 for any other error kind.
    int exit_status = 0;
    // Copied from the parse as it stands; help and version put their text here.
    std::string out_text;
    // Filled only on failure, with the message followed by a line feed.
    std::string err_text;
};

// On failure it keeps no record and sets the status and the error text from the error kind and
// message; on success it copies the record and the output text and leaves the status at 0.
Outcome outcome_of(const Result<ParseOutcome>& parsed)
{
    Outcome outcome;
    if (!parsed) {
        // Every refusal in these tests is of the Usage kind, so each failing case expects 2.
        outcome.exit_status = parsed.error().kind == ErrorKind::Usage ? 2 : 1;
        outcome.err_text = parsed.error().message + "\n";
        return outcome;
    }
    outcome.cli = parsed->cli;
    outcome.out_text = parsed->out_text;
    return outcome;
}

Outcome parse(std::vector<std::string> words)
{
    // parse_arguments takes the program name as word zero, as in argv; words arrives by value, so
    // the insert leaves the caller's list untouched.
    words.insert(words.begin(), "vorna-ti");
    return outcome_of(parse_arguments(words));
}

// Builds a shell-like line for SCOPED_TRACE: {"--sources", "", "list"} becomes "--sources ''
// list", so an empty word stays visible in the trace.
std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& word : words) {
        // The separator is added only once text is non-empty, so there is no leading space; an
        // empty word is written as two quote marks.
        text += (text.empty() ? "" : " ") + (word.empty() ? std::string("''") : word);
    }
    return text;
}

using vorna::testing::ScopedEnv;

TEST(ParseCli, EverySubcommandSelectsItsPlaceInTheDeclarationOrder)
{
    // Clears VORNA_TI_DB so that no value from the outer environment reaches the parse.
    ScopedEnv env("VORNA_TI_DB", std::nullopt);
    // The least each subcommand needs, in declaration order.
    const std::vector<std::vector<std::string>> minimal = {
        {"ingest"},
        {"list"},
        {"retain"},
        {"export"},
        {"export-iocs"},
        {"stats"},
        {"ingest-twitter"},
        {"ingest-twitter-users"},
        {"add-tag", "--item-url", "u", "--name", "n"},
        {"list-tags", "--item-url", "u"},
        {"find-by-tag", "--name", "n"},
        {"add-artifact", "--item-url", "u", "--kind", "k"},
        {"list-artifacts", "--item-url", "u"},
        {"export-artifacts", "--kind", "k"},
        {"auto-export"},
        {"ingest-single-feed", "https://a.example/feed"},
        {"ingest-single", "https://a.example/post"},
        {"ioc-add", "1.2.3.4"},
        {"ioc-import", "iocs.txt"},
        {"ingest-yesterday-only"},
        {"ingest-sigma", "--dir", "d"},
        {"ingest-yara", "--dir", "d"},
        {"ingest-other", "--dir", "d", "--kind", "k"},
        {"extract-iocs-from-rules"},
        {"enrich-iocs"},
        {"export-stix"},
        {"export-iocs-csv"},
        {"summarize-batch"},
        {"summarize-one", "1"},
        {"update-techniques", "1"},
        {"taxii-serve"},
        {"taxii-ingest", "--db-path", "x.db"},
        {"backfill-tags"},
        {"reset-db"},
    };
    // One row per name is required, so a subcommand added without a row fails here before the loop
    // runs.
    ASSERT_EQ(minimal.size(), SUBCOMMAND_NAMES.size());
    // For row i the first word must be the i-th name, the variant index must be i, and
    // subcommand_name must map back to that name, so the word table, the variant's alternative
    // order and SUBCOMMAND_NAMES must all agree.
    for (std::size_t i = 0; i < minimal.size(); ++i) {
        SCOPED_TRACE(joined(minimal[i]));
        EXPECT_EQ(minimal[i].front(), SUBCOMMAND_NAMES[i]);
        const auto outcome = parse(minimal[i]);
        ASSERT_TRUE(outcome.cli.has_value()) << outcome.err_text;
        EXPECT_EQ(outcome.cli->command.index(), i);
        EXPECT_EQ(subcommand_name(outcome.cli->command), SUBCOMMAND_NAMES[i]);
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_TRUE(outcome.err_text.empty());
    }
}

TEST(ParseCli, FillsDefaultsAndGivenValues)
{
    ScopedEnv env("VORNA_TI_DB", std::nullopt);
    // A case pairs the words after the program name with a checker that runs on the parsed record.
    struct Case {
        std::vector<std::string> words;
        std::function<void(const Cli&)> check;
    };
    const Case cases[] = {
        {{"list"},
         [](const Cli& cli) {
             // With no options at all, these are the global defaults and the defaults of list.
             EXPECT_EQ(cli.db, "ti.db");
             EXPECT_EQ(cli.feeds, "feeds.yaml");
             EXPECT_EQ(cli.sources, "sources.yaml");
             EXPECT_EQ(cli.concurrency, 6u);
             EXPECT_EQ(cli.timeout, 30u);
             const auto& v = std::get<List>(cli.command);
             EXPECT_EQ(v.limit, 50u);
             EXPECT_FALSE(v.include_junk);
         }},
        {{"--db", "x.db", "--feeds=f.yaml", "--sources", "", "--concurrency", "+8", "--timeout=0", "list",
          "--include-junk", "--limit", "+5"},
         [](const Cli& cli) {
             // Both the separate and the joined forms are accepted, "+8" and "+5" lose their plus
             // sign, an empty --sources is kept as empty text, and a timeout of 0 passes, so the
             // global timeout's lower bound is 0 while concurrency's is 1.
             EXPECT_EQ(cli.db, "x.db");
             EXPECT_EQ(cli.feeds, "f.yaml");
             EXPECT_EQ(cli.sources, "");
             EXPECT_EQ(cli.concurrency, 8u);
             EXPECT_EQ(cli.timeout, 0u);
             const auto& v = std::get<List>(cli.command);
             EXPECT_EQ(v.limit, 5u);
             EXPECT_TRUE(v.include_junk);
         }},
        // An empty joined value is the empty text; the next word stays the subcommand.
        {{"--sources=", "list"}, [](const Cli& cli) { EXPECT_EQ(cli.sources, ""); }},
        {{"list", "--limit", "010"}, [](const Cli& cli) { EXPECT_EQ(std::get<List>(cli.command).limit, 10u); }},
        {{"list", "--limit=18446744073709551615"},
         [](const Cli& cli) { EXPECT_EQ(std::get<List>(cli.command).limit, 18446744073709551615u); }},
        {{"--concurrency", "3", "--timeout", "60", "ingest"},
         [](const Cli& cli) {
             // The global 3 and 60 do not flow into ingest: the subcommand keeps its own defaults
             // of 8 and 20, and its own feed and source paths.
             EXPECT_EQ(cli.concurrency, 3u);
             EXPECT_EQ(cli.timeout, 60u);
             const auto& v = std::get<Ingest>(cli.command);
             EXPECT_EQ(v.feeds, "feeds.yaml");
             EXPECT_EQ(v.sources, "sources.yaml");
             EXPECT_EQ(v.concurrency, 8u);
             EXPECT_EQ(v.timeout, 20u);
         }},
        {{"--feeds", "my.yaml", "ingest", "--concurrency", "+3", "--timeout", "5"},
         [](const Cli& cli) {
             // Options given after the subcommand set only ingest's fields, so the global timeout
             // keeps its default of 30; the next row accepts 1024, so ingest's concurrency bound
             // is inclusive.
             EXPECT_EQ(cli.feeds, "my.yaml");
             EXPECT_EQ(cli.timeout, 30u);
             const auto& v = std::get<Ingest>(cli.command);
             EXPECT_EQ(v.feeds, "feeds.yaml");
             EXPECT_EQ(v.concurrency, 3u);
             EXPECT_EQ(v.timeout, 5u);
         }},
        {{"ingest", "--concurrency", "1024"},
         [](const Cli& cli) { EXPECT_EQ(std::get<Ingest>(cli.command).concurrency, 1024u); }},
        {{"export"},
         [](const Cli& cli) {
             const auto& v = std::get<Export>(cli.command);
             EXPECT_EQ(v.out, "output.csv");
             EXPECT_EQ(v.limit, 1000u);
         }},
        {{"export-iocs"},
         [](const Cli& cli) {
             const auto& v = std::get<ExportIocs>(cli.command);
             EXPECT_EQ(v.out, "iocs.csv");
             EXPECT_EQ(v.limit, 5000u);
         }},
        {{"stats"}, [](const Cli& cli) { EXPECT_EQ(std::get<Stats>(cli.command).days, 14); }},
        {{"stats", "--days=-5"}, [](const Cli& cli) { EXPECT_EQ(std::get<Stats>(cli.command).days, -5); }},
        {{"stats", "--days", "0"}, [](const Cli& cli) { EXPECT_EQ(std::get<Stats>(cli.command).days, 0); }},
        {{"ingest-twitter"},
         [](const Cli& cli) {
             // Defaults differ by subcommand: ingest-twitter uses 6 and 20, where the global
             // options use 6 and 30.
             const auto& v = std::get<IngestTwitter>(cli.command);
             EXPECT_EQ(v.twitter, "twitter.yaml");
             // An absent --bearer stays an empty optional, not empty text.
             EXPECT_FALSE(v.bearer.has_value());
             EXPECT_EQ(v.max_results, 50);
             EXPECT_EQ(v.lang, "en");
             EXPECT_EQ(v.concurrency, 6u);
             EXPECT_EQ(v.timeout, 20u);
         }},
        {{"ingest-twitter", "--max-results", "255", "--bearer", "tok"},
         [](const Cli& cli) {
             const auto& v = std::get<IngestTwitter>(cli.command);
             // 255 is the largest max_results accepted; 256 is refused in the usage table.
             EXPECT_EQ(v.max_results, 255);
             EXPECT_EQ(v.bearer, "tok");
         }},
        {{"ingest-twitter-users", "--exclude-retweets"},
         [](const Cli& cli) {
             const auto& v = std::get<IngestTwitterUsers>(cli.command);
             // exclude_replies is true even though only --exclude-retweets was given, so it is on
             // by default.
             EXPECT_EQ(v.max_results, 5);
             EXPECT_TRUE(v.exclude_retweets);
             EXPECT_TRUE(v.exclude_replies);
             EXPECT_EQ(v.concurrency, 3u);
             EXPECT_EQ(v.timeout, 20u);
         }},
        {{"add-tag", "--item-url", "u", "--name", "n"},
         [](const Cli& cli) {
             const auto& v = std::get<AddTag>(cli.command);
             EXPECT_EQ(v.item_url, "u");
             EXPECT_EQ(v.name, "n");
             // kind falls back to "custom" when --kind is not given.
             EXPECT_EQ(v.kind, "custom");
         }},
        {{"find-by-tag", "--name", "n"},
         [](const Cli& cli) {
             const auto& v = std::get<FindByTag>(cli.command);
             EXPECT_EQ(v.days, 14);
             EXPECT_FALSE(v.include_junk);
         }},
        {{"add-artifact", "--item-url", "u", "--kind", "k", "--file", "f"},
         [](const Cli& cli) {
             const auto& v = std::get<AddArtifact>(cli.command);
             // name defaults to empty text, and content stays absent when only --file is given.
             EXPECT_EQ(v.name, "");
             EXPECT_EQ(v.file, "f");
             EXPECT_FALSE(v.content.has_value());
         }},
        {{"add-artifact", "--item-url", "u", "--kind", "k", "--content=-x", "--file", "f"},
         [](const Cli& cli) {
             const auto& v = std::get<AddArtifact>(cli.command);
             // A value starting with a dash is taken only in the joined form; the separate form
             // "--content -x" is a usage error that suggests --content=-x.
             EXPECT_EQ(v.content, "-x");
             EXPECT_EQ(v.file, "f");
         }},
        {{"export-artifacts", "--kind", "sigma"},
         [](const Cli& cli) {
             const auto& v = std::get<ExportArtifacts>(cli.command);
             EXPECT_EQ(v.out, "artifacts.ndjson");
             // Here days defaults to 0, unlike the 14 used by auto-export and find-by-tag.
             EXPECT_EQ(v.days, 0);
             EXPECT_FALSE(v.include_junk);
             EXPECT_EQ(v.limit, 100000u);
         }},
        {{"auto-export"},
         [](const Cli& cli) {
             const auto& v = std::get<AutoExport>(cli.command);
             EXPECT_EQ(v.out_dir, ".");
             EXPECT_EQ(v.days, 14);
             EXPECT_FALSE(v.include_junk);
             EXPECT_FALSE(v.webhook_url.has_value());
             // webhook_header is repeatable and stays empty when not given.
             EXPECT_TRUE(v.webhook_header.empty());
             EXPECT_EQ(v.concurrency, 8u);
             EXPECT_EQ(v.timeout, 20u);
         }},
        {{"auto-export", "--webhook-header", "X-A: 1", "--days=-1", "--webhook-header=X-B:2", "--webhook-header",
          "X-C: a:b", "--webhook-header", "NoColon"},
         [](const Cli& cli) {
             const auto& v = std::get<AutoExport>(cli.command);
             EXPECT_EQ(v.days, -1);
             // Headers are kept in the order given and exactly as written, with no check for a
             // colon; "--days=-1" shows that the joined form lets a negative value through.
             EXPECT_EQ(v.webhook_header, (std::vector<std::string>{"X-A: 1", "X-B:2", "X-C: a:b", "NoColon"}));
         }},
        {{"ingest-single", "https://a.example/post"},
         [](const Cli& cli) { EXPECT_FALSE(std::get<IngestSingle>(cli.command).source.has_value()); }},
        {{"ingest-single", "https://a.example/post", "MyLab"},
         [](const Cli& cli) { EXPECT_EQ(std::get<IngestSingle>(cli.command).source, "MyLab"); }},
        {{"ioc-add", "1.2.3.4"},
         [](const Cli& cli) {
             const auto& v = std::get<IocAdd>(cli.command);
             EXPECT_EQ(v.value, "1.2.3.4");
             EXPECT_FALSE(v.type.has_value());
             EXPECT_FALSE(v.item_id.has_value());
         }},
        {{"ioc-add", "1.2.3.4", "42"},
         [](const Cli& cli) {
             const auto& v = std::get<IocAdd>(cli.command);
             // The second positional is always TYPE, even when it looks like a number; an item id
             // is read only from the third.
             EXPECT_EQ(v.type, "42");
             EXPECT_FALSE(v.item_id.has_value());
         }},
        {{"ioc-add", "1.2.3.4", "ip", "7"},
         [](const Cli& cli) {
             const auto& v = std::get<IocAdd>(cli.command);
             EXPECT_EQ(v.type, "ip");
             EXPECT_EQ(v.item_id, 7);
         }},
        {{"ioc-import", "iocs.txt", "+9"},
         [](const Cli& cli) { EXPECT_EQ(std::get<IocImport>(cli.command).item_id, 9); }},
        {{"export-stix"}, [](const Cli& cli) { EXPECT_EQ(std::get<ExportStix>(cli.command).out, "exports/iocs_stix.json"); }},
        {{"export-iocs-csv"}, [](const Cli& cli) { EXPECT_EQ(std::get<ExportIocsCsv>(cli.command).out, "exports/iocs.csv"); }},
        {{"summarize-one", "12"}, [](const Cli& cli) { EXPECT_EQ(std::get<SummarizeOne>(cli.command).id, 12); }},
        {{"taxii-serve"},
         [](const Cli& cli) {
             // The options of taxii-serve are held in an args member rather than in the variant
             // alternative itself.
             const auto& v = std::get<TaxiiServe>(cli.command).args;
             EXPECT_EQ(v.bind, "127.0.0.1:8080");
             EXPECT_FALSE(v.api_key.has_value());
             // db_path stays absent here even if VORNA_TI_DB is set; the environment test below
             // relies on this.
             EXPECT_FALSE(v.db_path.has_value());
         }},
        {{"taxii-serve", "--api-key", "", "--db-path", "s.db", "--bind", "[::1]:9000"},
         [](const Cli& cli) {
             const auto& v = std::get<TaxiiServe>(cli.command).args;
             EXPECT_EQ(v.bind, "[::1]:9000");
             // An empty API key is kept as given, although an empty --db-path is refused.
             EXPECT_EQ(v.api_key, "");
             EXPECT_EQ(v.db_path, "s.db");
         }},
        {{"taxii-ingest", "--db-path", "x.db"},
         [](const Cli& cli) {
             const auto& v = std::get<TaxiiIngest>(cli.command);
             // Only the prefix and suffix of the default server are checked, not the whole text.
             EXPECT_TRUE(v.server.starts_with("https://"));
             EXPECT_TRUE(v.server.ends_with("/taxii/"));
             EXPECT_EQ(v.api_root, "/api/");
             EXPECT_EQ(v.collection, "Enterprise ATT&CK");
             EXPECT_EQ(v.db_path, "x.db");
             // taxii-ingest defaults the API key to empty text, while taxii-serve keeps it absent.
             EXPECT_EQ(v.api_key, "");
         }},
        {{"backfill-tags"}, [](const Cli& cli) { EXPECT_FALSE(std::get<BackfillTags>(cli.command).days.has_value()); }},
        {{"backfill-tags", "30"}, [](const Cli& cli) { EXPECT_EQ(std::get<BackfillTags>(cli.command).days, 30); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const auto outcome = parse(c.words);
        // ASSERT stops the case before the checker dereferences a missing record; the error text
        // shows why parsing failed.
        ASSERT_TRUE(outcome.cli.has_value()) << outcome.err_text;
        c.check(*outcome.cli);
    }
}

TEST(ParseCli, UsageErrorsEndWithStatusTwoOnStandardError)
{
    ScopedEnv env("VORNA_TI_DB", std::nullopt);
    struct Case {
        std::vector<std::string> words;
        std::string says;  ///< a piece of the message, empty when any wording will do
    };
    // The rows cover unknown or wrongly cased names, options given to the wrong subcommand, values
    // out of range or not decimal, repeated single-use options, values attached to flags, missing
    // and extra positionals, and help for an unknown name. The range rows show that concurrency
    // runs from 1 to 1024, both globally and for ingest.
    const Case cases[] = {
        {{"--db", "x.db"}, "subcommand"},
        {{"bogus"}, "bogus"},
        {{"Ingest"}, "Ingest"},
        {{"ingest-single-feeds", "u"}, "ingest-single-feeds"},
        {{"add_tag", "--item-url", "u", "--name", "n"}, "add_tag"},
        {{"list", "stats"}, ""},
        {{"list", "--timeout", "5"}, "--timeout"},
        {{"list", "--version"}, "--version"},
        {{"--concurrency=-1", "list"}, "-1"},
        {{"--concurrency", "1.5", "list"}, "1.5"},
        {{"--concurrency=0", "list"}, "'0' is not in the range 1 to 1024"},
        {{"--concurrency", "1025", "list"}, "1025"},
        {{"--timeout=-1", "list"}, "-1"},
        {{"--timeout", "18446744073709551616", "list"}, "18446744073709551616"},
        {{"--db", "a", "--db", "b", "list"}, "--db"},
        {{"list", "--limit", "0x10"}, "'0x10' is not a decimal integer"},
        {{"list", "--limit", "5.0"}, "5.0"},
        {{"list", "--limit", "18446744073709551616"}, "18446744073709551616"},
        {{"list", "--limit=-1"}, "-1"},
        {{"list", "--limit", ""}, ""},
        {{"list", "--limit", " 5"}, ""},
        {{"stats", "--days", "-3"}, "--days=-3"},
        {{"stats", "--days", "9223372036854775808"}, "9223372036854775808"},
        {{"stats", "--days", "1.5"}, "1.5"},
        {{"stats", "--limit", "3"}, "--limit"},
        {{"ingest", "--concurrency=-3"}, "-3"},
        {{"ingest", "--concurrency", "0"}, "'0' is not in the range 1 to 1024"},
        {{"ingest", "--out-dir", "x"}, "--out-dir"},
        {{"auto-export", "--concurrency", "0"}, "'0'"},
        {{"auto-export", "--days", "7", "--days", "8"}, "--days"},
        {{"auto-export", "--include-junk=true"}, "--include-junk"},
        {{"ingest-twitter", "--concurrency", "0"}, "'0'"},
        {{"ingest-twitter-users", "--concurrency", "2000"}, "2000"},
        {{"ingest-twitter", "--max-results", "256"}, "256"},
        {{"ingest-twitter-users", "--exclude-retweets=false"}, "--exclude-retweets"},
        {{"list", "--include-junk=true"}, "--include-junk"},
        {{"list", "--include-junk="}, "--include-junk"},
        {{"list", "--include-junk", "--include-junk"}, "--include-junk"},
        {{"list", "--include-junk", "true"}, "true"},
        {{"list", "--out", "x"}, "--out"},
        {{"export", "--out"}, "--out"},
        {{"retain", "x"}, "x"},
        {{"reset-db", "--force"}, "--force"},
        {{"ingest-single-feed"}, "URL"},
        {{"ingest-single-feed", "a", "b"}, "b"},
        {{"ingest-single", "a", "b", "c"}, "c"},
        {{"ingest-yesterday-only", "--concurrency", "3"}, "--concurrency"},
        {{"add-tag", "--item-url", "u", "--kind", "k"}, "--name"},
        {{"list-tags"}, "--item-url"},
        {{"list-artifacts"}, "--item-url"},
        {{"list-artifacts", "--item-url", "u", "--file", "f"}, "--file"},
        {{"add-artifact", "--item-url", "u", "--kind", "k", "--content", "-x"}, "--content=-x"},
        {{"summarize-one"}, "ID"},
        {{"summarize-one", "abc"}, "abc"},
        {{"summarize-one", "-5"}, "-5"},
        {{"update-techniques", "-9"}, "-9"},
        {{"summarize-one", "1", "2"}, "2"},
        {{"backfill-tags", "x"}, "x"},
        {{"ioc-add", "1.2.3.4", "ip", "abc"}, "abc"},
        {{"ioc-import"}, "FILE"},
        {{"ingest-sigma"}, "--dir"},
        {{"ingest-other", "--dir", "d"}, "--kind"},
        {{"taxii-ingest"}, "--db-path"},
        {{"taxii-serve", "--bind"}, "--bind"},
        {{"help", "bogus"}, "bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const auto outcome = parse(c.words);
        // Every refusal must leave no record, exit with 2, print nothing on standard output, and
        // put "Usage:" along with the expected piece on standard error.
        EXPECT_FALSE(outcome.cli.has_value());
        EXPECT_EQ(outcome.exit_status, 2);
        EXPECT_TRUE(outcome.out_text.empty()) << outcome.out_text;
        EXPECT_NE(outcome.err_text.find("Usage:"), std::string::npos) << outcome.err_text;
        EXPECT_NE(outcome.err_text.find(c.says), std::string::npos) << outcome.err_text;
    }
}

TEST(ParseCli, RefusesEmptyPathsAndTypesAndNamesStrayWordsInOrder)
{
    ScopedEnv env("VORNA_TI_DB", std::nullopt);
    struct Case {
        std::vector<std::string> words;
        std::string says;
        std::string never; ///< a piece the message must not hold, empty for none
    };
    // All extra positionals are named together in the order given: retain takes none, so the
    // message lists "a b c"; ingest-single takes two, so it lists "x y".
    const Case cases[] = {
        // An empty store path would open a temporary store that keeps nothing.
        {{"--db=", "list"}, "--db: an empty value is not accepted", ""},
        {{"--db", "", "ingest-yara", "--dir", "rules"}, "--db: an empty value is not accepted", ""},
        {{"taxii-ingest", "--db-path", ""}, "--db-path: an empty value is not accepted", ""},
        {{"taxii-ingest", "--db-path="}, "--db-path: an empty value is not accepted", ""},
        {{"taxii-serve", "--db-path", ""}, "--db-path: an empty value is not accepted", ""},
        {{"ioc-add", "hxxp://evil[.]com/x", "", "5"}, "TYPE: an empty value is not accepted", ""},
        {{"ioc-add", "1.2.3.4", ""}, "TYPE", ""},
        {{"retain", "a", "b", "c"}, "not expected: a b c", ""},
        {{"ingest-single", "u", "s", "x", "y"}, "not expected: x y", ""},
        {{"summarize-one", "1", "2", "3"}, "not expected: 2 3", ""},
        // A value the option refuses either way is not offered in its joined form.
        {{"list", "--limit", "-1"}, "--limit", "--limit=-1"},
        {{"--concurrency", "-1", "list"}, "--concurrency", "--concurrency=-1"},
        {{"ingest", "--timeout", "-5"}, "'-5'", "--timeout=-5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const auto outcome = parse(c.words);
        EXPECT_FALSE(outcome.cli.has_value());
        EXPECT_EQ(outcome.exit_status, 2);
        EXPECT_NE(outcome.err_text.find("Usage:"), std::string::npos) << outcome.err_text;
        EXPECT_NE(outcome.err_text.find(c.says), std::string::npos) << outcome.err_text;
        // The absent piece is checked only when a row names one, which keeps the suggestion of a
        // joined form out of messages for values the option refuses in any form.
        if (!c.never.empty()) {
            EXPECT_EQ(outcome.err_text.find(c.never), std::string::npos) << outcome.err_text;
        }
    }
    // The joined form is still offered where it is accepted.
    EXPECT_NE(parse({"stats", "--days", "-3"}).err_text.find("write '--days=-3'"), std::string::npos);
    // A path that is not empty is taken as it stands.
    const auto given = parse({"--db", " ", "ioc-add", "1.2.3.4", "ip", "7"});
    // A single space is not the empty text, so it passes; only an exactly empty path is refused.
    ASSERT_TRUE(given.cli.has_value()) << given.err_text;
    EXPECT_EQ(given.cli->db, " ");
}

TEST(ParseCli, NoArgumentAtAllPrintsTheHelpOnStandardError)
{
    // With only the program name, the full help goes to standard error with status 2, unlike
    // --help, which prints to standard output and exits with 0.
    const auto outcome = outcome_of(parse_arguments({"vorna-ti"}));
    EXPECT_FALSE(outcome.cli.has_value());
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_TRUE(outcome.out_text.empty());
    EXPECT_NE(outcome.err_text.find("Vorna Threat Intelligence"), std::string::npos);
    // reset-db is the last name in SUBCOMMAND_NAMES, so finding it shows the listing was printed
    // to its end.
    EXPECT_NE(outcome.err_text.find("reset-db"), std::string::npos);
}

TEST(ParseCli, HelpAndVersionPrintOnStandardOutputWithStatusZero)
{
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> shows;
    };
    // -V and -h are the short forms, "help NAME" and "NAME --help" print that subcommand's help,
    // and every listed piece must appear in the standard output.
    const Case cases[] = {
        {{"--version"}, {"vorna-ti v1.0.0\n"}},
        {{"-V"}, {"vorna-ti v1.0.0\n"}},
        {{"--help"},
         {"Vorna Threat Intelligence", "--db <DB>", "SQLite DB path [default: ti.db]", "--concurrency <CONCURRENCY>",
          "Max parallel feed/article tasks [default: 6]", "ingest-twitter-users", "reset-db", "help"}},
        {{"-h"}, {"Vorna Threat Intelligence"}},
        {{"help"}, {"Vorna Threat Intelligence", "export-iocs-csv"}},
        {{"help", "ingest"}, {"vorna-ti ingest", "Concurrency (simultaneous HTTP requests) [default: 8]"}},
        {{"list", "--help"},
         {"vorna-ti list", "ordered by publish time, newest first", "--limit <LIMIT>", "Include junk items"}},
        {{"taxii-ingest", "-h"}, {"--db-path <DB_PATH>", "[env: VORNA_TI_DB]", "Enterprise ATT&CK"}},
        {{"taxii-serve", "--help"},
         {"Vorna TI read-only local  TAXII 2.1 API", "API key for Authorization: Bearer <key>"}},
        {{"ioc-add", "--help"}, {"VALUE", "[TYPE]", "[ITEM_ID]", "Item id to attach this IOC to (required)"}},
        {{"ioc-import", "--help"}, {"FILE", "[ITEM_ID]", "Item id to attach these IOCs to (required)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const auto outcome = parse(c.words);
        EXPECT_FALSE(outcome.cli.has_value());
        // Help and version give no record, exit with 0 and write nothing on standard error.
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_TRUE(outcome.err_text.empty()) << outcome.err_text;
        for (const auto& piece : c.shows) {
            EXPECT_NE(outcome.out_text.find(piece), std::string::npos) << piece << "\n" << outcome.out_text;
        }
    }
}

TEST(ParseCli, HelpListsEverySubcommandInDeclarationOrder)
{
    const auto outcome = parse({"--help"});
    // Each name is searched for from the previous hit, so finding them all in turn proves the
    // order.
    std::size_t position = 0;
    for (auto name : SUBCOMMAND_NAMES) {
        SCOPED_TRACE(std::string(name));
        // Two leading spaces and a trailing space make the match exact, so "  ingest " cannot
        // match inside "  ingest-twitter".
        const auto found = outcome.out_text.find("  " + std::string(name) + " ", position);
        ASSERT_NE(found, std::string::npos);
        position = found;
    }
}

TEST(ParseCli, TaxiiIngestStorePathFallsBackToTheEnvironment)
{
    {
        // With the variable set, taxii-ingest without --db-path takes its store path from the
        // environment.
        ScopedEnv env("VORNA_TI_DB", "env.db");
        auto outcome = parse({"taxii-ingest"});
        ASSERT_TRUE(outcome.cli.has_value()) << outcome.err_text;
        EXPECT_EQ(std::get<TaxiiIngest>(outcome.cli->command).db_path, "env.db");

        // A --db-path given on the command line wins over the environment.
        outcome = parse({"taxii-ingest", "--db-path", "x.db"});
        ASSERT_TRUE(outcome.cli.has_value()) << outcome.err_text;
        EXPECT_EQ(std::get<TaxiiIngest>(outcome.cli->command).db_path, "x.db");

        // taxii-serve takes no fallback from the parser: it resolves the path itself later.
        outcome = parse({"taxii-serve"});
        ASSERT_TRUE(outcome.cli.has_value()) << outcome.err_text;
        EXPECT_FALSE(std::get<TaxiiServe>(outcome.cli->command).args.db_path.has_value());
    }
    {
        // An empty environment value is refused just like an empty --db-path, so the parse ends
        // with status 2.
        ScopedEnv env("VORNA_TI_DB", "");
        const auto outcome = parse({"taxii-ingest"});
        EXPECT_EQ(outcome.exit_status, 2);
    }
}

} // namespace
} // namespace vorna::cli
