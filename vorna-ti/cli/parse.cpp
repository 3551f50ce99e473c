#include "cli/parse.h"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/definition.h"

namespace vorna::cli {

namespace {

const CommandNode* find_node(const Definition& definition, std::string_view name)
{
    for (const auto& node : definition.subcommands) {
        if (node.app->get_name() == name) {
            return &node;
        }
    }
    return nullptr;
}

/// The definition of `option` in `node`, or none (the parser's own help options).
const ArgSpec* spec_of(const CommandNode* node, const CLI::Option* option)
{
    if (node == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < node->options.size(); ++i) {
        if (node->options[i] == option) {
            return &(*node->specs)[i];
        }
    }
    return nullptr;
}

CLI::App* find_subcommand(const Definition& definition, std::string_view name)
{
    if (const auto* node = find_node(definition, name)) {
        return node->app;
    }
    if (definition.help->get_name() == name) {
        return definition.help;
    }
    return nullptr;
}

std::string usage_error_text(const std::string& message, const std::string& context)
{
    // Formatted against a freshly built definition, so that nothing of the failed parse shows.
    const Definition fresh = build_cli_command();
    const CLI::App* app = fresh.app.get();
    std::string name(PROGRAM_NAME);
    if (!context.empty()) {
        if (CLI::App* sub = find_subcommand(fresh, context)) {
            app = sub;
            name += " " + context;
        }
    }
    auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(fresh.app->get_formatter());
    const std::string usage = formatter ? formatter->make_usage(app, name) : std::string();
    return fmt::format("error: {}\n\n{}\nFor more information, try '{} --help'.\n", message, usage, name);
}

/// A usage error whose message is `text`, which ends in a line feed, less that line feed.
Error usage_text_error(std::string text)
{
    if (text.ends_with('\n')) {
        text.pop_back();
    }
    return usage_error(std::move(text));
}

/// A usage error in the words of `context` (the subcommand, empty for the top level); its
/// message is the whole text for standard error.
Error refusal(const std::string& message, const std::string& context)
{
    return usage_text_error(usage_error_text(message, context));
}

bool takes_no_value(const CLI::Option& option) { return option.get_expected_max() == 0; }

/// Checks what the parser itself is lax about and hands it the words to parse. The parser
/// takes the next word as an option's value even when it begins with "-", takes "-5" as a
/// positional, takes "--flag=value", and takes the next word as the value of "--option=";
/// here a separate value word that begins with "-" and a value given to a flag are refused,
/// and "--option=" becomes the option with an empty value.
Result<std::vector<std::string>> prepare_words(const Definition& definition, const std::vector<std::string>& args)
{
    std::vector<std::string> words;
    const CLI::App* current = definition.app.get();
    const CommandNode* current_node = &definition.top;
    std::string context;
    bool positional_only = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (positional_only) {
            words.push_back(word);
            continue;
        }
        if (word == "--") {
            positional_only = true;
            words.push_back(word);
            continue;
        }
        if (word.size() > 2 && word.starts_with("--")) {
            const auto equals = word.find('=');
            const std::string name = word.substr(0, equals);
            const CLI::Option* option = current->get_option_no_throw(name);
            if (option == nullptr) {
                words.push_back(word);  // the parser reports the unknown option
                continue;
            }
            if (takes_no_value(*option)) {
                if (equals != std::string::npos) {
                    return fail(refusal(
                        fmt::format("unexpected value '{}' for '{}': it takes no value", word.substr(equals + 1), name),
                        context));
                }
                words.push_back(word);
                continue;
            }
            if (equals != std::string::npos) {
                if (equals + 1 == word.size()) {
                    words.push_back(name);
                    words.emplace_back();
                } else {
                    words.push_back(word);
                }
                continue;
            }
            words.push_back(word);
            if (i + 1 < args.size()) {
                const std::string& value = args[i + 1];
                if (value.size() > 1 && value.front() == '-') {
                    // Suggest the joined form only where the option would take that value.
                    const ArgSpec* spec = spec_of(current_node, option);
                    const Status accepted = spec == nullptr ? Status() : check_value_text(*spec, value);
                    if (!accepted) {
                        return fail(refusal(fmt::format("a value is required for '{}' but none was supplied, and {}",
                                                        name, accepted.error().message),
                                            context));
                    }
                    return fail(refusal(fmt::format("a value is required for '{}' but none was supplied; to give "
                                                    "'{}' as its value, write '{}={}'",
                                                    name, value, name, value),
                                        context));
                }
                words.push_back(value);
                ++i;
            }
            continue;
        }
        if (word.size() > 1 && word.front() == '-' && std::isdigit(static_cast<unsigned char>(word[1])) != 0) {
            return fail(refusal(fmt::format("unexpected argument '{}'; a value that begins with '-' is joined to "
                                            "its option with '='",
                                            word),
                                context));
        }
        if (current == definition.app.get() && !word.starts_with("-")) {
            // The top level takes no positional value: a word there names a subcommand.
            CLI::App* sub = find_subcommand(definition, word);
            if (sub == nullptr) {
                return fail(refusal(fmt::format("unrecognized subcommand '{}'", word), {}));
            }
            current = sub;
            current_node = find_node(definition, word);
            context = word;
        }
        words.push_back(word);
    }
    return words;
}

/// The subcommand the parser was in when it failed, for the usage line.
std::string parsed_context(const Definition& definition)
{
    for (const auto* sub : definition.app->get_subcommands()) {
        return sub->get_name();
    }
    return {};
}

/// The words that no argument took, in command-line order (the parser's own message lists
/// them last-first).
std::string unexpected_words_message(const CLI::App& app)
{
    const std::vector<std::string> words = app.remaining(true);
    return fmt::format("{}: {}",
                       words.size() == 1 ? "The following argument was not expected"
                                         : "The following arguments were not expected",
                       fmt::join(words, " "));
}

Result<ParseOutcome> help_outcome(const Definition& parsed)
{
    const auto& names = parsed.help->get_option("SUBCOMMAND")->results();
    const Definition fresh = build_cli_command();
    ParseOutcome outcome;
    if (names.empty()) {
        outcome.out_text = fresh.app->help();
        return outcome;
    }
    CLI::App* sub = find_subcommand(fresh, names.front());
    if (sub == nullptr) {
        return fail(refusal(fmt::format("unrecognized subcommand '{}'", names.front()), "help"));
    }
    outcome.out_text = sub->help(std::string(PROGRAM_NAME));
    return outcome;
}

/// Reads the values of the arguments `first` up to `last` (exclusive) of `node` into their
/// fields of `cli`, in order; the first value that cannot be read stops it.
Status fill_arguments(Cli& cli, const CommandNode& node, std::size_t first, std::size_t last)
{
    for (std::size_t i = first; i < last; ++i) {
        const ArgSpec& spec = (*node.specs)[i];
        if (auto filled = spec.fill(cli, ArgValue(spec, *node.options[i])); !filled) {
            return filled;
        }
    }
    return {};
}

/// The reading step: the leading `db`, the subcommand, then the other leading values, each
/// record in the declaration order of its fields. The first value that cannot be read stops it.
Result<Cli> read_cli(const Definition& definition)
{
    Cli cli;
    const CommandNode& top = definition.top;
    if (auto filled = fill_arguments(cli, top, 0, 1); !filled) {
        return fail(filled.error());
    }
    const auto& subcommands = definition.subcommands;
    const auto parsed = std::find_if(subcommands.begin(), subcommands.end(),
                                     [](const CommandNode& node) { return node.app->parsed(); });
    if (parsed == subcommands.end()) {
        return fail("a subcommand is required but one was not provided");
    }
    cli.command = subcommand_specs()[static_cast<std::size_t>(parsed - subcommands.begin())].record;
    if (auto filled = fill_arguments(cli, *parsed, 0, parsed->options.size()); !filled) {
        return fail(filled.error());
    }
    if (auto filled = fill_arguments(cli, top, 1, top.options.size()); !filled) {
        return fail(filled.error());
    }
    return cli;
}

} // namespace

Result<ParseOutcome> parse_arguments(const std::vector<std::string>& args)
{
    if (args.size() <= 1) {
        return fail(usage_text_error(build_cli_command().app->help()));
    }
    Definition definition = build_cli_command();
    const auto words = prepare_words(definition, args);
    if (!words) {
        return fail(words.error());
    }
    // The parser takes the words last-first.
    std::vector<std::string> reversed(words->rbegin(), words->rend());
    try {
        definition.app->parse(reversed);
    } catch (const CLI::ExtrasError&) {
        return fail(refusal(unexpected_words_message(*definition.app), parsed_context(definition)));
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = definition.app->exit(error, out, err);
        if (code == 0) {
            ParseOutcome outcome;
            outcome.out_text = out.str();
            return outcome;
        }
        return fail(refusal(error.what(), parsed_context(definition)));
    }
    if (definition.help->parsed()) {
        return help_outcome(definition);
    }
    auto cli = read_cli(definition);
    if (!cli) {
        return fail(refusal(cli.error().message, {}));
    }
    ParseOutcome outcome;
    outcome.cli = std::move(*cli);
    return outcome;
}

} // namespace vorna::cli
