/*
 * Keeps two service keys in a JSON record in the config folder, sealed by the platform's key
 * protection and base64-encoded, and hands them out as plain text. A read takes a usable
 * environment variable first; otherwise it loads the file and either opens a sealed value or seals
 * a hand-typed one and writes the file back before returning it. A store loads the current record
 * so that the other key survives, seals the new key, moves an unreadable file aside under a
 * stamped name, and then rewrites the whole file. Parsing accepts an object or a three-element
 * array, rejects a byte-order mark and repeated keys, and ignores unknown object keys.
 */
#include "store/secrets.h"

#include <chrono>
#include <cstdlib>
#include <set>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/key_protection.h"
#include "platform/program_path.h"
#include "platform/terminal_text.h"
#include "platform/time.h"
#include "platform/unicode_text.h"

namespace vorna::store {

namespace {

using nlohmann::json;

constexpr std::string_view SECRETS_FILE_NAME = "secrets.json";
constexpr std::string_view VT_ENV = "VT_API_KEY";
constexpr std::string_view URLHAUS_ENV = "URLHAUS_AUTH_KEY";
// An array record holds exactly these three values, in the order vt key, urlhaus key, version.
constexpr std::size_t RECORD_FIELDS = 3;
// Owner read and write only, in POSIX mode notation; it is passed to every write of the file.
constexpr unsigned SECRETS_FILE_MODE = 0600;
// The version of the keyless record that load_secrets_file returns when the file yields no bytes;
// store_key writes it out if it puts the new key into that record.
constexpr std::uint32_t UNREADABLE_VERSION = 1;
// The same, for bytes that were read but do not parse.
constexpr std::uint32_t UNPARSABLE_VERSION = 0;
/// An unreadable file is kept as "secrets.json.unreadable-20240501T102030Z" (with "-2" and
/// so on when that name is taken).
constexpr std::string_view KEPT_NAME_INFIX = ".unreadable-";
// UTC time to the second, with no separators.
constexpr const char* KEPT_STAMP_FORMAT = "%Y%m%dT%H%M%SZ";
// The names tried are the bare stamp, then "-2" through "-100"; after that keep_unreadable_file
// fails.
constexpr int KEPT_NAME_ATTEMPTS = 100;
constexpr std::string_view KEPT_NOTICE = "[secrets] {} could not be read; it is kept beside as {}";
/// A key from the environment still serves the run when it cannot be kept in the file.
constexpr std::string_view NOT_STORED_WARNING = "[!] {} not stored in {}: {}";

// Names a JSON value's type for error texts; signed and unsigned integers both reach the default
// and read "integer".
std::string kind_of(const json& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "boolean";
    case json::value_t::string:
        return "string";
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    case json::value_t::number_float:
        return "floating point";
    default:
        return "integer";
    }
}

// A key field may be null (no key) or a string; any other type fails with the field's name, e.g.
// 42 gives "vt_api_key: invalid type: integer, expected a string".
Result<std::optional<std::string>> optional_key(const json& value, std::string_view field)
{
    if (value.is_null()) {
        return std::optional<std::string>();
    }
    if (!value.is_string()) {
        return fail(fmt::format("{}: invalid type: {}, expected a string", field, kind_of(value)));
    }
    return std::optional<std::string>(value.get<std::string>());
}

// The JSON reader stores non-negative integers as unsigned, so the first test takes 0 through
// 4294967295; -1 fails at the signed test, 4294967296 at the unsigned one, and 1.0 or "1" as a
// wrong type.
Result<std::uint32_t> version(const json& value)
{
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX) {
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return fail(fmt::format("ver: invalid value: integer {}, expected u32", value.get<std::int64_t>()));
    }
    if (value.is_number_unsigned()) {
        return fail(fmt::format("ver: invalid value: integer {}, expected u32", value.get<std::uint64_t>()));
    }
    return fail(fmt::format("ver: invalid type: {}, expected u32", kind_of(value)));
}

// Takes the two key fields and `ver` by name and skips every other key; an absent key field keeps
// SecretCfg's default, but `ver` must be present. Repeated keys never reach here, since
// parse_secret_cfg rejects them first.
Result<SecretCfg> record_from_object(const json& object)
{
    SecretCfg cfg;
    bool has_version = false;
    for (const auto& [key, value] : object.items()) {
        if (key == "vt_api_key" || key == "urlhaus_api_key") {
            auto text = optional_key(value, key);
            if (!text) {
                return fail(text.error());
            }
            (key == "vt_api_key" ? cfg.vt_api_key : cfg.urlhaus_api_key) = std::move(*text);
        } else if (key == "ver") {
            auto number = version(value);
            if (!number) {
                return fail(number.error());
            }
            cfg.ver = *number;
            has_version = true;
        }
    }
    if (!has_version) {
        return fail("missing field `ver`");
    }
    return cfg;
}

Result<SecretCfg> record_from_array(const json& array)
{
    // Too short and too long get different texts; [null, null] fails here with length 2.
    if (array.size() < RECORD_FIELDS) {
        return fail(fmt::format("invalid length {}, expected struct SecretCfg with 3 elements", array.size()));
    }
    if (array.size() > RECORD_FIELDS) {
        return fail(fmt::format("invalid length {}, expected 3 elements in sequence", array.size()));
    }
    auto vt = optional_key(array[0], "vt_api_key");
    if (!vt) {
        return fail(vt.error());
    }
    auto urlhaus = optional_key(array[1], "urlhaus_api_key");
    if (!urlhaus) {
        return fail(urlhaus.error());
    }
    auto number = version(array[2]);
    if (!number) {
        return fail(number.error());
    }
    return SecretCfg{std::move(*vt), std::move(*urlhaus), *number};
}

// A variable that is unset, not valid UTF-8 or blank counts as absent, so the caller falls back to
// the file; a usable value is returned untrimmed.
std::optional<std::string> usable_env(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !text::is_valid_utf8(value) || text::is_blank(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

using KeyField = std::optional<std::string> SecretCfg::*;

// Tells apart the three forms a stored value can take: another system's protected value, this
// program's base64 of a sealed value, or plain text typed by hand.
Result<std::string> reveal_key(std::string_view stored, SecretCfg& cfg, KeyField field,
                               const std::filesystem::path& config_folder)
{
    if (key_protection::spells_foreign_protected_value(stored)) {
        // It cannot be opened here, and sealing it as a typed key would lose the original.
        return fail("the key is protected by another system");
    }
    // Text that is not base64, or that decodes without the protection header, falls through to the
    // hand-typed case.
    const auto decoded = base64_decode(stored);
    if (decoded && key_protection::has_protection_header(*decoded)) {
        // Our own protected form that does not open here (another user's, or the key file
        // was lost) must neither be sent as a key nor overwritten.
        auto plain = unprotect_secret(*decoded);
        if (!plain) {
            return fail(plain.error());
        }
        // Invalid UTF-8 in the opened key is made valid before it is returned.
        return text::make_valid_utf8(*plain);
    }
    // Anything else was typed into the file by hand: protect it and write it back.
    auto protected_form = protect_secret(stored);
    if (!protected_form) {
        return fail(protected_form.error());
    }
    // Only this field changes; the other key and the version are written back as they were loaded.
    cfg.*field = std::move(*protected_form);
    // A failed save fails the read as well, so read_key returns no key.
    if (auto saved = save_secrets(cfg, config_folder); !saved) {
        return fail(saved.error());
    }
    // The caller gets the value as typed, not the sealed form that was just saved.
    return std::string(stored);
}

std::optional<std::string> read_key(std::string_view env_name, KeyField field,
                                    const std::filesystem::path& config_folder)
{
    // The environment wins over the file, and this path never touches the file.
    if (auto from_env = usable_env(env_name)) {
        return from_env;
    }
    // A missing or unreadable file loads as a record without keys, so this returns no key.
    SecretCfg cfg = load_secrets(config_folder);
    if (!(cfg.*field)) {
        return std::nullopt;
    }
    const std::string stored = *(cfg.*field);
    auto key = reveal_key(stored, cfg, field, config_folder);
    // Every failure to reveal the key ends as no key; its error text is dropped here.
    if (!key) {
        return std::nullopt;
    }
    return std::move(*key);
}

/// The record of the file, and whether something stood at its place that could not be read
/// as one (a missing file is no such thing).
struct LoadedSecrets {
    // The parsed record, or a keyless one whose version tells which kind of load failed.
    SecretCfg cfg;
    // True when bytes could not be read but something stands at the path, or when bytes were read
    // but do not parse.
    bool unreadable = false;
};

LoadedSecrets load_secrets_file(const std::filesystem::path& config_folder)
{
    std::error_code ignored;
    // Made first so that later writes into the folder find it; a failure is ignored and surfaces
    // in the read or write that follows.
    std::filesystem::create_directories(config_folder, ignored);
    const auto path = secrets_file_path(config_folder);
    const auto bytes = read_whole_file(path);
    if (!bytes) {
        // symlink_status looks at the link itself, so a dangling link, a folder or a file without
        // read rights counts as present and is marked unreadable, while a missing path is not.
        const auto type = std::filesystem::symlink_status(path, ignored).type();
        const bool present = type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
        return {SecretCfg{std::nullopt, std::nullopt, UNREADABLE_VERSION}, present};
    }
    auto cfg = parse_secret_cfg(*bytes);
    if (!cfg) {
        return {SecretCfg{std::nullopt, std::nullopt, UNPARSABLE_VERSION}, true};
    }
    return {std::move(*cfg), false};
}

/// Moves an unreadable secrets file aside under a name of its own, so that a new one can be
/// written without losing what it held, and says so.
Status keep_unreadable_file(const std::filesystem::path& config_folder)
{
    const auto path = secrets_file_path(config_folder);
    // Seconds only, so two files kept within the same second share the stamp, and the counter
    // below tells them apart.
    const std::string stamp = date::format(KEPT_STAMP_FORMAT, std::chrono::floor<std::chrono::seconds>(now_utc()));
    for (int attempt = 1; attempt <= KEPT_NAME_ATTEMPTS; ++attempt) {
        std::string name = fmt::format("{}{}{}", SECRETS_FILE_NAME, KEPT_NAME_INFIX, stamp);
        if (attempt > 1) {
            name += fmt::format("-{}", attempt);
        }
        // move_unless_taken reports false when the target name exists, which moves on to the next
        // suffix; a real error stops the loop at once.
        auto moved = move_unless_taken(path, config_folder / name);
        if (!moved) {
            return fail(moved.error());
        }
        if (*moved) {
            // Control characters in the path are escaped before the notice reaches the console.
            console::err_line(text::escape_controls(fmt::format(KEPT_NOTICE, path.string(), name)));
            return {};
        }
    }
    return fail(fmt::format("cannot keep {}: every name for it is taken", path.string()));
}

Status store_key(std::string_view key, KeyField field, const std::filesystem::path& config_folder)
{
    LoadedSecrets loaded = load_secrets_file(config_folder);
    // Sealing comes before the unreadable file is moved, so a failed seal leaves everything on
    // disk as it was.
    auto protected_form = protect_secret(key);
    if (!protected_form) {
        return fail(protected_form.error());
    }
    if (loaded.unreadable) {
        if (auto kept = keep_unreadable_file(config_folder); !kept) {
            return kept;
        }
    }
    // For an unreadable file this record holds no keys and only its version, so the other key is
    // not carried over.
    loaded.cfg.*field = std::move(*protected_form);
    return save_secrets(loaded.cfg, config_folder);
}

std::string json_text_or_null(const std::optional<std::string>& value)
{
    // Compact output with non-ASCII kept as is; invalid UTF-8 is replaced by U+FFFD instead of
    // throwing, and an absent key becomes JSON null.
    return value ? json(*value).dump(-1, ' ', false, json::error_handler_t::replace) : std::string("null");
}

} // namespace

std::filesystem::path default_config_folder() { return program_folder_or_current() / "config"; }

std::filesystem::path secrets_file_path(const std::filesystem::path& config_folder)
{
    return config_folder / SECRETS_FILE_NAME;
}

Result<SecretCfg> parse_secret_cfg(std::string_view bytes)
{
    // The JSON reader would skip a byte-order mark; the file format does not allow one.
    if (bytes.starts_with(text::UTF8_BYTE_ORDER_MARK)) {
        return fail("expected value at line 1 column 1 (byte-order mark)");
    }
    // One set of keys for each object still open, so the same key in two nested objects is not a
    // repeat.
    std::vector<std::set<std::string>> open_objects;
    // The first repeated key; it is the error even where the text breaks further on.
    std::optional<std::string> repeated;
    // The callback only records keys; returning true keeps every value in the parse result.
    const json::parser_callback_t check_keys = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == json::parse_event_t::object_end && !open_objects.empty()) {
            open_objects.pop_back();
        } else if (event == json::parse_event_t::key && !open_objects.empty()) {
            auto key = parsed.get<std::string>();
            if (!open_objects.back().insert(key).second && !repeated) {
                repeated = std::move(key);
            }
        }
        return true;
    };
    json value;
    try {
        value = json::parse(bytes.begin(), bytes.end(), check_keys);
    } catch (const json::exception& exception) {
        // A repeated key seen before a syntax break takes precedence: {"ver":1,"ver":2, fails as
        // duplicate field `ver`, not as a syntax error.
        if (!repeated) {
            return fail(exception.what());
        }
    }
    if (repeated) {
        return fail(fmt::format("duplicate field `{}`", *repeated));
    }
    // Any other top-level value, e.g. 5, fails as "invalid type: integer, expected struct
    // SecretCfg".
    if (value.is_object()) {
        return record_from_object(value);
    }
    if (value.is_array()) {
        return record_from_array(value);
    }
    return fail(fmt::format("invalid type: {}, expected struct SecretCfg", kind_of(value)));
}

std::string format_secret_cfg(const SecretCfg& cfg)
{
    // Fixed layout with a two-space indent and keys in record order; the doubled braces are
    // literal ones for fmt. The result parses back through parse_secret_cfg as an object.
    return fmt::format("{{\n  \"vt_api_key\": {},\n  \"urlhaus_api_key\": {},\n  \"ver\": {}\n}}",
                       json_text_or_null(cfg.vt_api_key), json_text_or_null(cfg.urlhaus_api_key), cfg.ver);
}

SecretCfg load_secrets(const std::filesystem::path& config_folder) { return load_secrets_file(config_folder).cfg; }

Status save_secrets(const SecretCfg& cfg, const std::filesystem::path& config_folder)
{
    // The whole file is rewritten on each save, with mode 0600.
    return replace_file(secrets_file_path(config_folder), format_secret_cfg(cfg), SECRETS_FILE_MODE);
}

// The sealed bytes are base64-encoded so that the JSON holds text; reveal_key decodes them and
// checks the protection header to recognise them.
Result<std::string> protect_secret(std::string_view key)
{
    auto sealed = key_protection::protect(key);
    if (!sealed) {
        // The platform's own message is kept as the cause under a fixed one.
        return fail(Error("CryptProtectData failed", {sealed.error().message}));
    }
    return base64_encode(*sealed);
}

Result<std::string> unprotect_secret(std::string_view protected_bytes)
{
    auto plain = key_protection::unprotect(protected_bytes);
    if (!plain) {
        return fail(Error("CryptUnprotectData failed", {plain.error().message}));
    }
    return std::move(*plain);
}

std::optional<std::string> read_virus_total_key(const std::filesystem::path& config_folder)
{
    return read_key(VT_ENV, &SecretCfg::vt_api_key, config_folder);
}

std::optional<std::string> read_urlhaus_key(const std::filesystem::path& config_folder)
{
    return read_key(URLHAUS_ENV, &SecretCfg::urlhaus_api_key, config_folder);
}

Status store_virus_total_key(std::string_view key, const std::filesystem::path& config_folder)
{
    return store_key(key, &SecretCfg::vt_api_key, config_folder);
}

Status store_urlhaus_key(std::string_view key, const std::filesystem::path& config_folder)
{
    return store_key(key, &SecretCfg::urlhaus_api_key, config_folder);
}

// Copies each usable key from the environment into the file, trimmed; an absent variable leaves
// its field in the file as it is.
void store_env_api_keys(const std::filesystem::path& config_folder)
{
    // The run goes on with the key from the environment; only the copy in the file is lost,
    // which the user must hear of, or the next run without the variable has no key.
    const auto store_one = [&](std::string_view variable, KeyField field) {
        const auto key = usable_env(variable);
        if (!key) {
            return;
        }
        if (auto stored = store_key(text::trim(*key), field, config_folder); !stored) {
            std::string reason = stored.error().message;
            // The causes follow the message, each after ": ", so the warning gives the whole chain
            // on one line.
            for (const auto& cause : stored.error().causes) {
                reason += ": " + cause;
            }
            console::err_line(text::escape_controls(
                fmt::format(NOT_STORED_WARNING, variable, secrets_file_path(config_folder).string(), reason)));
        }
    };
    store_one(VT_ENV, &SecretCfg::vt_api_key);
    store_one(URLHAUS_ENV, &SecretCfg::urlhaus_api_key);
}

} // namespace vorna::store
