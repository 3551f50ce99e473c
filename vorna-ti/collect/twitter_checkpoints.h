#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "store/connection.h"

/// What the user-timeline task keeps between runs: the newest post id seen per label
/// (`twitter_checkpoints`) and the X API's user id per user name (`twitter_users`). Plain
/// statements on the caller's connection; nothing is written to the console.
namespace vorna::collect {

/// The stored since value of `label`; nothing when there is no row or its value is NULL.
/// A value that is not text, or a failing statement, gives the store's error.
Result<std::optional<std::string>> load_since_id(store::StoreConnection& connection, std::string_view label);

/// Inserts or replaces the since value of `label` (one row per label).
Status save_since_id(store::StoreConnection& connection, std::string_view label, std::string_view since_id);

/// The cached user id of `username` (compared as SQLite text, so case matters), or nothing.
Result<std::optional<std::string>> load_twitter_user_id(store::StoreConnection& connection, std::string_view username);

/// Inserts or replaces the cached user id of `username`; an existing row keeps its `id`.
Status save_twitter_user_id(store::StoreConnection& connection, std::string_view username, std::string_view user_id);

} // namespace vorna::collect
