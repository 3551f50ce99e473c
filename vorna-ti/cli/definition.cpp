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

// ---- Fields and their readers --------------------------------------------------------------
// Each argument names the record field it fills; the field's C++ type fixes how the value is
// read, and the helpers below accept only the field types that agree with the argument's
// value type, so a table row that mixes them does not compile.

/// A field of a record together with its argument id (the field's own name).
template <typename Record, typename Value>
struct Field {
    Value Record::*member;
    std::string_view id;
};

/// The field `name` of `Record`, with the id spelled like the field.
#define FIELD(Record, name) (Field<Record, decltype(Record::name)>{&Record::name, #name})

/// The record of `Cli` that a field of `Record` lives in.
template <typename Record>
Record& record_of(Cli& cli)
{
    if constexpr (std::is_same_v<Record, Cli>) {
        return cli;
    } else if constexpr (std::is_same_v<Record, TaxiiServeArgs>) {
        return std::get<TaxiiServe>(cli.command).args;
    } else {
        return std::get<Record>(cli.command);
    }
}

template <typename Value>
void read_value(Value& field, const Matches& matches, std::string_view id, ValueType type)
{
    if constexpr (std::is_same_v<Value, std::string>) {
        field = matches.text(id);
    } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
        field = matches.optional_text(id);
    } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
        field = matches.list(id);
    } else if constexpr (std::is_same_v<Value, bool>) {
        field = matches.flag(id);
    } else if constexpr (std::is_same_v<Value, std::uint8_t>) {
        field = matches.u8(id);
    } else if constexpr (std::is_same_v<Value, std::int64_t>) {
        field = matches.i64(id);
    } else if constexpr (std::is_same_v<Value, std::optional<std::int64_t>>) {
        field = matches.optional_i64(id);
    } else if constexpr (std::is_same_v<Value, std::uint64_t> || std::is_same_v<Value, std::size_t>) {
        // A word-size and a 64-bit count share one C++ type on the target; the argument's
        // type tells which reading applies.
        field = static_cast<Value>(type == ValueType::U64 ? matches.u64(id) : matches.usize(id));
    } else {
        static_assert(sizeof(Value) == 0, "no reading for this field type");
    }
}

template <typename Record, typename Value>
ArgSpec arg(Field<Record, Value> field, ValueType type, Presence presence, Form form, std::string_view default_value,
            std::string_view help)
{
    ArgSpec spec{field.id, type, presence, form, default_value, help, {}, false, {}};
    spec.fill = [member = field.member, id = field.id, type](Cli& cli, const Matches& matches) {
        read_value(record_of<Record>(cli).*member, matches, id, type);
    };
    return spec;
}

/// Whether a field of type `Value` holds a value of type `type`.
template <typename Value>
constexpr bool holds(ValueType type)
{
    switch (type) {
    case ValueType::U8:
        return std::is_same_v<Value, std::uint8_t>;
    case ValueType::Usize:
    case ValueType::TaskCount:
        return std::is_same_v<Value, std::size_t>;
    case ValueType::U64:
        return std::is_same_v<Value, std::uint64_t>;
    case ValueType::I64:
        return std::is_same_v<Value, std::int64_t> || std::is_same_v<Value, std::optional<std::int64_t>>;
    case ValueType::Text:
        return std::is_same_v<Value, std::string> || std::is_same_v<Value, std::optional<std::string>>;
    case ValueType::Flag:
        return std::is_same_v<Value, bool>;
    }
    return false;
}

template <typename Value>
inline constexpr bool IS_OPTIONAL = false;
template <typename Value>
inline constexpr bool IS_OPTIONAL<std::optional<Value>> = true;

// ---- Argument helpers ----------------------------------------------------------------------

/// A text option with a default.
template <typename Record>
ArgSpec text(Field<Record, std::string> field, std::string_view default_value, std::string_view help = {})
{
    return arg(field, ValueType::Text, Presence::Default, Form::Option, default_value, help);
}

/// A text option that must be given.
template <typename Record>
ArgSpec required_text(Field<Record, std::string> field, std::string_view help = {})
{
    return arg(field, ValueType::Text, Presence::Required, Form::Option, {}, help);
}

/// A text option that may be absent.
template <typename Record>
ArgSpec optional_text(Field<Record, std::optional<std::string>> field, std::string_view help = {})
{
    return arg(field, ValueType::Text, Presence::Optional, Form::Option, {}, help);
}

/// A text option that may repeat; each occurrence adds one text.
template <typename Record>
ArgSpec text_list(Field<Record, std::vector<std::string>> field, std::string_view help = {})
{
    return arg(field, ValueType::Text, Presence::List, Form::Option, {}, help);
}

/// An integer option with a default.
template <ValueType TYPE, typename Record, typename Value>
ArgSpec number(Field<Record, Value> field, std::string_view default_value, std::string_view help = {})
{
    static_assert(TYPE != ValueType::Text && TYPE != ValueType::Flag && holds<Value>(TYPE));
    return arg(field, TYPE, Presence::Default, Form::Option, default_value, help);
}

/// A switch without a value; true when given, else its default.
template <typename Record>
ArgSpec flag(Field<Record, bool> field, std::string_view default_value, std::string_view help = {})
{
    return arg(field, ValueType::Flag, Presence::Default, Form::Option, default_value, help);
}

/// The `include_junk` flag, "false" unless given.
template <typename Record>
ArgSpec include_junk(Field<Record, bool> field, std::string_view help = {})
{
    return flag(field, default_text<DEFAULT_INCLUDE_JUNK>(), help);
}

/// The next positional place: text or a signed integer, required unless the field is optional.
template <typename Record, typename Value>
ArgSpec positional(Field<Record, Value> field, std::string_view help = {})
{
    constexpr ValueType type = holds<Value>(ValueType::I64) ? ValueType::I64 : ValueType::Text;
    static_assert(holds<Value>(type));
    return arg(field, type, IS_OPTIONAL<Value> ? Presence::Optional : Presence::Required, Form::Positional, {}, help);
}

/// The same argument, refusing the empty text.
ArgSpec non_empty(ArgSpec spec)
{
    spec.non_empty = true;
    return spec;
}

/// The same argument, falling back to the environment variable `name`.
ArgSpec with_env(ArgSpec spec, std::string_view name)
{
    spec.env = name;
    return spec;
}

/// One subcommand whose values form the record `Record`.
template <typename Record>
SubcommandSpec command(std::string_view name, std::string_view about, std::vector<ArgSpec> args = {})
{
    return SubcommandSpec{name, about, std::move(args), CliCommand(std::in_place_type<Record>)};
}

// ---- The tree ------------------------------------------------------------------------------

std::vector<SubcommandSpec> make_subcommand_specs()
{
    using enum ValueType;
    std::vector<SubcommandSpec> specs = {
        command<Ingest>(
            "ingest", "Ingest feeds",
            {text(FIELD(Ingest, feeds), "feeds.yaml"), text(FIELD(Ingest, sources), "sources.yaml"),
             number<TaskCount>(FIELD(Ingest, concurrency), default_text<DEFAULT_FEED_RUN_CONCURRENCY>(),
                               "Concurrency (simultaneous HTTP requests)"),
             number<U64>(FIELD(Ingest, timeout), default_text<DEFAULT_RUN_TIMEOUT>(), "HTTP timeout seconds")}),
        command<List>("list", "List items (table) ordered by earliest publish time",
                      {number<Usize>(FIELD(List, limit), default_text<DEFAULT_LIST_LIMIT>()),
                       include_junk(FIELD(List, include_junk), "Include junk items")}),
        command<Retain>("retain", "Apply retention: mark >3d as junk, delete >30d"),
        command<Export>("export", "Export items to CSV for Excel",
                        {text(FIELD(Export, out), "output.csv"),
                         number<Usize>(FIELD(Export, limit), default_text<DEFAULT_EXPORT_LIMIT>()),
                         include_junk(FIELD(Export, include_junk), "Include junk items too")}),
        command<ExportIocs>("export-iocs", "Export extracted IOCs to CSV",
                            {text(FIELD(ExportIocs, out), "iocs.csv"),
                             number<Usize>(FIELD(ExportIocs, limit), default_text<DEFAULT_EXPORT_IOCS_LIMIT>()),
                             include_junk(FIELD(ExportIocs, include_junk), "Include items marked as junk")}),
        command<Stats>("stats", "Show high-level stats (last N days)",
                       {number<I64>(FIELD(Stats, days), default_text<DEFAULT_DAYS>()),
                        include_junk(FIELD(Stats, include_junk), "Include items marked as junk")}),
        command<IngestTwitter>(
            "ingest-twitter",
            "Ingest recent tweets for hashtags and accounts (requires X/Twitter API Bearer) (Under Construction)",
            {text(FIELD(IngestTwitter, twitter), "twitter.yaml"),
             optional_text(FIELD(IngestTwitter, bearer), "Override bearer from CLI or env if not in YAML"),
             number<U8>(FIELD(IngestTwitter, max_results), default_text<DEFAULT_SEARCH_MAX_RESULTS>()),
             text(FIELD(IngestTwitter, lang), "en"),
             number<TaskCount>(FIELD(IngestTwitter, concurrency), default_text<DEFAULT_SEARCH_CONCURRENCY>()),
             number<U64>(FIELD(IngestTwitter, timeout), default_text<DEFAULT_RUN_TIMEOUT>())}),
        command<IngestTwitterUsers>(
            "ingest-twitter-users", "Ingest recent tweets for specific users (user timeline API) (Under Construction)",
            {text(FIELD(IngestTwitterUsers, twitter), "twitter.yaml"), optional_text(FIELD(IngestTwitterUsers, bearer)),
             number<U8>(FIELD(IngestTwitterUsers, max_results), default_text<DEFAULT_TIMELINE_MAX_RESULTS>()),
             flag(FIELD(IngestTwitterUsers, exclude_retweets), default_text<DEFAULT_EXCLUDE>()),
             flag(FIELD(IngestTwitterUsers, exclude_replies), default_text<DEFAULT_EXCLUDE>()),
             number<TaskCount>(FIELD(IngestTwitterUsers, concurrency), default_text<DEFAULT_TIMELINE_CONCURRENCY>()),
             number<U64>(FIELD(IngestTwitterUsers, timeout), default_text<DEFAULT_RUN_TIMEOUT>())}),
        command<AddTag>("add-tag", "Add a tag to an item",
                        {required_text(FIELD(AddTag, item_url)), required_text(FIELD(AddTag, name)),
                         text(FIELD(AddTag, kind), "custom")}),
        command<ListTags>("list-tags", "List tags for an item", {required_text(FIELD(ListTags, item_url))}),
        command<FindByTag>("find-by-tag", "Find items by tag (last N days)",
                           {required_text(FIELD(FindByTag, name)),
                            number<I64>(FIELD(FindByTag, days), default_text<DEFAULT_DAYS>()),
                            include_junk(FIELD(FindByTag, include_junk))}),
        command<AddArtifact>(
            "add-artifact", "Attach an artifact (rule/playbook) to an item",
            {required_text(FIELD(AddArtifact, item_url)), required_text(FIELD(AddArtifact, kind)),
             text(FIELD(AddArtifact, name), ""),
             optional_text(FIELD(AddArtifact, file), "Provide either --file or --content (file takes precedence)"),
             optional_text(FIELD(AddArtifact, content))}),
        command<ListArtifacts>("list-artifacts", "List artifacts for an item",
                               {required_text(FIELD(ListArtifacts, item_url))}),
        command<ExportArtifacts>(
            "export-artifacts", "Export all artifacts of a kind (optionally last N days) to a file",
            {required_text(FIELD(ExportArtifacts, kind)), text(FIELD(ExportArtifacts, out), "artifacts.ndjson"),
             number<I64>(FIELD(ExportArtifacts, days), default_text<DEFAULT_ARTIFACT_DAYS>()),
             include_junk(FIELD(ExportArtifacts, include_junk)),
             number<Usize>(FIELD(ExportArtifacts, limit), default_text<DEFAULT_EXPORT_ARTIFACTS_LIMIT>())}),
        command<AutoExport>(
            "auto-export", "Ingest, then export articles + IOCs; optionally push IOCs to a webhook (JSON)",
            {text(FIELD(AutoExport, feeds), "feeds.yaml"), text(FIELD(AutoExport, sources), "sources.yaml"),
             text(FIELD(AutoExport, out_dir), "."),
             number<I64>(FIELD(AutoExport, days), default_text<DEFAULT_DAYS>(), "Days cutoff for exports (default 14)"),
             include_junk(FIELD(AutoExport, include_junk), "Include junk items in exports"),
             optional_text(FIELD(AutoExport, webhook_url),
                           "Optional webhook URL to POST IOCs JSON (e.g., Splunk HEC / custom collector)"),
             text_list(
                 FIELD(AutoExport, webhook_header),
                 R"(Optional extra header for webhook POST, repeatable, e.g. --webhook-header "Authorization: Splunk <token>")"),
             number<TaskCount>(FIELD(AutoExport, concurrency), default_text<DEFAULT_FEED_RUN_CONCURRENCY>(),
                               "Concurrency for ingest"),
             number<U64>(FIELD(AutoExport, timeout), default_text<DEFAULT_RUN_TIMEOUT>(),
                         "HTTP timeout (seconds) for ingest/webhook")}),
        command<IngestSingleFeed>("ingest-single-feed", "Ingest Single Feed",
                                  {positional(FIELD(IngestSingleFeed, url),
                                              "RSS/Atom feed URL to ingest once (debug/testing)")}),
        command<IngestSingle>("ingest-single", "Ingest a Single URL",
                              {positional(FIELD(IngestSingle, url)), positional(FIELD(IngestSingle, source))}),
        command<IocAdd>(
            "ioc-add", "Add a single IOC manually (defanged or normal)",
            {positional(FIELD(IocAdd, value), "IOC value (defanged or normal)"),
             non_empty(positional(FIELD(IocAdd, type),
                                  "Optional IOC type override (ip, domain, url, md5, sha1, sha256, email, cve)")),
             positional(FIELD(IocAdd, item_id), "Optional item id to attach this IOC to")}),
        command<IocImport>("ioc-import", "Import IOCs from a text file (one per line, or value,type)",
                           {positional(FIELD(IocImport, file), "Path to a text file containing IOCs"),
                            positional(FIELD(IocImport, item_id), "Optional item id to attach these IOCs to")}),
        command<IngestYesterdayOnly>("ingest-yesterday-only", "Ingest past 24 hours sources from feeds"),
        command<IngestSigma>("ingest-sigma", "Sigma Rule Ingestion (under construction)",
                             {required_text(FIELD(IngestSigma, dir))}),
        command<IngestYara>("ingest-yara", "YARA Rule Ingestion (under construction)",
                            {required_text(FIELD(IngestYara, dir))}),
        command<IngestOther>("ingest-other", "",
                             {required_text(FIELD(IngestOther, dir)), required_text(FIELD(IngestOther, kind))}),
        command<ExtractIocsFromRules>("extract-iocs-from-rules", "IOC Extraction from Rules (under construction)"),
        command<EnrichIocs>("enrich-iocs", "IOC Enrichment via VirusTotal and URLHaus"),
        command<ExportStix>("export-stix", "Export ingested IOCs to STIX format",
                            {text(FIELD(ExportStix, out), "exports/iocs_stix.json")}),
        command<ExportIocsCsv>("export-iocs-csv", "Export IOCs to CSV format",
                               {text(FIELD(ExportIocsCsv, out), "exports/iocs.csv")}),
        command<SummarizeBatch>("summarize-batch", "Summarize all items at once"),
        command<SummarizeOne>("summarize-one", "Summarize Item by ID", {positional(FIELD(SummarizeOne, id))}),
        command<UpdateTechniques>("update-techniques", "Generate MITRE techniques for an Item ID",
                                  {positional(FIELD(UpdateTechniques, id))}),
        command<TaxiiServe>(
            "taxii-serve", "Vorna TI read-only local  TAXII 2.1 API",
            {text(FIELD(TaxiiServeArgs, bind), "127.0.0.1:8080", "Bind address, e.g. 127.0.0.1:8080 or 0.0.0.0:8080"),
             optional_text(FIELD(TaxiiServeArgs, api_key), "API key for Authorization: Bearer <key>"),
             non_empty(
                 optional_text(FIELD(TaxiiServeArgs, db_path), "Optional DB path; if omitted, uses VORNA_TI_DB"))}),
        command<TaxiiIngest>(
            "taxii-ingest", "Ingest IOCs via TAXII from a TAXII server (Defaults to MITRE's TAXII server')",
            {text(FIELD(TaxiiIngest, server), DEFAULT_TAXII_SERVER), text(FIELD(TaxiiIngest, api_root), "/api/"),
             text(FIELD(TaxiiIngest, collection), "Enterprise ATT&CK"),
             non_empty(with_env(required_text(FIELD(TaxiiIngest, db_path)), "VORNA_TI_DB")),
             text(FIELD(TaxiiIngest, api_key), "")}),
        command<BackfillTags>("backfill-tags", "", {positional(FIELD(BackfillTags, days))}),
        command<ResetDb>("reset-db", "Drop all tables and start fresh (DANGEROUS)"),
    };
    // The table follows the declaration order of `CliCommand`; a row out of place is a defect.
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].record.index() != i || specs[i].name != SUBCOMMAND_NAMES[i]) {
            throw InternalFault(fmt::format("subcommand '{}' stands out of its declaration place", specs[i].name));
        }
    }
    return specs;
}

std::vector<ArgSpec> make_leading_options()
{
    return {
        non_empty(text(FIELD(Cli, db), "ti.db", "SQLite DB path")),
        text(FIELD(Cli, feeds), "feeds.yaml", "Path to feeds.yaml"),
        text(FIELD(Cli, sources), "sources.yaml", "Path to sources.yaml (optional)"),
        number<ValueType::TaskCount>(FIELD(Cli, concurrency), default_text<DEFAULT_LEADING_CONCURRENCY>(),
                                     "Max parallel feed/article tasks"),
        number<ValueType::U64>(FIELD(Cli, timeout), default_text<DEFAULT_LEADING_TIMEOUT>(),
                               "HTTP request timeout (seconds)"),
    };
}

#undef FIELD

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
    if (is_integer(spec.type) || spec.non_empty) {
        // An empty description keeps the help line free of the validator's own text.
        option->check(CLI::Validator([&spec](std::string& value) { return check_value_text(spec, value); }, ""));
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
    static const std::vector<ArgSpec> options = make_leading_options();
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

std::string check_value_text(const ArgSpec& spec, const std::string& text)
{
    if (spec.non_empty && text.empty()) {
        return "an empty value is not accepted";
    }
    return check_integer_text(spec.type, text);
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
