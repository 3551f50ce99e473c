#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "store/connection.h"

namespace vorna::store {

/// Attaches a text to the item stored under `item_url`: the file's text when `file_path` is
/// given, else `content` (else empty); the name defaults to the kind. Errors: "Query
/// returned no rows" for an unknown URL, "reading file {}" around a file that cannot be read
/// or is not UTF-8, "artifact content is empty; provide --file or --content" for blank
/// content, or the store's error. An identical artifact is stored once.
Status add_artifact(StoreConnection& connection, std::string_view item_url, std::string_view kind,
                    std::string_view name, const std::optional<std::string>& file_path,
                    const std::optional<std::string>& content);

/// Prints "Artifacts for {url}" and one " - {kind}: {name} ({n} bytes)" line per artifact
/// of the item, sorted by kind and name. Gives the store's error.
Status list_item_artifacts(StoreConnection& connection, std::string_view item_url);

/// One line of the artifacts export: a compact JSON object with the members content,
/// item_url, kind, name, published_at, source and title, in that order, all strings.
std::string artifact_export_line(std::string_view content, std::string_view item_url, std::string_view kind,
                                 std::string_view name, std::string_view published_at, std::string_view source,
                                 std::string_view title);

/// Writes the artifacts of `kind` (items of the last `days` days when `days` is 1 or more,
/// junk only when `include_junk`), newest item first, at most `limit`, one JSON object per
/// line, to `output_path` (created or truncated; its folder is not created). Gives the file
/// system's or the store's error.
Status export_artifacts(StoreConnection& connection, std::string_view kind, const std::string& output_path,
                        std::int64_t days, bool include_junk, std::int64_t limit);

} // namespace vorna::store
