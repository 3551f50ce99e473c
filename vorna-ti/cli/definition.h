#pragma once

// The declarative command tree of vorna-ti and the typed reading of the values given. Internal
// to the command line: only parse.cpp and the tests of this folder include it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/records.h"
#include "platform/error.h"

namespace vorna::cli {

/// The type an argument's text is read as.
enum class ValueType {
    Text,
    Flag,
    U8,         ///< 0 to 255
    Usize,      ///< an unsigned machine word
    U64,        ///< unsigned 64-bit
    I64,        ///< signed 64-bit
    TaskCount,  ///< an unsigned machine word from 1 to `MAX_TASKS`
};

/// Whether an argument must be given, has a default text, may be absent or may repeat.
enum class Presence { Required, Default, Optional, List };

/// A long option (`--id-with-hyphens`) or the next positional place.
enum class Form { Option, Positional };

/// The most tasks a feed or X/Twitter run may run at once: zero would admit no task at all,
/// and the task gate holds no more than this.
inline constexpr std::size_t MAX_TASKS = 1024;

class ArgValue;

/// One argument of a command: its id (the record field it fills), how it is read and shown,
/// and how its value is written into that field.
struct ArgSpec {
    std::string_view id;
    ValueType type = ValueType::Text;
    Presence presence = Presence::Default;
    Form form = Form::Option;
    std::string_view default_text;  ///< for `Presence::Default`
    std::string_view help;
    std::string_view env;           ///< an environment fallback, empty for none
    bool non_empty = false;         ///< the empty text is refused as a usage error
    /// Reads the argument's given value into its field of `Cli`; a value that cannot be read
    /// is a usage error.
    std::function<Status(Cli&, const ArgValue&)> fill;
};

/// One subcommand: name, about text, arguments in declaration order (the order of the
/// record's fields) and the record, with no field read yet, that the arguments fill.
struct SubcommandSpec {
    std::string_view name;
    std::string_view about;
    std::vector<ArgSpec> args;
    CliCommand record;
};

/// The program's identity.
inline constexpr std::string_view PROGRAM_NAME = "vorna-ti";
inline constexpr std::string_view PROGRAM_VERSION = "v1.0.0";
inline constexpr std::string_view PROGRAM_ABOUT = "Vorna Threat Intelligence";

/// The five leading options in declaration order.
const std::vector<ArgSpec>& leading_options();

/// The 34 subcommands in declaration order (the order of `CliCommand`).
const std::vector<SubcommandSpec>& subcommand_specs();

/// One command of a built definition: its parser node and, per argument, the parser option.
struct CommandNode {
    CLI::App* app = nullptr;
    const std::vector<ArgSpec>* specs = nullptr;
    std::vector<CLI::Option*> options;  ///< parallel to `*specs`
};

/// A complete command definition: the top-level command, its leading options, the 34
/// subcommands and the parser's own `help` subcommand.
struct Definition {
    std::unique_ptr<CLI::App> app;
    CommandNode top;
    std::vector<CommandNode> subcommands;  ///< parallel to `subcommand_specs()`
    CLI::App* help = nullptr;
};

/// Builds the whole command tree (cheap; may be called more than once per run).
Definition build_cli_command();

/// The value one argument of a parsed command was given, read as its definition says. Which
/// reading applies follows from the type of the field it fills, and the definition table
/// only compiles where field type and argument type agree. A value that cannot be read (a
/// missing required value, a number out of its range) gives the error that the parse reports
/// as a usage error.
class ArgValue {
public:
    ArgValue(const ArgSpec& spec, const CLI::Option& option) : m_spec(spec), m_option(option) {}

    [[nodiscard]] Result<std::string> text() const;
    [[nodiscard]] std::optional<std::string> optional_text() const;
    [[nodiscard]] std::vector<std::string> list() const;
    [[nodiscard]] Result<bool> flag() const;
    /// An unsigned integer within the range of the argument's type.
    [[nodiscard]] Result<std::uint64_t> unsigned_number() const;
    [[nodiscard]] Result<std::int64_t> i64() const;
    [[nodiscard]] Result<std::optional<std::int64_t>> optional_i64() const;

private:
    /// The given text, else the default text; nothing when neither exists.
    [[nodiscard]] std::optional<std::string> raw() const;
    [[nodiscard]] Result<std::string> required_raw() const;

    const ArgSpec& m_spec;
    const CLI::Option& m_option;
};

/// Checks the text of an integer argument of type `type`; the error says why it is refused.
Status check_integer_text(ValueType type, const std::string& text);

/// Checks a value given to the argument `spec` (its integer type and whether it may be empty);
/// the error says why it is refused.
Status check_value_text(const ArgSpec& spec, const std::string& text);

} // namespace vorna::cli
