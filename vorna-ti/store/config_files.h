#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace vorna::store {

/// The metadata of one source, as written in sources.yaml.
struct SourceMeta {
    std::optional<std::string> publisher;
    std::optional<std::string> country;
    std::optional<std::string> confidence;

    bool operator==(const SourceMeta&) const = default;
};

/// Source metadata by host. Built by `build_source_meta_map` its keys are normalised host
/// keys and its confidences labels; read straight from a file it holds the keys and texts
/// as written.
using SourceMetaMap = std::map<std::string, SourceMeta, std::less<>>;

/// The record of feeds.yaml: the feed URLs in file order.
struct Feeds {
    std::vector<std::string> feeds;
};

/// The record of sources.yaml: metadata by source host as written.
struct Sources {
    SourceMetaMap meta;
};

/// The prefix that host keys leave out.
inline constexpr std::string_view WWW_PREFIX = "www.";

/// The host key of a sources.yaml entry: trimmed of Unicode white space, ASCII letters
/// lower-cased, and every leading "www." removed.
std::string normalize_host_key(std::string_view host);

/// "High" for "hi" or "high", "Low" for "lo" or "low" (trimmed, ASCII case ignored),
/// "Medium" for anything else, the empty text included.
std::string confidence_label(std::string_view confidence);

/// Reads the text of feeds.yaml; the YAML reader's error (key names, expectation texts and
/// the position) when it is not a `Feeds` record. `source` names the file in the reader's
/// messages that need it.
Result<Feeds> parse_feeds(std::string_view yaml_text, std::string_view source = {});

/// Reads the text of sources.yaml; the YAML reader's error when it is not a `Sources` record.
Result<Sources> parse_sources(std::string_view yaml_text, std::string_view source = {});

/// Reads a feed list file: UTF-8, past a leading byte-order mark, or UTF-16 that begins with
/// its mark. An error when it cannot be opened or read or is not such text ("cannot read
/// {path}: {reason}") or does not parse ("failed to parse {path}" with the YAML reader's
/// message).
Result<Feeds> read_feeds_file(const std::filesystem::path& path);

/// Reads a sources file; an error when it cannot be opened or read or does not parse.
Result<Sources> read_sources_file(const std::filesystem::path& path);

/// The first of the candidate sources files that reads: `sources_path` (when not empty and
/// existing), then sources.yaml and sources.yml in the config folder of the program folder,
/// then the same two in the program folder. Unreadable candidates are reported on standard
/// error; when none reads, an empty record. Never fails.
Sources load_source_meta(const std::string& sources_path);

/// `load_source_meta` with a given program folder.
Sources load_source_meta(const std::string& sources_path, const std::filesystem::path& program_folder);

/// The one sources file at `path`, read as `load_source_meta` reads a candidate and with its
/// lines on standard error: a file that does not read is reported, and when it cannot be
/// had, an empty record. Never fails.
Sources load_sources_file(const std::filesystem::path& path);

/// The start-up map: each entry under its normalised host key (a later entry replaces an
/// earlier one with the same key), publisher and country unchanged, confidence labelled.
SourceMetaMap build_source_meta_map(const Sources& sources);

} // namespace vorna::store
