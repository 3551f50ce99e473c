#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vorna::store {

/// The record of secrets.json: each key in protected form (Base64 text), and a format version.
struct SecretCfg {
    std::optional<std::string> vt_api_key;
    std::optional<std::string> urlhaus_api_key;
    std::uint32_t ver = 1;

    bool operator==(const SecretCfg&) const = default;
};

/// The `config` folder beside the running program ("./config" when the program's path is
/// not known). Every operation below takes the folder so that tests can place the file.
std::filesystem::path default_config_folder();

/// `secrets.json` inside `config_folder`.
std::filesystem::path secrets_file_path(const std::filesystem::path& config_folder = default_config_folder());

/// Reads the bytes of secrets.json strictly: one JSON object (or an array of the three
/// fields in order) with `ver` required; a repeated key, a byte-order mark, invalid UTF-8
/// and trailing text are errors; unknown keys are skipped.
Result<SecretCfg> parse_secret_cfg(std::string_view bytes);

/// The five-line text of secrets.json (no line feed after the closing brace).
std::string format_secret_cfg(const SecretCfg& cfg);

/// Creates the folder (ignoring errors) and reads the file: the empty record with `ver` 1
/// when it cannot be read, with `ver` 0 when it does not parse. Never fails.
SecretCfg load_secrets(const std::filesystem::path& config_folder = default_config_folder());

/// Writes the whole record through a temporary file renamed into place, mode 0600. The
/// folder is not created. Gives the file system's error.
Status save_secrets(const SecretCfg& cfg, const std::filesystem::path& config_folder = default_config_folder());

/// The protected form of a key for the current user, as Base64 text; "CryptProtectData
/// failed" when it cannot be made.
Result<std::string> protect_secret(std::string_view key);

/// The plain bytes of a protected value; "CryptUnprotectData failed" when it does not open.
Result<std::string> unprotect_secret(std::string_view protected_bytes);

/// VT_API_KEY when it is set and not blank (untrimmed), else the key of the secrets file;
/// nothing when neither gives one. Never fails. A file value in this user's protected form
/// is opened; a protected value that does not open (another user's, a lost key) and a value
/// protected by another system (the Windows Data Protection API) give nothing and the file
/// is left as it is; any other value is a key typed by hand: it is protected and written
/// back, and the key is given unchanged.
std::optional<std::string> read_virus_total_key(const std::filesystem::path& config_folder = default_config_folder());

/// URLHAUS_AUTH_KEY when it is set and not blank, else the file's key; nothing otherwise.
std::optional<std::string> read_urlhaus_key(const std::filesystem::path& config_folder = default_config_folder());

/// Protects `key` and writes it as the file's VirusTotal key, keeping the other field. A
/// file that is there but cannot be read as the record is first renamed to
/// "secrets.json.unreadable-{UTC time}" (never over an earlier one), which one "[secrets]"
/// line on standard error names; when it cannot be moved, nothing is written.
Status store_virus_total_key(std::string_view key,
                             const std::filesystem::path& config_folder = default_config_folder());

/// The same for the file's URLhaus key.
Status store_urlhaus_key(std::string_view key, const std::filesystem::path& config_folder = default_config_folder());

/// Copies set, non-blank VT_API_KEY and URLHAUS_AUTH_KEY (trimmed) into the secrets file.
/// A key that cannot be stored gets one "[!] " line on standard error naming the variable,
/// the file and the reason; it never ends the run.
void store_env_api_keys(const std::filesystem::path& config_folder = default_config_folder());

} // namespace vorna::store
