#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

/// Protection of small secrets for the current user: a secret box sealed with a random
/// per-user key kept in a file of mode 0600 inside a folder of mode 0700 under the user's
/// configuration folder. A value protected by another user, or after the key file was lost,
/// does not open.
namespace vorna::key_protection {

/// The bytes that begin every protected value: a magic text and a format version.
inline constexpr std::string_view MAGIC = "VTKP";
inline constexpr unsigned char FORMAT_VERSION = 1;

/// The per-user key folder: "$XDG_CONFIG_HOME/vorna-ti" when that variable holds an absolute
/// path, else "$HOME/.config/vorna-ti" (HOME from the account database when unset).
Result<std::filesystem::path> user_key_folder();

/// Seals `plain` with the per-user key, creating the key (and its folder) on first use.
/// Gives header, nonce, MAC and ciphertext as one byte string.
Result<std::string> protect(std::string_view plain);

/// True when `bytes` begins with the protected form's magic text.
bool has_protection_header(std::string_view bytes);

/// The bytes that begin a value protected by the Windows Data Protection API: its format
/// version (1) and its provider's identifier. Such a value never opens here.
inline constexpr std::string_view FOREIGN_HEADER{
    "\x01\x00\x00\x00\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 20};

/// True when `text` spells a value that begins with FOREIGN_HEADER in any of the ways such
/// a value is written out: Base64 (with or without padding, wrapped or split into groups by
/// blanks) or hex digits in either case (also split by blanks).
bool spells_foreign_protected_value(std::string_view text);

/// Opens a value made by `protect`. Fails when the header or version is wrong, the key file
/// is missing or unreadable (it is never created here), or the value does not authenticate.
Result<std::string> unprotect(std::string_view bytes);

} // namespace vorna::key_protection
