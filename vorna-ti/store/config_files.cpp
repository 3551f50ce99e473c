/*
 * Reads feeds.yaml and sources.yaml through the YAML reader into Feeds and Sources records,
 * stopping at the first error. It also turns source metadata into a map by normalised host key.
 * Each parse goes document, then record with its allowed keys, then required field, then a
 * sequence or mapping of texts. load_source_meta tries candidate paths in order through
 * first_readable_sources, which never fails and reports bad files on standard error.
 * build_source_meta_map then rekeys the result and labels confidences.
 */
#include "store/config_files.h"

#include <fmt/format.h>

#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/program_path.h"
#include "platform/terminal_text.h"
#include "platform/unicode_text.h"
#include "web/yaml_reader.h"

namespace vorna::store {

namespace {

// Only read_feeds_file wraps its parse error in this context; read_sources_file returns the
// reader's error as it is.
constexpr std::string_view PARSE_CONTEXT = "failed to parse {}";

Result<SourceMeta> parse_source_meta(const yaml::NodePtr& node)
{
    // A key that is absent is skipped in the loop below, so its member stays nothing.
    auto fields = yaml::read_record(node, "struct SourceMeta", {"publisher", "country", "confidence"});
    if (!fields) {
        return fail(fields.error());
    }
    SourceMeta meta;
    const std::pair<std::string_view, std::optional<std::string>*> targets[] = {
        {"publisher", &meta.publisher}, {"country", &meta.country}, {"confidence", &meta.confidence}};
    for (const auto& [key, target] : targets) {
        const auto found = fields->find(key);
        if (found == fields->end()) {
            continue;
        }
        // An error in any one field ends the read of the whole entry.
        auto text = yaml::read_optional_text(found->second);
        if (!text) {
            return fail(text.error());
        }
        *target = std::move(*text);
    }
    return meta;
}

/// The first candidate that reads as `Sources`: one that cannot be opened is passed over
/// silently, one that does not read is reported; none at all gives an empty record.
Sources first_readable_sources(const std::vector<std::filesystem::path>& candidates)
{
    for (const auto& candidate : candidates) {
        auto text = read_whole_text_file(candidate);
        // A read failure other than CannotOpen, such as text that is not UTF-8, becomes a failed
        // Result with that message. It is then reported like a parse error, and the next candidate
        // is tried.
        if (!text && text.error().failure == ReadFailure::CannotOpen) {
            continue;
        }
        Result<Sources> sources =
            text ? parse_sources(*text, candidate.string()) : Result<Sources>(fail(text.error().message));
        if (sources) {
            return std::move(*sources);
        }
        // Paths and messages pass through escape_controls before reaching standard error.
        console::err_line(text::escape_controls(
            fmt::format("[sources] parse error in {}: {}", candidate.string(), sources.error().message)));
    }
    console::err_line("[sources] no sources.yaml found or all failed to parse; using empty meta");
    return Sources{};
}

} // namespace

std::string normalize_host_key(std::string_view host)
{
    std::string key = text::ascii_lower(text::trim(host));
    std::size_t start = 0;
    while (key.compare(start, WWW_PREFIX.size(), WWW_PREFIX) == 0) {
        start += WWW_PREFIX.size();
    }
    return key.substr(start);
}

std::string confidence_label(std::string_view confidence)
{
    // " HI " gives "High"; "med" and the empty text give "Medium".
    const std::string word = text::ascii_lower(text::trim(confidence));
    if (word == "hi" || word == "high") {
        return "High";
    }
    if (word == "lo" || word == "low") {
        return "Low";
    }
    return "Medium";
}

Result<Feeds> parse_feeds(std::string_view yaml_text, std::string_view source)
{
    auto root = yaml::parse_document(yaml_text, source);
    if (!root) {
        return fail(root.error());
    }
    auto fields = yaml::read_record(*root, "struct Feeds", {"feeds"});
    if (!fields) {
        return fail(fields.error());
    }
    auto found = yaml::required_field(*fields, "feeds");
    if (!found) {
        return fail(found.error());
    }
    auto items = yaml::read_sequence(*found);
    if (!items) {
        return fail(items.error());
    }
    Feeds feeds;
    feeds.feeds.reserve(items->size());
    for (const auto& item : *items) {
        auto url = yaml::read_text(item);
        if (!url) {
            return fail(url.error());
        }
        feeds.feeds.push_back(std::move(*url));
    }
    return feeds;
}

Result<Sources> parse_sources(std::string_view yaml_text, std::string_view source)
{
    auto root = yaml::parse_document(yaml_text, source);
    if (!root) {
        return fail(root.error());
    }
    auto fields = yaml::read_record(*root, "struct Sources", {"meta"});
    if (!fields) {
        return fail(fields.error());
    }
    auto found = yaml::required_field(*fields, "meta");
    if (!found) {
        return fail(found.error());
    }
    auto entries = yaml::read_mapping(*found);
    if (!entries) {
        return fail(entries.error());
    }
    Sources sources;
    for (const auto& [key, value] : *entries) {
        auto host = yaml::read_key(key);
        if (!host) {
            return fail(host.error());
        }
        auto meta = parse_source_meta(value);
        if (!meta) {
            return fail(meta.error());
        }
        // A host written twice: the later entry wins.
        sources.meta.insert_or_assign(std::move(*host), std::move(*meta));
    }
    return sources;
}

Result<Feeds> read_feeds_file(const std::filesystem::path& path)
{
    // Windows editors save "Unicode" as UTF-16 with its mark; the YAML reader alone would take
    // such a list but not judge its UTF-8 the way the other text files are judged.
    auto text = read_text_file(path, TextEncodings::Utf8OrMarkedUtf16);
    if (!text) {
        return fail(text.error());
    }
    // A read error keeps its own message; only a parse failure gets the "failed to parse {path}"
    // context.
    return with_context(parse_feeds(*text, path.string()), fmt::format(PARSE_CONTEXT, path.string()));
}

Result<Sources> read_sources_file(const std::filesystem::path& path)
{
    // Default encodings here: the marked UTF-16 accepted for feed lists is not asked for.
    auto text = read_text_file(path);
    if (!text) {
        return fail(text.error());
    }
    return parse_sources(*text, path.string());
}

Sources load_source_meta(const std::string& sources_path)
{
    return load_source_meta(sources_path, program_folder_or_current());
}

Sources load_source_meta(const std::string& sources_path, const std::filesystem::path& program_folder)
{
    std::vector<std::filesystem::path> candidates;
    // An empty path, one that does not exist, or one whose check errors is left out; the fixed
    // candidates are still tried.
    if (!sources_path.empty()) {
        std::error_code error;
        if (std::filesystem::exists(sources_path, error) && !error) {
            candidates.emplace_back(sources_path);
        }
    }
    candidates.push_back(program_folder / "config" / "sources.yaml");
    candidates.push_back(program_folder / "config" / "sources.yml");
    candidates.push_back(program_folder / "sources.yaml");
    candidates.push_back(program_folder / "sources.yml");
    return first_readable_sources(candidates);
}

Sources load_sources_file(const std::filesystem::path& path) { return first_readable_sources({path}); }

SourceMetaMap build_source_meta_map(const Sources& sources)
{
    SourceMetaMap map;
    for (const auto& [host, meta] : sources.meta) {
        SourceMeta labelled = meta;
        if (labelled.confidence) {
            labelled.confidence = confidence_label(*labelled.confidence);
        }
        map.insert_or_assign(normalize_host_key(host), std::move(labelled));
    }
    return map;
}

} // namespace vorna::store
