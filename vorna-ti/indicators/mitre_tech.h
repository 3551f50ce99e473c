#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/connection.h"

/// ATT&CK technique tagging by phrase rules read from attack_map.yaml.
namespace vorna::indicators {

/// The name of the phrase-rule file, looked up by the start-up and by technique tagging.
inline constexpr std::string_view ATTACK_MAP_FILE_NAME = "attack_map.yaml";

/// One entry of attack_map.yaml: a technique and the phrases that betray it, in file order.
struct TechRule {
    std::string technique_id;
    std::string technique_name;
    std::vector<std::string> phrases;
};

/// How many sentences to drop at the start and at the end of an article before matching.
struct SentenceWindow {
    std::size_t skip_head = 0;
    std::size_t skip_tail = 0;
};

/// One technique found in an article.
struct TechniqueHit {
    std::string technique_id;
    std::string technique_name;

    bool operator==(const TechniqueHit&) const = default;
};

/// Parses the text of attack_map.yaml: one document whose top level is a sequence of mappings
/// with the keys technique_id, technique_name and phrases (other keys ignored). Errors carry
/// the reader's message (missing key, repeated key, wrong shape, syntax); `source` names the
/// file in the reader's messages that need it.
Result<std::vector<TechRule>> parse_attack_map(std::string_view text, std::string_view source = {});

/// Reads and parses attack_map.yaml at `path` (used unchanged). Errors: "failed to read attack
/// map yaml at '{path}'" with the system's message as cause, or "failed to parse
/// attack_map.yaml" with the reader's message as cause.
Result<std::vector<TechRule>> load_attack_map(const std::string& path);

/// The map path technique tagging uses: `name` itself when it exists, else
/// `program_dir`/config/`name` when that exists, else `name` unchanged.
std::string resolve_attack_map_path(const std::string& name, const std::optional<std::filesystem::path>& program_dir);

/// Normalises article text (white space collapsed, "[[ ... ]]" blocks removed) and splits it
/// into sentences ending at ".", "!" or "?".
std::vector<std::string> split_technique_sentences(std::string_view content);

/// The techniques whose phrases occur in the windowed sentences, in rule order, at most one
/// per technique id (the first rule's name wins).
std::vector<TechniqueHit> match_techniques(const std::vector<TechRule>& rules, std::string_view content,
                                           SentenceWindow window);

/// Loads the map (resolved as above) and links the item to the techniques its content
/// matches; gives the number of links newly made (0 for an unknown item or NULL content).
/// Write failures come back as "failed to upsert item_techniques" with the store's error.
Result<std::size_t> tag_item_techniques(store::StoreConnection& connection, std::int64_t item_id,
                                        SentenceWindow window, const std::string& map_name);

} // namespace vorna::indicators
