/*
 * Defines the whole command-line surface and ties each argument to the record field it fills.
 * Typed tables build `ArgSpec` rows whose `fill` callbacks write into `Cli` or into the
 * `CliCommand` alternative of their row. Compile-time checks reject a row whose field type,
 * repetition, owner record, subcommand name or order disagrees with the declarations.
 * `build_cli_command` turns the specs into a CLI11 tree with a custom help formatter and
 * validators that call `check_value_text`. `ArgValue` later reads the matched text, or the spec's
 * default text, back into typed values. `leading_options` and `subcommand_specs` are built once
 * per process, and the tree's nodes and validators refer into those static vectors.
 */
#include "cli/definition.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "cli/number.h"
#include "platform/unicode_text.h"

namespace vorna::cli {

namespace {

// ---- Typed defaults ----------------------------------------------------------------------
// Numeric and boolean defaults are typed constants; each is turned into its decimal text once,
// on first use, and handed to the parser as text, which is then read like user input.

constexpr std::size_t DEFAULT_LEADING_CONCURRENCY = 6;
// The default of the top-level `--timeout`; the subcommands that fetch take `DEFAULT_RUN_TIMEOUT`
// as their own default instead.
constexpr std::uint64_t DEFAULT_LEADING_TIMEOUT = 30;
// The default `--concurrency` of `ingest` and `auto-export`. Being a `TaskCount`, its text is read
// by `ArgValue::unsigned_number` within 1..`MAX_TASKS`, like any value the user gives.
constexpr std::size_t DEFAULT_FEED_RUN_CONCURRENCY = 8;
constexpr std::uint64_t DEFAULT_RUN_TIMEOUT = 20;
// The default row count of `list`.
constexpr std::size_t DEFAULT_LIST_LIMIT = 50;
// The default row cap of `export`.
constexpr std::size_t DEFAULT_EXPORT_LIMIT = 1000;
// The default row cap of `export-iocs`.
constexpr std::size_t DEFAULT_EXPORT_IOCS_LIMIT = 5000;
// The default row cap of `export-artifacts`.
constexpr std::size_t DEFAULT_EXPORT_ARTIFACTS_LIMIT = 100000;
// The default `--days` window of `stats`, `find-by-tag` and `auto-export`; `check_usage` still
// holds it to the year-0 bound.
constexpr std::int64_t DEFAULT_DAYS = 14;
// The default `--days` of `export-artifacts`.
constexpr std::int64_t DEFAULT_ARTIFACT_DAYS = 0;
// Stored as 8 bits, so `decimal_text` must widen it before formatting.
constexpr std::uint8_t DEFAULT_SEARCH_MAX_RESULTS = 50;
// The default `--max-results` of `ingest-twitter-users`.
constexpr std::uint8_t DEFAULT_TIMELINE_MAX_RESULTS = 5;
// The default `--concurrency` of `ingest-twitter`; being a `std::size_t` 6 like
// `DEFAULT_LEADING_CONCURRENCY`, it shares that constant's default text.
constexpr std::size_t DEFAULT_SEARCH_CONCURRENCY = 6;
// The default `--concurrency` of `ingest-twitter-users`.
constexpr std::size_t DEFAULT_TIMELINE_CONCURRENCY = 3;
// Becomes the text "false", which `ArgValue::flag` reads back when the switch is absent.
constexpr bool DEFAULT_INCLUDE_JUNK = false;
// Shared by both exclude switches of `ingest-twitter-users`; its text is "true".
constexpr bool DEFAULT_EXCLUDE = true;

/// The root URL of the public ATT&CK TAXII server, the default source of `taxii-ingest`.
constexpr std::string_view DEFAULT_TAXII_SERVER = "https://cti-taxii.mitre.org/taxii/";

// Turns a typed default into the text the parser reads, so that a default passes through the same
// reading and range checks as user input.
template <typename T>
std::string decimal_text(T value)
{
    // `bool` is tested first: it is an unsigned integral type, so the branch below would write
    // "1", which `ArgValue::flag` does not accept.
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else {
        // Widen so that an 8-bit constant is written as a number, not as a character.
        if constexpr (std::is_signed_v<T>) {
            // Widening keeps the number: formatted as it stands, a `std::int8_t` or `std::uint8_t`
            // could print as a character rather than as its value.
            return fmt::format("{}", static_cast<std::int64_t>(value));
        } else {
            // `DEFAULT_SEARCH_MAX_RESULTS` (a `std::uint8_t` 50) goes through here and becomes
            // "50".
            return fmt::format("{}", static_cast<std::uint64_t>(value));
        }
    }
}

/// The process-wide default text of one typed constant, made on first use.
template <auto VALUE>
std::string_view default_text()
{
    // One string per template instantiation, built on first call and kept for the process. The
    // returned view therefore outlives every `ArgSpec` that stores it. Constants equal in type and
    // value share one instantiation: the `std::size_t` 6 of `DEFAULT_LEADING_CONCURRENCY` and of
    // `DEFAULT_SEARCH_CONCURRENCY` give the same text.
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
    // The pointer to member that the `fill` callback applies to whichever `Cli` it is given.
    Value Record::*member;
    // The field's own name. It becomes the option name, the value name and the name in error
    // messages.
    std::string_view id;
};

/// The field `name` of `Record`, with the id spelled like the field.
#define FIELD(Record, name) (Field<Record, decltype(Record::name)>{&Record::name, #name})

/// The record of `CliCommand` (or `Cli` itself) that a field of `Record` belongs to: the
/// one whose row lists the field.
template <typename Record>
struct OwnerOf {
    using type = Record;
};
// The fields of `TaxiiServeArgs` sit inside `TaxiiServe::args`, so their arguments belong to the
// `TaxiiServe` row and are accepted there.
template <>
struct OwnerOf<TaxiiServeArgs> {
    using type = TaxiiServe;
};
// Every other record owns its own fields.
template <typename Record>
using owner_t = typename OwnerOf<Record>::type;

/// The record of `Cli` that a field of `Record` lives in.
template <typename Record>
Record& record_of(Cli& cli)
{
    // Fields of `Cli` itself: the leading options.
    if constexpr (std::is_same_v<Record, Cli>) {
        return cli;
    } else if constexpr (std::is_same_v<Record, TaxiiServeArgs>) {
        // Reaches through the `TaxiiServe` alternative to its nested argument record.
        return std::get<TaxiiServe>(cli.command).args;
    } else {
        // `std::get` throws `std::bad_variant_access` unless `cli.command` already holds `Record`,
        // so a fill may run only once the command variant has been set to its row's record.
        return std::get<Record>(cli.command);
    }
}

/// Writes a read value into its field, or passes the error on.
template <typename Value, typename Read>
Status store_read(Value& field, Result<Read> read)
{
    // A failed read leaves the field untouched and returns the reader's message.
    if (!read) {
        return fail(read.error());
    }
    // The cast narrows the `std::uint64_t` of `unsigned_number` to a `std::uint8_t` or
    // `std::size_t` field; the reader has already bounded the value to that type's range.
    field = static_cast<Value>(std::move(*read));
    return {};
}

// Picks the `ArgValue` reader by the field's C++ type. `if constexpr` compiles only the branch
// that matches.
template <typename Value>
Status read_value(Value& field, const ArgValue& value)
{
    if constexpr (std::is_same_v<Value, std::string>) {
        // A plain text field is required: with neither a given value nor a default text, `text`
        // fails.
        return store_read(field, value.text());
    } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
        // An absent optional text becomes `std::nullopt` rather than an error.
        field = value.optional_text();
        return {};
    } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
        // Every occurrence, in the order given. The result is empty when none were given, since a
        // list has no default.
        field = value.list();
        return {};
    } else if constexpr (std::is_same_v<Value, bool>) {
        // A given switch is true; otherwise the default text "true" or "false" decides.
        return store_read(field, value.flag());
    } else if constexpr (std::is_same_v<Value, std::int64_t>) {
        // The text must be a signed 64-bit integer, whether given or taken from the default.
        return store_read(field, value.i64());
    } else if constexpr (std::is_same_v<Value, std::optional<std::int64_t>>) {
        // An absent value gives an empty optional; present text must still be a valid integer.
        return store_read(field, value.optional_i64());
    } else if constexpr (std::is_same_v<Value, std::uint8_t> || std::is_same_v<Value, std::uint64_t> ||
                         std::is_same_v<Value, std::size_t>) {
        // The argument's type bounds the value, so the narrowing keeps it.
        return store_read(field, value.unsigned_number());
    } else {
        // The condition depends on `Value`, so the assertion fires only for a field type that
        // actually reaches this branch.
        static_assert(sizeof(Value) == 0, "no reading for this field type");
    }
}

/// Whether a field of type `Value` holds a value of type `type`.
template <typename Value>
constexpr bool holds(ValueType type)
{
    // The pairing of argument types to field types that `arg` enforces while compiling.
    switch (type) {
    case ValueType::U8:
        return std::is_same_v<Value, std::uint8_t>;
    // `Usize` and `TaskCount` differ only in range; both fill `std::size_t` fields.
    case ValueType::Usize:
    case ValueType::TaskCount:
        return std::is_same_v<Value, std::size_t>;
    case ValueType::U64:
        return std::is_same_v<Value, std::uint64_t>;
    // Optional integers appear only as optional positionals, which take the `I64` type.
    case ValueType::I64:
        return std::is_same_v<Value, std::int64_t> || std::is_same_v<Value, std::optional<std::int64_t>>;
    // Text arguments fill plain, optional and list fields; `arg` then ties list fields to the
    // `List` presence.
    case ValueType::Text:
        return std::is_same_v<Value, std::string> || std::is_same_v<Value, std::optional<std::string>> ||
               std::is_same_v<Value, std::vector<std::string>>;
    // Switches fill only `bool` fields.
    case ValueType::Flag:
        return std::is_same_v<Value, bool>;
    }
    // Reached only for a value outside the enumerators; such a type holds nothing.
    return false;
}

// Lets `positional` pick the presence from the field type.
template <typename Value>
inline constexpr bool IS_OPTIONAL = false;
// True only for `std::optional` fields.
template <typename Value>
inline constexpr bool IS_OPTIONAL<std::optional<Value>> = true;

/// An argument of the row of `Owner` (see `OwnerOf`): a row takes only arguments whose fields
/// belong to its own record.
template <typename Owner>
struct Arg {
    // The untyped definition the parser works from. The `Owner` parameter lets a row's argument
    // list refuse arguments of another record.
    ArgSpec spec;
};

/// An argument filling `field`. The field must hold values of the argument's type, and exactly
/// the list fields take a repeated argument, so a table row that mixes them does not compile.
template <ValueType TYPE, Presence PRESENCE, typename Record, typename Value>
Arg<owner_t<Record>> arg(Field<Record, Value> field, Form form, std::string_view default_value, std::string_view help)
{
    // For example, `number<U8>` on a `std::size_t` field does not compile.
    static_assert(holds<Value>(TYPE), "the field does not hold values of the argument's type");
    // A vector field needs the `List` presence, and `List` needs a vector field; either mismatch
    // does not compile.
    static_assert(std::is_same_v<Value, std::vector<std::string>> == (PRESENCE == Presence::List),
                  "a repeated argument fills a list field and only that");
    // The members after `help` start empty or false. `fill` is set just below, and `non_empty` and
    // `with_env` set theirs afterwards.
    ArgSpec spec{field.id, TYPE, PRESENCE, form, default_value, help, {}, false, {}};
    // The member pointer is copied into the callback, which can then fill that field in any `Cli`.
    spec.fill = [member = field.member](Cli& cli, const ArgValue& value) {
        return read_value(record_of<Record>(cli).*member, value);
    };
    return {std::move(spec)};
}

// ---- Argument helpers ----------------------------------------------------------------------

/// A text option with a default.
template <typename Record>
Arg<owner_t<Record>> text(Field<Record, std::string> field, std::string_view default_value, std::string_view help = {})
{
    // A text option with a default is never missing: `raw` falls back to the default text.
    return arg<ValueType::Text, Presence::Default>(field, Form::Option, default_value, help);
}

/// A text option that must be given.
template <typename Record>
Arg<owner_t<Record>> required_text(Field<Record, std::string> field, std::string_view help = {})
{
    // The parser reports a missing value, and so would `required_raw` if asked to read it.
    return arg<ValueType::Text, Presence::Required>(field, Form::Option, {}, help);
}

/// A text option that may be absent.
template <typename Record>
Arg<owner_t<Record>> optional_text(Field<Record, std::optional<std::string>> field, std::string_view help = {})
{
    // No default; the field stays `std::nullopt` when the option is absent.
    return arg<ValueType::Text, Presence::Optional>(field, Form::Option, {}, help);
}

/// A text option that may repeat; each occurrence adds one text.
template <typename Record>
Arg<owner_t<Record>> text_list(Field<Record, std::vector<std::string>> field, std::string_view help = {})
{
    // Only this helper builds the `List` presence that vector fields need.
    return arg<ValueType::Text, Presence::List>(field, Form::Option, {}, help);
}

/// An integer option with a default.
template <ValueType TYPE, typename Record, typename Value>
Arg<owner_t<Record>> number(Field<Record, Value> field, std::string_view default_value, std::string_view help = {})
{
    // Integer types only; text and switches have their own helpers.
    static_assert(TYPE != ValueType::Text && TYPE != ValueType::Flag);
    // The default is text and is read like user input, so a default out of range fails at read
    // time.
    return arg<TYPE, Presence::Default>(field, Form::Option, default_value, help);
}

/// A switch without a value; true when given, else its default.
template <typename Record>
Arg<owner_t<Record>> flag(Field<Record, bool> field, std::string_view default_value, std::string_view help = {})
{
    // Flags take no default string in the parser's tree; `ArgValue::flag` falls back to
    // `default_value` itself.
    return arg<ValueType::Flag, Presence::Default>(field, Form::Option, default_value, help);
}

/// The `include_junk` flag, "false" unless given.
template <typename Record>
Arg<owner_t<Record>> include_junk(Field<Record, bool> field, std::string_view help = {})
{
    // Every `include_junk` switch shares one default text.
    return flag(field, default_text<DEFAULT_INCLUDE_JUNK>(), help);
}

/// The next positional place: text or a signed integer, required unless the field is optional.
template <typename Record, typename Value>
Arg<owner_t<Record>> positional(Field<Record, Value> field, std::string_view help = {})
{
    // An integer field, plain or optional, takes an `I64` place; every other field takes a `Text`
    // place. A `std::optional<std::int64_t>` field thus gives an optional `I64` place, and a
    // `std::string` field gives a required `Text` place.
    constexpr ValueType type = holds<Value>(ValueType::I64) ? ValueType::I64 : ValueType::Text;
    // Only optional fields may be left out.
    constexpr Presence presence = IS_OPTIONAL<Value> ? Presence::Optional : Presence::Required;
    // Positionals have no default text, so one left out stays absent.
    return arg<type, presence>(field, Form::Positional, {}, help);
}

/// The same argument, refusing the empty text.
template <typename Owner>
Arg<Owner> non_empty(Arg<Owner> given)
{
    // `check_value_text` then rejects "" before any integer check, both in the parser's validator
    // and elsewhere.
    given.spec.non_empty = true;
    return given;
}

/// The same argument, falling back to the environment variable `name`.
template <typename Owner>
Arg<Owner> with_env(Arg<Owner> given, std::string_view name)
{
    // The parser fills the value from this variable when the argument is not given.
    given.spec.env = name;
    return given;
}

/// The definitions of a row's arguments, in their order.
template <typename Owner>
std::vector<ArgSpec> specs_of(std::vector<Arg<Owner>> args)
{
    // Strips the owner tag once the row has passed its compile-time checks.
    std::vector<ArgSpec> specs;
    // One spec per argument, in the row's order, which is also the order of the parser's options.
    specs.reserve(args.size());
    for (auto& given : args) {
        // Moves each spec out; the vector argument is a by-value copy and is not used again.
        specs.push_back(std::move(given.spec));
    }
    return specs;
}

/// The place of `Record` among the alternatives of `CliCommand`.
template <typename Record, typename... Alternatives>
constexpr std::size_t place_in(const std::variant<Alternatives...>* /*variant*/)
{
    // One entry per alternative, true where the alternative is `Record`.
    constexpr std::array<bool, sizeof...(Alternatives)> same = {std::is_same_v<Record, Alternatives>...};
    std::size_t place = 0;
    // Runs while compiling. If `Record` is no alternative, `at` runs past the end and throws, and
    // a throw during constant evaluation stops the build.
    while (!same.at(place)) {
        ++place;
    }
    // For example, `Ingest`, the first alternative in the table's order, gets place 0.
    return place;
}

// The null pointer serves only to deduce the alternatives of `CliCommand`; it is never read.
template <typename Record>
inline constexpr std::size_t PLACE_OF = place_in<Record>(static_cast<const CliCommand*>(nullptr));

/// Called only where a subcommand's name differs from its record's declared name; being no
/// constant expression, it stops the build.
void name_differs_from_the_declared_one() {}

/// The name of the subcommand whose values form `Record`, checked while compiling against the
/// name `SUBCOMMAND_NAMES` declares for that record.
template <typename Record>
struct SubcommandName {
    // The name a row gives, kept only after the check in the constructor passes.
    std::string_view text;

    // Implicit, so that a row spells its name as a plain string.
    consteval SubcommandName(const char* given) : text(given)
    {
        // `consteval` forces this comparison to run while compiling. Were `command<List>` given
        // "lists", the call below would make the constructor no constant expression and the build
        // would fail.
        if (text != SUBCOMMAND_NAMES[PLACE_OF<Record>]) {
            // The call is not constexpr, so reaching it is a compile error rather than a run-time
            // one.
            name_differs_from_the_declared_one();
        }
    }
};

/// The row of the subcommand whose values form `Record`.
template <typename Record>
struct Row {
    // The row as the parser will see it; `Record` ties it to its place in `in_declaration_order`.
    SubcommandSpec spec;
};

/// One subcommand whose values form the record `Record`.
template <typename Record>
Row<Record> command(SubcommandName<Record> name, std::string_view about, std::vector<Arg<Record>> args = {})
{
    // The spec carries a `CliCommand` that already holds a default-built `Record`.
    return {SubcommandSpec{name.text, about, specs_of(std::move(args)), CliCommand(std::in_place_type<Record>)}};
}

/// The rows of the table, which must follow the declaration order of `CliCommand`, one row per
/// record; any other order does not compile.
template <typename... Records>
std::vector<SubcommandSpec> in_declaration_order(Row<Records>... rows)
{
    // `std::variant<Records...>` equals `CliCommand` only if the rows list the same records, in
    // the same order, with none missing or repeated.
    static_assert(std::is_same_v<std::variant<Records...>, CliCommand>,
                  "the subcommand rows follow the declaration order of CliCommand");
    // Built in row order, so the index of a spec equals its record's place in `CliCommand`.
    std::vector<SubcommandSpec> specs;
    // One slot per row.
    specs.reserve(sizeof...(Records));
    (specs.push_back(std::move(rows.spec)), ...);
    // The same order as the `CliCommand` alternatives.
    return specs;
}

// ---- The tree ------------------------------------------------------------------------------

std::vector<SubcommandSpec> make_subcommand_specs()
{
    using enum ValueType;
    // Every row passes the compile-time checks above: field types, owners, names and declaration
    // order.
    return in_declaration_order(
        command<Ingest>(
            "ingest", "Ingest feeds",
            {text(FIELD(Ingest, feeds), "feeds.yaml"), text(FIELD(Ingest, sources), "sources.yaml"),
             number<TaskCount>(FIELD(Ingest, concurrency), default_text<DEFAULT_FEED_RUN_CONCURRENCY>(),
                               "Concurrency (simultaneous HTTP requests)"),
             number<U64>(FIELD(Ingest, timeout), default_text<DEFAULT_RUN_TIMEOUT>(), "HTTP timeout seconds")}),
        command<List>("list", "List items (table) ordered by publish time, newest first",
                      {number<Usize>(FIELD(List, limit), default_text<DEFAULT_LIST_LIMIT>()),
                       include_junk(FIELD(List, include_junk), "Include junk items")}),
        command<Retain>("retain", "Apply retention: mark >3d as junk, delete >30d"),
        command<Export>("export", "Export items to CSV for Excel",
                        {text(FIELD(Export, out), "output.csv"),
                         number<Usize>(FIELD(Export, limit), default_text<DEFAULT_EXPORT_LIMIT>()),
                         include_junk(FIELD(Export, include_junk), "Include junk items too")}),
        command<ExportIocs>("export-iocs", "Export the IP and hash IOCs of the last 14 days to CSV",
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
        command<IngestSingleFeed>(
            "ingest-single-feed", "Ingest Single Feed",
            {positional(FIELD(IngestSingleFeed, url), "RSS/Atom feed URL to ingest once (debug/testing)")}),
        command<IngestSingle>("ingest-single", "Ingest a Single URL",
                              {positional(FIELD(IngestSingle, url)), positional(FIELD(IngestSingle, source))}),
        command<IocAdd>(
            "ioc-add", "Add a single IOC manually (defanged or normal)",
            {positional(FIELD(IocAdd, value), "IOC value (defanged or normal)"),
             non_empty(positional(FIELD(IocAdd, type),
                                  "Optional IOC type override (ip, domain, url, md5, sha1, sha256, email, cve)")),
             positional(FIELD(IocAdd, item_id), "Item id to attach this IOC to (required)")}),
        command<IocImport>("ioc-import", "Import IOCs from a text file (one per line, or value,type)",
                           {positional(FIELD(IocImport, file), "Path to a text file containing IOCs"),
                            positional(FIELD(IocImport, item_id), "Item id to attach these IOCs to (required)")}),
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
        command<ResetDb>("reset-db", "Drop all tables and start fresh (DANGEROUS)"));
}

// The options given before the subcommand, filling the fields of `Cli` itself.
std::vector<ArgSpec> make_leading_options()
{
    // `non_empty` on `db` makes the parser refuse `--db ""`.
    return specs_of<Cli>({
        non_empty(text(FIELD(Cli, db), "ti.db", "SQLite DB path")),
        text(FIELD(Cli, feeds), "feeds.yaml", "Path to feeds.yaml"),
        text(FIELD(Cli, sources), "sources.yaml", "Path to sources.yaml (optional)"),
        number<ValueType::TaskCount>(FIELD(Cli, concurrency), default_text<DEFAULT_LEADING_CONCURRENCY>(),
                                     "Max parallel feed/article tasks"),
        number<ValueType::U64>(FIELD(Cli, timeout), default_text<DEFAULT_LEADING_TIMEOUT>(),
                               "HTTP request timeout (seconds)"),
    });
}

#undef FIELD

// ---- Building the parser's tree -------------------------------------------------------------

std::string option_name(std::string_view id)
{
    // Options are spelt with two dashes.
    std::string name = "--";
    for (char c : id) {
        // Underscores in field names become dashes, so `include_junk` becomes `--include-junk`.
        name += c == '_' ? '-' : c;
    }
    // The long option name the parser registers.
    return name;
}

// The placeholder and positional name, so `item_id` becomes `ITEM_ID`.
std::string value_name(std::string_view id) { return text::ascii_upper(id); }

// `TaskCount` counts as an integer here, so it gets a validator.
bool is_integer(ValueType type) { return type != ValueType::Text && type != ValueType::Flag; }

/// Help lines in the form "--limit <LIMIT>   text [default: 50]".
class HelpFormatter : public CLI::Formatter {
public:
    // Draws the value placeholder that follows an option's name in help lines.
    std::string make_option_opts(const CLI::Option* option) const override
    {
        // Positionals are listed by name, and switches take no value, so neither gets a
        // placeholder.
        if (option->get_positional() || option->get_expected_max() == 0) {
            return {};
        }
        // The type name set by `add_argument`, e.g. " <LIMIT>".
        return " <" + option->get_type_name() + ">";
    }

    // The description followed by the default and the environment variable in brackets.
    std::string make_option_desc(const CLI::Option* option) const override
    {
        std::string description = option->get_description();
        // A single space separates the parts; an empty description gets none in front.
        auto append = [&description](const std::string& part) {
            description += description.empty() ? part : " " + part;
        };
        // Flags never carry a default string, so their help lines show no default.
        if (!option->get_default_str().empty()) {
            // The default shown in the help, e.g. "[default: 50]".
            append("[default: " + option->get_default_str() + "]");
        }
        // Shown only for arguments built with `with_env`.
        if (!option->get_envname().empty()) {
            // Tells the user which variable can supply the value.
            append("[env: " + option->get_envname() + "]");
        }
        // The description with its bracketed parts.
        return description;
    }
};

// Registers one spec with the parser and returns its option, so that `ArgValue` can read the
// results later.
CLI::Option* add_argument(CLI::App& app, const ArgSpec& spec)
{
    // Set by exactly one of the branches below.
    CLI::Option* option = nullptr;
    // Switches are registered by their long name and take no value.
    if (spec.type == ValueType::Flag) {
        // A switch takes no value, so no type name is set.
        option = app.add_flag(option_name(spec.id));
        // A flag given twice is a usage error like any other repeated option.
        option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    } else if (spec.form == Form::Positional) {
        // A positional is registered under its uppercase name, which CLI11 treats as positional
        // because it has no leading dash.
        option = app.add_option(value_name(spec.id));
    } else {
        // A valued option, registered by its long name.
        option = app.add_option(option_name(spec.id));
        // The placeholder `HelpFormatter` draws after the name.
        option->type_name(value_name(spec.id));
    }
    // An empty help gives an empty description.
    option->description(std::string(spec.help));
    // Everything but a switch takes exactly one value per occurrence.
    if (spec.type != ValueType::Flag) {
        // Exactly one value for each occurrence.
        option->expected(1);
        if (spec.presence == Presence::List) {
            // Lists keep every occurrence.
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        } else {
            // A single-valued option given twice is refused rather than silently overwritten.
            option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        }
    }
    // The parser itself reports a missing required argument.
    if (spec.presence == Presence::Required) {
        // Marks the option as required in CLI11.
        option->required();
    }
    // Only valued defaults are shown; a switch's default lives only in its spec.
    if (spec.presence == Presence::Default && spec.type != ValueType::Flag) {
        // Shown in the help; `ArgValue::raw` takes the same text from the spec.
        option->default_str(std::string(spec.default_text));
    }
    // Only arguments built with `with_env` name a variable.
    if (!spec.env.empty()) {
        // CLI11 takes the value from this variable when the option is not given.
        option->envname(std::string(spec.env));
    }
    // Text and switches need no check unless marked `non_empty`.
    if (is_integer(spec.type) || spec.non_empty) {
        // An empty description keeps the help line free of the validator's own text.
        // The parser's checks say "accepted" with the empty text.
        option->check(CLI::Validator(
            [&spec](std::string& value) {
                // The callback keeps a reference to `spec`, which lives in the static vectors of
                // `leading_options` or `subcommand_specs`.
                const Status checked = check_value_text(spec, value);
                // CLI11 treats an empty return as success and any other text as the error message.
                return checked ? std::string() : checked.error().message;
            },
            ""));
    }
    // The caller stores it in a `CommandNode`.
    return option;
}

// Builds one parser level and records its options alongside the specs.
CommandNode add_command(CLI::App& app, const std::vector<ArgSpec>& specs)
{
    // Collects the parser level, its specs and their options.
    CommandNode node;
    // The level the options are attached to.
    node.app = &app;
    // A pointer into the static spec vector, read again when values are taken out.
    node.specs = &specs;
    // `options[i]` belongs to `specs[i]`, since both follow the spec order.
    for (const auto& spec : specs) {
        // One option for each spec, in order.
        node.options.push_back(add_argument(app, spec));
    }
    // Returned by value; it holds only pointers.
    return node;
}

/// Attaches the 34 subcommands, one after another, in the declaration order of `CliCommand`.
std::vector<CommandNode> add_subcommands(CLI::App& top)
{
    // One node per subcommand spec.
    std::vector<CommandNode> nodes;
    // The table order, which `in_declaration_order` ties to `CliCommand`, so node i belongs to
    // alternative i.
    for (const auto& spec : subcommand_specs()) {
        // The name and about text from the row.
        CLI::App* sub = top.add_subcommand(std::string(spec.name), std::string(spec.about));
        // `spec.args` lives in the static vector, so the node's pointer to it stays valid.
        nodes.push_back(add_command(*sub, spec.args));
    }
    // In the same order as the specs.
    return nodes;
}

} // namespace

// Built once, on first call.
const std::vector<ArgSpec>& leading_options()
{
    // A function-local static, initialised once even under concurrent first calls, and kept for
    // the process.
    static const std::vector<ArgSpec> options = make_leading_options();
    // Returned by reference to that static.
    return options;
}

// Built once, on first call.
const std::vector<SubcommandSpec>& subcommand_specs()
{
    // All compile-time table checks have already passed; this only runs the builders.
    static const std::vector<SubcommandSpec> specs = make_subcommand_specs();
    // Returned by reference to that static.
    return specs;
}

// Assembles the full parser: leading options, the table's subcommands, `help` and the version
// flag.
Definition build_cli_command()
{
    // Owns the app and the nodes that point into it.
    Definition definition;
    // The app is heap-owned, so the pointers held in the nodes stay valid when `Definition` moves.
    definition.app = std::make_unique<CLI::App>(std::string(PROGRAM_ABOUT), std::string(PROGRAM_NAME));
    CLI::App& top = *definition.app;
    // Help lines take the form drawn by `HelpFormatter`.
    top.formatter(std::make_shared<HelpFormatter>());
    // The leading options are attached to the top level before the subcommands.
    definition.top = add_command(top, leading_options());
    // Nodes follow the order of `CliCommand`.
    definition.subcommands = add_subcommands(top);
    // With a positive count, CLI11 requires exactly that many subcommands, so a run names exactly
    // one.
    top.require_subcommand(1);
    // Added after the table, so `help` has no place in `CliCommand` or among the nodes.
    definition.help = top.add_subcommand("help", "Print this message or the help of the given subcommand");
    // One optional name; without it the top-level help is meant.
    definition.help->add_option("SUBCOMMAND")->expected(1);
    // `-V` and `--version` print the program name and version.
    top.set_version_flag("-V,--version", fmt::format("{} {}", PROGRAM_NAME, PROGRAM_VERSION));
    return definition;
}

// The text check shared by the parser's validators.
Status check_value_text(const ArgSpec& spec, const std::string& text)
{
    // Checked first, so "" on a `non_empty` option is reported as empty rather than as a bad
    // number.
    if (spec.non_empty && text.empty()) {
        return fail("an empty value is not accepted");
    }
    // Text passes unless it is empty on a `non_empty` argument.
    return check_integer_text(spec.type, text);
}

// Checks only that the text reads within the type's range; the value itself is thrown away.
Status check_integer_text(ValueType type, const std::string& text)
{
    // A default-built `Status` is success, which text and switches keep.
    Status checked;
    // Each integer type has its own range.
    switch (type) {
    case ValueType::U8:
        // `map` drops the number and keeps any error, so "300" fails here.
        checked = read_unsigned(text, 0, std::numeric_limits<std::uint8_t>::max()).map([](auto) {});
        // U8 done.
        break;
    // `Usize` bounds the value to `std::size_t`.
    case ValueType::Usize:
        // Bounded by the largest `std::size_t`.
        checked = read_unsigned(text, 0, std::numeric_limits<std::size_t>::max()).map([](auto) {});
        // Usize done.
        break;
    // `U64` takes the full 64-bit range.
    case ValueType::U64:
        // `read_unsigned` with no bounds.
        checked = read_unsigned(text).map([](auto) {});
        // U64 done.
        break;
    // `I64` takes any signed 64-bit value, including negative ones.
    case ValueType::I64:
        // `read_signed` over the full signed range.
        checked = read_signed(text).map([](auto) {});
        // I64 done.
        break;
    // `TaskCount` refuses 0, so "0" fails here.
    case ValueType::TaskCount:
        // At least one task and at most `MAX_TASKS`.
        checked = read_unsigned(text, 1, MAX_TASKS).map([](auto) {});
        // TaskCount done.
        break;
    // Text and switches have no numeric form to check.
    case ValueType::Text:
    case ValueType::Flag:
        // Leaves `checked` at success.
        break;
    }
    // Success, or the reader's error.
    return checked;
}

// ---- Reading the given values ------------------------------------------------------------------

std::optional<std::string> ArgValue::raw() const
{
    // With a `Throw` policy there is at most one result; for lists, the first one.
    if (!m_option.results().empty()) {
        // The first given value.
        return m_option.results().front();
    }
    // A value left out falls back to the default text, read as though the user had typed it.
    if (m_spec.presence == Presence::Default) {
        // A copy of the default text.
        return std::string(m_spec.default_text);
    }
    // Required, optional and list arguments have no default.
    return std::nullopt;
}

// The raw text, or an error naming the argument when there is none.
Result<std::string> ArgValue::required_raw() const
{
    // The given text or the default text.
    auto value = raw();
    // No text at all.
    if (!value) {
        // The message names the field id, such as `item_url`.
        return fail(fmt::format("the following required argument was not provided: {}", m_spec.id));
    }
    // The found text.
    return std::move(*value);
}

// Plain text fields are required, so this fails where `raw` finds nothing.
Result<std::string> ArgValue::text() const { return required_raw(); }

// Never an error: absent stays absent.
std::optional<std::string> ArgValue::optional_text() const { return raw(); }

// Lists ignore defaults and return exactly what was given.
std::vector<std::string> ArgValue::list() const { return m_option.results(); }

// Reads a switch from its given count or its default text.
Result<bool> ArgValue::flag() const
{
    // A given switch reads true whatever its default text is.
    if (m_option.count() > 0) {
        return true;
    }
    // Otherwise the default text decides.
    auto value = required_raw();
    // A flag with no default text.
    if (!value) {
        return fail(value.error());
    }
    // Only the exact texts "true" and "false" are accepted.
    if (*value == "true") {
        // Default text "true".
        return true;
    }
    // The other accepted text.
    if (*value == "false") {
        // Default text "false".
        return false;
    }
    // For example, "yes" is refused.
    return fail(fmt::format("invalid value for {}: '{}' is not true or false", m_spec.id, *value));
}

// Reads an unsigned value within the range of the argument's type, whether given or taken from the
// default.
Result<std::uint64_t> ArgValue::unsigned_number() const
{
    // The given or default text.
    auto text = required_raw();
    // Missing text.
    if (!text) {
        return fail(text.error());
    }
    // `U64` keeps the full range.
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Only `TaskCount` raises the floor.
    std::uint64_t min = 0;
    // For `U8`, "300" fails here.
    if (m_spec.type == ValueType::U8) {
        // Capped at 255.
        max = std::numeric_limits<std::uint8_t>::max();
    } else if (m_spec.type == ValueType::Usize) {
        // The cap for `Usize`.
        max = std::numeric_limits<std::size_t>::max();
    } else if (m_spec.type == ValueType::TaskCount) {
        // Zero tasks is refused.
        min = 1;
        // The upper task bound.
        max = MAX_TASKS;
    }
    // The same bounds `check_integer_text` applies during parsing.
    auto value = read_unsigned(*text, min, max);
    // Out of range or not a number.
    if (!value) {
        // The reader's message, prefixed with the argument's id.
        return fail(fmt::format("invalid value for {}: {}", m_spec.id, value.error().message));
    }
    // Still 64 bits; `store_read` narrows it to the field type.
    return *value;
}

// Reads a signed value, given or default.
Result<std::int64_t> ArgValue::i64() const
{
    // The given or default text.
    auto text = required_raw();
    // Missing text.
    if (!text) {
        return fail(text.error());
    }
    // The full signed 64-bit range.
    auto value = read_signed(*text);
    // Not a signed number.
    if (!value) {
        // Prefixed with the argument's id.
        return fail(fmt::format("invalid value for {}: {}", m_spec.id, value.error().message));
    }
    // The parsed value.
    return *value;
}

// An optional signed value that may be absent.
Result<std::optional<std::int64_t>> ArgValue::optional_i64() const
{
    // Optional arguments have no default, so absent means not given.
    auto text = raw();
    // Nothing given.
    if (!text) {
        // Absence is no error: an empty optional.
        return std::optional<std::int64_t>();
    }
    // Present text must still parse.
    auto value = read_signed(*text);
    // Present but invalid.
    if (!value) {
        // Prefixed with the argument's id.
        return fail(fmt::format("invalid value for {}: {}", m_spec.id, value.error().message));
    }
    // Wrapped so that a given value is told apart from an absent one.
    return std::optional<std::int64_t>(*value);
}

} // namespace vorna::cli
