#include "cli/definition.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "cli/number.h"
#include "platform/internal_fault.h"
#include "platform/unicode_text.h"

namespace vorna::cli {

namespace {

// ---- Typed defaults ----------------------------------------------------------------------
// Numeric and boolean defaults are typed constants; each is turned into its decimal text once,
// on first use, and handed to the parser as text, which is then read like user input.

constexpr std::size_t DEFAULT_LEADING_CONCURRENCY = 6;
constexpr std::uint64_t DEFAULT_LEADING_TIMEOUT = 30;
constexpr std::size_t DEFAULT_FEED_RUN_CONCURRENCY = 8;
constexpr std::uint64_t DEFAULT_RUN_TIMEOUT = 20;
constexpr std::size_t DEFAULT_LIST_LIMIT = 50;
constexpr std::size_t DEFAULT_EXPORT_LIMIT = 1000;
constexpr std::size_t DEFAULT_EXPORT_IOCS_LIMIT = 5000;
constexpr std::size_t DEFAULT_EXPORT_ARTIFACTS_LIMIT = 100000;
constexpr std::int64_t DEFAULT_DAYS = 14;
constexpr std::int64_t DEFAULT_ARTIFACT_DAYS = 0;
constexpr std::uint8_t DEFAULT_SEARCH_MAX_RESULTS = 50;
constexpr std::uint8_t DEFAULT_TIMELINE_MAX_RESULTS = 5;
constexpr std::size_t DEFAULT_SEARCH_CONCURRENCY = 6;
constexpr std::size_t DEFAULT_TIMELINE_CONCURRENCY = 3;
constexpr bool DEFAULT_INCLUDE_JUNK = false;
constexpr bool DEFAULT_EXCLUDE = true;

/// The root URL of the public ATT&CK TAXII server, the default source of `taxii-ingest`.
constexpr std::string_view DEFAULT_TAXII_SERVER = "https://cti-taxii.mitre.org/taxii/";

template <typename T>
std::string decimal_text(T value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else {
        // Widen so that an 8-bit constant is written as a number, not as a character.
        if constexpr (std::is_signed_v<T>) {
            return fmt::format("{}", static_cast<std::int64_t>(value));
        } else {
            return fmt::format("{}", static_cast<std::uint64_t>(value));
        }
    }
}

/// The process-wide default text of one typed constant, made on first use.
template <auto VALUE>
std::string_view default_text()
{
    static const std::string text = decimal_text(VALUE);
    return text;
}

// ---- Argument helpers ----------------------------------------------------------------------

ArgSpec text(std::string_view id, std::string_view default_value, std::string_view help = {})
{
    return ArgSpec{id, ValueType::Text, Presence::Default, Form::Option, default_value, help, {}};
}

ArgSpec required_text(std::string_view id, std::string_view help = {})
{
    return ArgSpec{id, ValueType::Text, Presence::Required, Form::Option, {}, help, {}};
}

ArgSpec optional_text(std::string_view id, std::string_view help = {})
{
    return ArgSpec{id, ValueType::Text, Presence::Optional, Form::Option, {}, help, {}};
}

ArgSpec number(std::string_view id, ValueType type, std::string_view default_value, std::string_view help = {})
{
    return ArgSpec{id, type, Presence::Default, Form::Option, default_value, help, {}};
}

ArgSpec flag(std::string_view id, std::string_view default_value, std::string_view help = {})
{
    return ArgSpec{id, ValueType::Flag, Presence::Default, Form::Option, default_value, help, {}};
}

ArgSpec positional(std::string_view id, ValueType type, Presence presence, std::string_view help = {})
{
    return ArgSpec{id, type, presence, Form::Positional, {}, help, {}};
}

ArgSpec include_junk(std::string_view help = {})
{
    return flag("include_junk", default_text<DEFAULT_INCLUDE_JUNK>(), help);
}

// ---- Readers, one per subcommand, fields in declaration order ------------------------------

CliCommand read_ingest(const Matches& m)
{
    Ingest v;
    v.feeds = m.text("feeds");
    v.sources = m.text("sources");
    v.concurrency = m.usize("concurrency");
    v.timeout = m.u64("timeout");
    return v;
}

CliCommand read_list(const Matches& m)
{
    List v;
    v.limit = m.usize("limit");
    v.include_junk = m.flag("include_junk");
    return v;
}

CliCommand read_retain(const Matches&) { return Retain{}; }

CliCommand read_export(const Matches& m)
{
    Export v;
    v.out = m.text("out");
    v.limit = m.usize("limit");
    v.include_junk = m.flag("include_junk");
    return v;
}

CliCommand read_export_iocs(const Matches& m)
{
    ExportIocs v;
    v.out = m.text("out");
    v.limit = m.usize("limit");
    v.include_junk = m.flag("include_junk");
    return v;
}

CliCommand read_stats(const Matches& m)
{
    Stats v;
    v.days = m.i64("days");
    v.include_junk = m.flag("include_junk");
    return v;
}

CliCommand read_ingest_twitter(const Matches& m)
{
    IngestTwitter v;
    v.twitter = m.text("twitter");
    v.bearer = m.optional_text("bearer");
    v.max_results = m.u8("max_results");
    v.lang = m.text("lang");
    v.concurrency = m.usize("concurrency");
    v.timeout = m.u64("timeout");
    return v;
}

CliCommand read_ingest_twitter_users(const Matches& m)
{
    IngestTwitterUsers v;
    v.twitter = m.text("twitter");
    v.bearer = m.optional_text("bearer");
    v.max_results = m.u8("max_results");
    v.exclude_retweets = m.flag("exclude_retweets");
    v.exclude_replies = m.flag("exclude_replies");
    v.concurrency = m.usize("concurrency");
    v.timeout = m.u64("timeout");
    return v;
}

CliCommand read_add_tag(const Matches& m)
{
    AddTag v;
    v.item_url = m.text("item_url");
    v.name = m.text("name");
    v.kind = m.text("kind");
    return v;
}

CliCommand read_list_tags(const Matches& m) { return ListTags{m.text("item_url")}; }

CliCommand read_find_by_tag(const Matches& m)
{
    FindByTag v;
    v.name = m.text("name");
    v.days = m.i64("days");
    v.include_junk = m.flag("include_junk");
    return v;
}

CliCommand read_add_artifact(const Matches& m)
{
    AddArtifact v;
    v.item_url = m.text("item_url");
    v.kind = m.text("kind");
    v.name = m.text("name");
    v.file = m.optional_text("file");
    v.content = m.optional_text("content");
    return v;
}

CliCommand read_list_artifacts(const Matches& m) { return ListArtifacts{m.text("item_url")}; }

CliCommand read_export_artifacts(const Matches& m)
{
    ExportArtifacts v;
    v.kind = m.text("kind");
    v.out = m.text("out");
    v.days = m.i64("days");
    v.include_junk = m.flag("include_junk");
    v.limit = m.usize("limit");
    return v;
}

CliCommand read_auto_export(const Matches& m)
{
    AutoExport v;
    v.feeds = m.text("feeds");
    v.sources = m.text("sources");
    v.out_dir = m.text("out_dir");
    v.days = m.i64("days");
    v.include_junk = m.flag("include_junk");
    v.webhook_url = m.optional_text("webhook_url");
    v.webhook_header = m.list("webhook_header");
    v.concurrency = m.usize("concurrency");
    v.timeout = m.u64("timeout");
    return v;
}

CliCommand read_ingest_single_feed(const Matches& m) { return IngestSingleFeed{m.text("url")}; }

CliCommand read_ingest_single(const Matches& m)
{
    IngestSingle v;
    v.url = m.text("url");
    v.source = m.optional_text("source");
    return v;
}

CliCommand read_ioc_add(const Matches& m)
{
    IocAdd v;
    v.value = m.text("value");
    v.type = m.optional_text("type");
    v.item_id = m.optional_i64("item_id");
    return v;
}

CliCommand read_ioc_import(const Matches& m)
{
    IocImport v;
    v.file = m.text("file");
    v.item_id = m.optional_i64("item_id");
    return v;
}

CliCommand read_ingest_yesterday_only(const Matches&) { return IngestYesterdayOnly{}; }
CliCommand read_ingest_sigma(const Matches& m) { return IngestSigma{m.text("dir")}; }
CliCommand read_ingest_yara(const Matches& m) { return IngestYara{m.text("dir")}; }

CliCommand read_ingest_other(const Matches& m)
{
    IngestOther v;
    v.dir = m.text("dir");
    v.kind = m.text("kind");
    return v;
}

CliCommand read_extract_iocs_from_rules(const Matches&) { return ExtractIocsFromRules{}; }
CliCommand read_enrich_iocs(const Matches&) { return EnrichIocs{}; }
CliCommand read_export_stix(const Matches& m) { return ExportStix{m.text("out")}; }
CliCommand read_export_iocs_csv(const Matches& m) { return ExportIocsCsv{m.text("out")}; }
CliCommand read_summarize_batch(const Matches&) { return SummarizeBatch{}; }
CliCommand read_summarize_one(const Matches& m) { return SummarizeOne{m.i64("id")}; }
CliCommand read_update_techniques(const Matches& m) { return UpdateTechniques{m.i64("id")}; }

TaxiiServeArgs read_taxii_serve_args(const Matches& m)
{
    TaxiiServeArgs v;
    v.bind = m.text("bind");
    v.api_key = m.optional_text("api_key");
    v.db_path = m.optional_text("db_path");
    return v;
}

CliCommand read_taxii_serve(const Matches& m) { return TaxiiServe{read_taxii_serve_args(m)}; }

CliCommand read_taxii_ingest(const Matches& m)
{
    TaxiiIngest v;
    v.server = m.text("server");
    v.api_root = m.text("api_root");
    v.collection = m.text("collection");
    v.db_path = m.text("db_path");
    v.api_key = m.text("api_key");
    return v;
}

CliCommand read_backfill_tags(const Matches& m) { return BackfillTags{m.optional_i64("days")}; }
CliCommand read_reset_db(const Matches&) { return ResetDb{}; }

// ---- The tree ------------------------------------------------------------------------------

std::vector<SubcommandSpec> make_subcommand_specs()
{
    using enum ValueType;
    const auto feeds = text("feeds", "feeds.yaml");
    const auto sources = text("sources", "sources.yaml");
    ArgSpec taxii_db_path = required_text("db_path");
    taxii_db_path.env = "VORNA_TI_DB";

    std::vector<SubcommandSpec> specs = {
        {"ingest",
         "Ingest feeds",
         {feeds, sources,
          number("concurrency", TaskCount, default_text<DEFAULT_FEED_RUN_CONCURRENCY>(),
                 "Concurrency (simultaneous HTTP requests)"),
          number("timeout", U64, default_text<DEFAULT_RUN_TIMEOUT>(), "HTTP timeout seconds")},
         read_ingest},
        {"list",
         "List items (table) ordered by earliest publish time",
         {number("limit", Usize, default_text<DEFAULT_LIST_LIMIT>()), include_junk("Include junk items")},
         read_list},
        {"retain", "Apply retention: mark >3d as junk, delete >30d", {}, read_retain},
        {"export",
         "Export items to CSV for Excel",
         {text("out", "output.csv"), number("limit", Usize, default_text<DEFAULT_EXPORT_LIMIT>()),
          include_junk("Include junk items too")},
         read_export},
        {"export-iocs",
         "Export extracted IOCs to CSV",
         {text("out", "iocs.csv"), number("limit", Usize, default_text<DEFAULT_EXPORT_IOCS_LIMIT>()),
          include_junk("Include items marked as junk")},
         read_export_iocs},
        {"stats",
         "Show high-level stats (last N days)",
         {number("days", I64, default_text<DEFAULT_DAYS>()), include_junk("Include items marked as junk")},
         read_stats},
        {"ingest-twitter",
         "Ingest recent tweets for hashtags and accounts (requires X/Twitter API Bearer) (Under Construction)",
         {text("twitter", "twitter.yaml"), optional_text("bearer", "Override bearer from CLI or env if not in YAML"),
          number("max_results", U8, default_text<DEFAULT_SEARCH_MAX_RESULTS>()), text("lang", "en"),
          number("concurrency", TaskCount, default_text<DEFAULT_SEARCH_CONCURRENCY>()),
          number("timeout", U64, default_text<DEFAULT_RUN_TIMEOUT>())},
         read_ingest_twitter},
        {"ingest-twitter-users",
         "Ingest recent tweets for specific users (user timeline API) (Under Construction)",
         {text("twitter", "twitter.yaml"), optional_text("bearer"),
          number("max_results", U8, default_text<DEFAULT_TIMELINE_MAX_RESULTS>()),
          flag("exclude_retweets", default_text<DEFAULT_EXCLUDE>()),
          flag("exclude_replies", default_text<DEFAULT_EXCLUDE>()),
          number("concurrency", TaskCount, default_text<DEFAULT_TIMELINE_CONCURRENCY>()),
          number("timeout", U64, default_text<DEFAULT_RUN_TIMEOUT>())},
         read_ingest_twitter_users},
        {"add-tag",
         "Add a tag to an item",
         {required_text("item_url"), required_text("name"), text("kind", "custom")},
         read_add_tag},
        {"list-tags", "List tags for an item", {required_text("item_url")}, read_list_tags},
        {"find-by-tag",
         "Find items by tag (last N days)",
         {required_text("name"), number("days", I64, default_text<DEFAULT_DAYS>()), include_junk()},
         read_find_by_tag},
        {"add-artifact",
         "Attach an artifact (rule/playbook) to an item",
         {required_text("item_url"), required_text("kind"), text("name", ""),
          optional_text("file", "Provide either --file or --content (file takes precedence)"),
          optional_text("content")},
         read_add_artifact},
        {"list-artifacts", "List artifacts for an item", {required_text("item_url")}, read_list_artifacts},
        {"export-artifacts",
         "Export all artifacts of a kind (optionally last N days) to a file",
         {required_text("kind"), text("out", "artifacts.ndjson"),
          number("days", I64, default_text<DEFAULT_ARTIFACT_DAYS>()), include_junk(),
          number("limit", Usize, default_text<DEFAULT_EXPORT_ARTIFACTS_LIMIT>())},
         read_export_artifacts},
        {"auto-export",
         "Ingest, then export articles + IOCs; optionally push IOCs to a webhook (JSON)",
         {feeds, sources, text("out_dir", "."),
          number("days", I64, default_text<DEFAULT_DAYS>(), "Days cutoff for exports (default 14)"),
          include_junk("Include junk items in exports"),
          optional_text("webhook_url", "Optional webhook URL to POST IOCs JSON (e.g., Splunk HEC / custom collector)"),
          ArgSpec{"webhook_header", Text, Presence::List, Form::Option, {},
                  R"(Optional extra header for webhook POST, repeatable, e.g. --webhook-header "Authorization: Splunk <token>")",
                  {}},
          number("concurrency", TaskCount, default_text<DEFAULT_FEED_RUN_CONCURRENCY>(), "Concurrency for ingest"),
          number("timeout", U64, default_text<DEFAULT_RUN_TIMEOUT>(), "HTTP timeout (seconds) for ingest/webhook")},
         read_auto_export},
        {"ingest-single-feed",
         "Ingest Single Feed",
         {positional("url", Text, Presence::Required, "RSS/Atom feed URL to ingest once (debug/testing)")},
         read_ingest_single_feed},
        {"ingest-single",
         "Ingest a Single URL",
         {positional("url", Text, Presence::Required), positional("source", Text, Presence::Optional)},
         read_ingest_single},
        {"ioc-add",
         "Add a single IOC manually (defanged or normal)",
         {positional("value", Text, Presence::Required, "IOC value (defanged or normal)"),
          positional("type", Text, Presence::Optional,
                     "Optional IOC type override (ip, domain, url, md5, sha1, sha256, email, cve)"),
          positional("item_id", I64, Presence::Optional, "Optional item id to attach this IOC to")},
         read_ioc_add},
        {"ioc-import",
         "Import IOCs from a text file (one per line, or value,type)",
         {positional("file", Text, Presence::Required, "Path to a text file containing IOCs"),
          positional("item_id", I64, Presence::Optional, "Optional item id to attach these IOCs to")},
         read_ioc_import},
        {"ingest-yesterday-only", "Ingest past 24 hours sources from feeds", {}, read_ingest_yesterday_only},
        {"ingest-sigma", "Sigma Rule Ingestion (under construction)", {required_text("dir")}, read_ingest_sigma},
        {"ingest-yara", "YARA Rule Ingestion (under construction)", {required_text("dir")}, read_ingest_yara},
        {"ingest-other", "", {required_text("dir"), required_text("kind")}, read_ingest_other},
        {"extract-iocs-from-rules", "IOC Extraction from Rules (under construction)", {},
         read_extract_iocs_from_rules},
        {"enrich-iocs", "IOC Enrichment via VirusTotal and URLHaus", {}, read_enrich_iocs},
        {"export-stix", "Export ingested IOCs to STIX format", {text("out", "exports/iocs_stix.json")},
         read_export_stix},
        {"export-iocs-csv", "Export IOCs to CSV format", {text("out", "exports/iocs.csv")}, read_export_iocs_csv},
        {"summarize-batch", "Summarize all items at once", {}, read_summarize_batch},
        {"summarize-one", "Summarize Item by ID", {positional("id", I64, Presence::Required)}, read_summarize_one},
        {"update-techniques",
         "Generate MITRE techniques for an Item ID",
         {positional("id", I64, Presence::Required)},
         read_update_techniques},
        {"taxii-serve",
         "Vorna TI read-only local  TAXII 2.1 API",
         {text("bind", "127.0.0.1:8080", "Bind address, e.g. 127.0.0.1:8080 or 0.0.0.0:8080"),
          optional_text("api_key", "API key for Authorization: Bearer <key>"),
          optional_text("db_path", "Optional DB path; if omitted, uses VORNA_TI_DB")},
         read_taxii_serve},
        {"taxii-ingest",
         "Ingest IOCs via TAXII from a TAXII server (Defaults to MITRE's TAXII server')",
         {text("server", DEFAULT_TAXII_SERVER), text("api_root", "/api/"), text("collection", "Enterprise ATT&CK"),
          taxii_db_path, text("api_key", "")},
         read_taxii_ingest},
        {"backfill-tags", "", {positional("days", I64, Presence::Optional)}, read_backfill_tags},
        {"reset-db", "Drop all tables and start fresh (DANGEROUS)", {}, read_reset_db},
    };
    return specs;
}

// ---- Building the parser's tree -------------------------------------------------------------

std::string option_name(std::string_view id)
{
    std::string name = "--";
    for (char c : id) {
        name += c == '_' ? '-' : c;
    }
    return name;
}

std::string value_name(std::string_view id) { return text::ascii_upper(id); }

bool is_integer(ValueType type) { return type != ValueType::Text && type != ValueType::Flag; }

/// Help lines in the form "--limit <LIMIT>   text [default: 50]".
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override
    {
        if (option->get_positional() || option->get_expected_max() == 0) {
            return {};
        }
        return " <" + option->get_type_name() + ">";
    }

    std::string make_option_desc(const CLI::Option* option) const override
    {
        std::string description = option->get_description();
        auto append = [&description](const std::string& part) {
            description += description.empty() ? part : " " + part;
        };
        if (!option->get_default_str().empty()) {
            append("[default: " + option->get_default_str() + "]");
        }
        if (!option->get_envname().empty()) {
            append("[env: " + option->get_envname() + "]");
        }
        return description;
    }
};

CLI::Option* add_argument(CLI::App& app, const ArgSpec& spec)
{
    CLI::Option* option = nullptr;
    if (spec.type == ValueType::Flag) {
        option = app.add_flag(option_name(spec.id));
        // A flag given twice is a usage error like any other repeated option.
        option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    } else if (spec.form == Form::Positional) {
        option = app.add_option(value_name(spec.id));
    } else {
        option = app.add_option(option_name(spec.id));
        option->type_name(value_name(spec.id));
    }
    option->description(std::string(spec.help));
    if (spec.type != ValueType::Flag) {
        option->expected(1);
        if (spec.presence == Presence::List) {
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        } else {
            option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        }
    }
    if (spec.presence == Presence::Required) {
        option->required();
    }
    if (spec.presence == Presence::Default && spec.type != ValueType::Flag) {
        option->default_str(std::string(spec.default_text));
    }
    if (!spec.env.empty()) {
        option->envname(std::string(spec.env));
    }
    if (is_integer(spec.type)) {
        const ValueType type = spec.type;
        // An empty description keeps the help line free of the validator's own text.
        option->check(CLI::Validator([type](std::string& value) { return check_integer_text(type, value); }, ""));
    }
    return option;
}

CommandNode add_command(CLI::App& app, const std::vector<ArgSpec>& specs)
{
    CommandNode node;
    node.app = &app;
    node.specs = &specs;
    for (const auto& spec : specs) {
        node.options.push_back(add_argument(app, spec));
    }
    return node;
}

/// Attaches the 34 subcommands, one after another, in the declaration order of `CliCommand`.
std::vector<CommandNode> add_subcommands(CLI::App& top)
{
    std::vector<CommandNode> nodes;
    for (const auto& spec : subcommand_specs()) {
        CLI::App* sub = top.add_subcommand(std::string(spec.name), std::string(spec.about));
        nodes.push_back(add_command(*sub, spec.args));
    }
    return nodes;
}

} // namespace

const std::vector<ArgSpec>& leading_options()
{
    static const std::vector<ArgSpec> options = {
        text("db", "ti.db", "SQLite DB path"),
        text("feeds", "feeds.yaml", "Path to feeds.yaml"),
        text("sources", "sources.yaml", "Path to sources.yaml (optional)"),
        number("concurrency", ValueType::TaskCount, default_text<DEFAULT_LEADING_CONCURRENCY>(),
               "Max parallel feed/article tasks"),
        number("timeout", ValueType::U64, default_text<DEFAULT_LEADING_TIMEOUT>(), "HTTP request timeout (seconds)"),
    };
    return options;
}

const std::vector<SubcommandSpec>& subcommand_specs()
{
    static const std::vector<SubcommandSpec> specs = make_subcommand_specs();
    return specs;
}

Definition build_cli_command()
{
    Definition definition;
    definition.app = std::make_unique<CLI::App>(std::string(PROGRAM_ABOUT), std::string(PROGRAM_NAME));
    CLI::App& top = *definition.app;
    top.formatter(std::make_shared<HelpFormatter>());
    definition.top = add_command(top, leading_options());
    definition.subcommands = add_subcommands(top);
    top.require_subcommand(1);
    definition.help = top.add_subcommand("help", "Print this message or the help of the given subcommand");
    definition.help->add_option("SUBCOMMAND")->expected(1);
    top.set_version_flag("-V,--version", fmt::format("{} {}", PROGRAM_NAME, PROGRAM_VERSION));
    return definition;
}

std::string check_integer_text(ValueType type, const std::string& text)
{
    Status checked;
    switch (type) {
    case ValueType::U8:
        checked = read_unsigned(text, 0, std::numeric_limits<std::uint8_t>::max()).map([](auto) {});
        break;
    case ValueType::Usize:
        checked = read_unsigned(text, 0, std::numeric_limits<std::size_t>::max()).map([](auto) {});
        break;
    case ValueType::U64:
        checked = read_unsigned(text).map([](auto) {});
        break;
    case ValueType::I64:
        checked = read_signed(text).map([](auto) {});
        break;
    case ValueType::TaskCount:
        checked = read_unsigned(text, 1, MAX_TASKS).map([](auto) {});
        break;
    case ValueType::Text:
    case ValueType::Flag:
        break;
    }
    return checked ? std::string() : checked.error().message;
}

// ---- Reading the matches ------------------------------------------------------------------

Matches::Found Matches::find(std::string_view id, std::initializer_list<ValueType> types) const
{
    const auto& specs = *m_node.specs;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].id != id) {
            continue;
        }
        if (std::find(types.begin(), types.end(), specs[i].type) == types.end()) {
            throw InternalFault(fmt::format("argument '{}' is read under another type than it is defined with", id));
        }
        return Found{&specs[i], m_node.options[i]};
    }
    throw InternalFault(fmt::format("argument '{}' is not defined for this command", id));
}

std::optional<std::string> Matches::raw(const Found& found) const
{
    if (!found.option->results().empty()) {
        return found.option->results().front();
    }
    if (found.spec->presence == Presence::Default) {
        return std::string(found.spec->default_text);
    }
    return std::nullopt;
}

std::string Matches::required_raw(const Found& found) const
{
    auto value = raw(found);
    if (!value) {
        throw ReadError{fmt::format("the following required argument was not provided: {}", found.spec->id)};
    }
    return *value;
}

std::uint64_t Matches::read_unsigned_value(const Found& found, const std::string& text) const
{
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t min = 0;
    if (found.spec->type == ValueType::U8) {
        max = std::numeric_limits<std::uint8_t>::max();
    } else if (found.spec->type == ValueType::Usize) {
        max = std::numeric_limits<std::size_t>::max();
    } else if (found.spec->type == ValueType::TaskCount) {
        min = 1;
        max = MAX_TASKS;
    }
    auto value = read_unsigned(text, min, max);
    if (!value) {
        throw ReadError{fmt::format("invalid value for {}: {}", found.spec->id, value.error().message)};
    }
    return *value;
}

std::string Matches::text(std::string_view id) const { return required_raw(find(id, {ValueType::Text})); }

std::optional<std::string> Matches::optional_text(std::string_view id) const
{
    return raw(find(id, {ValueType::Text}));
}

std::vector<std::string> Matches::list(std::string_view id) const
{
    const Found found = find(id, {ValueType::Text});
    if (found.spec->presence != Presence::List) {
        throw InternalFault(fmt::format("argument '{}' is not a list", id));
    }
    return found.option->results();
}

bool Matches::flag(std::string_view id) const
{
    const Found found = find(id, {ValueType::Flag});
    if (found.option->count() > 0) {
        return true;
    }
    const std::string value = required_raw(found);
    if (value == "true") {
        return true;
    }
    if (value == "false") {
        return false;
    }
    throw ReadError{fmt::format("invalid value for {}: '{}' is not true or false", id, value)};
}

std::uint8_t Matches::u8(std::string_view id) const
{
    const Found found = find(id, {ValueType::U8});
    return static_cast<std::uint8_t>(read_unsigned_value(found, required_raw(found)));
}

std::size_t Matches::usize(std::string_view id) const
{
    const Found found = find(id, {ValueType::Usize, ValueType::TaskCount});
    return static_cast<std::size_t>(read_unsigned_value(found, required_raw(found)));
}

std::uint64_t Matches::u64(std::string_view id) const
{
    const Found found = find(id, {ValueType::U64});
    return read_unsigned_value(found, required_raw(found));
}

std::int64_t Matches::i64(std::string_view id) const
{
    const Found found = find(id, {ValueType::I64});
    const std::string text = required_raw(found);
    auto value = read_signed(text);
    if (!value) {
        throw ReadError{fmt::format("invalid value for {}: {}", id, value.error().message)};
    }
    return *value;
}

std::optional<std::int64_t> Matches::optional_i64(std::string_view id) const
{
    const Found found = find(id, {ValueType::I64});
    auto text = raw(found);
    if (!text) {
        return std::nullopt;
    }
    auto value = read_signed(*text);
    if (!value) {
        throw ReadError{fmt::format("invalid value for {}: {}", id, value.error().message)};
    }
    return *value;
}

} // namespace vorna::cli
