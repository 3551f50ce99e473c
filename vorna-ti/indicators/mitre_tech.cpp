/*
 * Tags items with techniques from a YAML map whose rules each hold a technique id, a name and
 * trigger phrases. tag_item_techniques resolves and loads the map, then reads the item's content.
 * match_techniques cuts that content into sentences, keeps a window of them and lower-cases it. A
 * rule hits when any of its phrases occurs there, lower-cased and with hyphens and underscores
 * turned into spaces. The hits are inserted in one transaction that skips pairs already stored,
 * and the count of new rows is returned.
 */
#include "indicators/mitre_tech.h"

#include <algorithm>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "platform/file_io.h"
#include "platform/program_path.h"
#include "platform/unicode_text.h"
#include "web/yaml_reader.h"

namespace vorna::indicators {

namespace {

constexpr std::string_view READ_CONTEXT = "failed to read attack map yaml at '{}'";
constexpr std::string_view PARSE_CONTEXT = "failed to parse attack_map.yaml";
constexpr std::string_view UPSERT_CONTEXT = "failed to upsert item_techniques";
constexpr std::string_view CONTENT_SQL = "SELECT content FROM items WHERE id = ?1";
// The conflict clause makes re-tagging an item leave its existing rows, and exec then gives 0 for
// them.
constexpr std::string_view INSERT_TECHNIQUE_SQL =
    "INSERT INTO item_techniques (item_id, technique_id, technique_name)\n"
    "             VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT(item_id, technique_id) DO NOTHING;";

constexpr std::string_view NO_DOCUMENT = "the file holds no YAML document";

Result<TechRule> read_rule(const yaml::NodePtr& node)
{
    auto fields = yaml::read_record(node, "struct TechRule", {"technique_id", "technique_name", "phrases"});
    if (!fields) {
        return fail(fields.error());
    }
    TechRule rule;
    // Both text fields are read the same way, through a pointer to the member each fills; the
    // first missing or non-text field fails the rule.
    for (const auto& [key, target] : {std::pair{"technique_id", &rule.technique_id},
                                      std::pair{"technique_name", &rule.technique_name}}) {
        auto value = yaml::required_field(*fields, key);
        if (!value) {
            return fail(value.error());
        }
        auto text = yaml::read_text(*value);
        if (!text) {
            return fail(text.error());
        }
        *target = std::move(*text);
    }
    auto phrases_node = yaml::required_field(*fields, "phrases");
    if (!phrases_node) {
        return fail(phrases_node.error());
    }
    auto phrases = yaml::read_sequence(*phrases_node);
    if (!phrases) {
        return fail(phrases.error());
    }
    // A single non-text phrase fails the rule, and through parse_attack_map the whole map.
    for (const auto& phrase : *phrases) {
        auto text = yaml::read_text(phrase);
        if (!text) {
            return fail(text.error());
        }
        rule.phrases.push_back(std::move(*text));
    }
    return rule;
}

/// Removes "[[ ... ]]" blocks: the first "[[" up to the first "]]" behind it, again and again
/// from the start. Nothing before a removed block can pair with what follows it (the character
/// before the first "[[" is never "["), so the search resumes where the block was.
std::string remove_bracket_blocks(std::string text)
{
    std::size_t from = 0;
    while (true) {
        const std::size_t open = text.find("[[", from);
        if (open == std::string::npos) {
            break;
        }
        // The search for "]]" starts after the "[[", so "a[[x]]b" gives "ab"; an unclosed "[["
        // ends the removal and leaves the rest as it is.
        const std::size_t close = text.find("]]", open + 2);
        if (close == std::string::npos) {
            break;
        }
        text.erase(open, close + 2 - open);
        // For example, "a[[b]]c[[d]]e" becomes "ac[[d]]e" and then "ace".
        from = open;
    }
    return text;
}

std::string needle_of(std::string_view phrase)
{
    // For example, "Spear-Phishing_Link" becomes "spear phishing link".
    std::string needle = text::to_lower(phrase);
    for (char& c : needle) {
        if (c == '-' || c == '_') {
            c = ' ';
        }
    }
    return needle;
}

} // namespace

Result<std::vector<TechRule>> parse_attack_map(std::string_view text, std::string_view source)
{
    auto root = yaml::parse_document(text, source);
    if (!root) {
        return fail(root.error());
    }
    // Parsing can succeed with no document, as for an empty file, so a null root is turned into an
    // error here.
    if (!*root) {
        return fail(std::string(NO_DOCUMENT));
    }
    // Repeated keys anywhere in the document are rejected before any rule is read.
    if (auto unique = yaml::reject_repeated_keys(*root); !unique) {
        return fail(unique.error());
    }
    // The root must be a sequence, with one rule per entry.
    auto entries = yaml::read_sequence(*root);
    if (!entries) {
        return fail(entries.error());
    }
    std::vector<TechRule> rules;
    for (const auto& entry : *entries) {
        auto rule = read_rule(entry);
        if (!rule) {
            return fail(rule.error());
        }
        rules.push_back(std::move(*rule));
    }
    return rules;
}

Result<std::vector<TechRule>> load_attack_map(const std::string& path)
{
    // The context names the file; the cause is the reason alone.
    auto text = read_whole_text_file(path);
    if (!text) {
        // Only the read error's message becomes the cause, and the context names the path.
        return fail(Error(text.error().message).with_context(fmt::format(READ_CONTEXT, path)));
    }
    auto rules = parse_attack_map(*text, path);
    if (!rules) {
        return fail(rules.error().with_context(std::string(PARSE_CONTEXT)));
    }
    return rules;
}

std::string resolve_attack_map_path(const std::string& name, const std::optional<std::filesystem::path>& program_dir)
{
    std::error_code error;
    // A path that exists as given wins, then a config file of that name beside the program;
    // otherwise the name is returned unchanged and the load reports it. With the error_code form,
    // exists does not throw, and a failure counts as absent.
    if (std::filesystem::exists(name, error)) {
        return name;
    }
    if (program_dir) {
        if (auto beside = find_config_file_in(*program_dir, name)) {
            return beside->string();
        }
    }
    return name;
}

std::vector<std::string> split_technique_sentences(std::string_view content)
{
    std::string normalised = remove_bracket_blocks(text::join_words(content));
    normalised = std::string(text::trim(text::join_words(normalised)));

    std::vector<std::string> sentences;
    std::string current;
    const auto finish = [&]() {
        const std::string_view trimmed = text::trim(current);
        if (!trimmed.empty()) {
            sentences.emplace_back(trimmed);
        }
        current.clear();
    };
    // Each ".", "!" or "?" ends a sentence and stays in it; "v1.2 ok." gives "v1." and "2 ok.".
    for (const char c : normalised) {
        current += c;
        if (c == '.' || c == '!' || c == '?') {
            finish();
        }
    }
    // Text after the last mark becomes the last sentence; pieces that are only white space are
    // dropped.
    finish();
    return sentences;
}

std::vector<TechniqueHit> match_techniques(const std::vector<TechRule>& rules, std::string_view content,
                                           SentenceWindow window)
{
    const auto sentences = split_technique_sentences(content);
    const std::size_t count = sentences.size();
    if (count == 0) {
        return {};
    }
    // The window drops skip_head sentences at the start and skip_tail at the end; if that leaves
    // none, all are used. With 5 sentences, head 1 and tail 1 keep sentences 1 to 3, while head 3
    // and tail 2 give end 3, and since 3 < 3 is false, all 5 are kept.
    const std::size_t end = window.skip_tail >= count ? 0 : count - window.skip_tail;
    std::size_t first = 0;
    std::size_t last = count;
    if (window.skip_head < end) {
        first = window.skip_head;
        last = end;
    }
    std::string joined;
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) {
            joined += ' ';
        }
        joined += sentences[i];
    }
    // The sentences are joined with single spaces, so a phrase can match across a sentence
    // boundary.
    const std::string haystack = text::to_lower(joined);

    std::vector<TechniqueHit> hits;
    for (const auto& rule : rules) {
        // The first phrase found decides the rule, and break skips its other phrases; a technique
        // id hit by several rules is recorded once, with the name from the first rule.
        for (const auto& phrase : rule.phrases) {
            if (haystack.find(needle_of(phrase)) == std::string::npos) {
                continue;
            }
            const bool known = std::any_of(hits.begin(), hits.end(), [&](const TechniqueHit& hit) {
                return hit.technique_id == rule.technique_id;
            });
            if (!known) {
                hits.push_back({rule.technique_id, rule.technique_name});
            }
            break;
        }
    }
    return hits;
}

Result<std::size_t> tag_item_techniques(store::StoreConnection& connection, std::int64_t item_id,
                                        SentenceWindow window, const std::string& map_name)
{
    // The map is resolved and loaded again on every call.
    auto rules = load_attack_map(resolve_attack_map_path(map_name, program_folder()));
    if (!rules) {
        return fail(rules.error());
    }

    auto content = store::guarded([&]() -> Result<std::optional<std::string>> {
        SQLite::Statement query(connection.db(), std::string(CONTENT_SQL));
        query.bind(1, item_id);
        // No row and a NULL content both give nothing, and the call then returns 0 without
        // writing.
        if (!query.executeStep() || query.getColumn(0).isNull()) {
            return std::optional<std::string>();
        }
        return std::optional<std::string>(query.getColumn(0).getString());
    });
    if (!content) {
        return fail(content.error());
    }
    if (!*content) {
        return 0;
    }

    const auto hits = match_techniques(*rules, **content, window);
    if (hits.empty()) {
        return 0;
    }

    auto written = store::guarded([&]() -> Result<std::size_t> {
        auto transaction = store::Transaction::begin_in_turn(connection);
        if (!transaction) {
            return fail(transaction.error());
        }
        std::size_t inserted = 0;
        {
            SQLite::Statement insert(connection.db(), std::string(INSERT_TECHNIQUE_SQL));
            for (const auto& hit : hits) {
                insert.reset();
                insert.bind(1, item_id);
                insert.bind(2, hit.technique_id);
                insert.bind(3, hit.technique_name);
                // exec counts a row only when it was inserted; a skipped conflict gives 0.
                if (insert.exec() > 0) {
                    ++inserted;
                }
            }
        }
        if (auto committed = transaction->commit(); !committed) {
            return fail(committed.error());
        }
        return inserted;
    });
    if (!written) {
        // Only write failures get this context; load and read errors are returned as they are.
        return fail(written.error().with_context(std::string(UPSERT_CONTEXT)));
    }
    return written;
}

} // namespace vorna::indicators
