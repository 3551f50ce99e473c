/*
 * Imports detection-rule files from a folder tree into the artifacts table under one placeholder
 * item, and mines stored rule artifacts for indicators into the iocs table. Each public import
 * builds an ImportKind (suffix filter, naming function, insert statement, optional bound kind) and
 * hands it to import_rules. import_rules walks the folder with walk_regular_files, makes sure the
 * placeholder item exists via ensure_rules_item, then inserts each matching readable file,
 * counting only rows the store actually adds. Mining first reads every rule artifact, then scans
 * each text with scan_rule_text_for_iocs and inserts what it finds. Store work runs inside
 * store::guarded, whose result carries any store failure back to the caller.
 */
#include "indicators/rules.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "ioc_scan/indicator_pattern.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/regex.h"
#include "platform/terminal_text.h"
#include "platform/unicode_text.h"
#include "web/yaml_reader.h"

namespace vorna::indicators {

namespace fs = std::filesystem;

namespace {

// The placeholder item that every imported rule is attached to. INSERT OR IGNORE lets this run on
// every import, and RULES_ITEM_ID_SQL then finds the row again by its item_url.
constexpr std::string_view ENSURE_ITEM_SQL =
    "INSERT OR IGNORE INTO items (source, source_url, item_url, title, first_seen_at) "
    "VALUES ('local-rule-import', 'file:///', 'local://rules', 'Local Rule Imports', datetime('now'))";
constexpr std::string_view RULES_ITEM_ID_SQL = "SELECT id FROM items WHERE item_url='local://rules' LIMIT 1";
// Binds ?1 item, ?2 name, ?3 content. When the store's constraints refuse a row, INSERT OR IGNORE
// reports zero changes instead of an error, so import_rules does not count that file.
constexpr std::string_view INSERT_SIGMA_SQL =
    "INSERT OR IGNORE INTO artifacts (item_id, kind, name, content) VALUES (?1, 'sigma', ?2, ?3)";
constexpr std::string_view INSERT_YARA_SQL =
    "INSERT OR IGNORE INTO artifacts (item_id, kind, name, content) VALUES (?1, 'yara', ?2, ?3)";
// Takes the kind as ?2, which moves name and content to ?3 and ?4; import_rules binds in this
// order whenever bound_kind is set.
constexpr std::string_view INSERT_OTHER_SQL =
    "INSERT OR IGNORE INTO artifacts (item_id, kind, name, content) VALUES (?1, ?2, ?3, ?4)";
// extract_iocs_from_rules reads only item_id from column 1 and content from column 4.
constexpr std::string_view MINED_ARTIFACTS_SQL =
    "SELECT id, item_id, kind, name, content FROM artifacts "
    "WHERE kind IN ('sigma','yara','snort','suricata','kql','splunk','other')";
// Each mined indicator is stored against the item of the artifact it came from.
constexpr std::string_view INSERT_MINED_SQL =
    "INSERT OR IGNORE INTO iocs (item_id, type, value, first_seen_at) VALUES (?1, ?2, ?3, datetime('now'))";

constexpr std::string_view SIGMA_DONE = "[+] Ingested {} SIGMA rules from {}";
constexpr std::string_view YARA_DONE = "[+] Ingested {} YARA rules from {}";
constexpr std::string_view OTHER_DONE = "[+] Ingested {} {} rules from {}";
constexpr std::string_view MINED_DONE = "[+] Extracted {} IOCs from rules";
// Written through console::err_line, with control characters escaped, when a rule file cannot be
// read; the import then moves on to the next file.
constexpr std::string_view SKIPPED_FILE = "[!] Skipped rule file {}: {}";
constexpr std::string_view FOLDER_CONTEXT = "failed to read rule folder '{}'";
// The name used for a file whose own name is empty or not valid UTF-8. It only applies to imports
// with no suffix filter, because the suffix test rejects such names before naming is reached.
constexpr std::string_view FALLBACK_RULE_NAME = "rule.txt";

// (?m) makes ^ match at the start of each line, so a rule declared on any line counts. Group 1 is
// the name; for example, "rule Foo_1 {" gives Foo_1.
constexpr std::string_view YARA_RULE_NAME_PATTERN = R"((?m)^\s*rule\s+([A-Za-z0-9_]+)\s*\{)";
// Domain matches longer than this many characters are dropped while mining.
constexpr std::size_t MAX_DOMAIN_LENGTH = 253;

/// The mining patterns with their kinds, in scanning order, as indicator patterns. The ip
/// octets are bounded to 0..255. A URL ends before a letter or punctuation mark of a script
/// written without blanks, which goes on the text around it, unless its host begins with
/// such a letter: then it runs to the next blank or quote as it always has.
struct RulePattern {
    IocType type;
    std::string_view pattern;
};
// The domain pattern also matches the host inside URLs and e-mail addresses, so one URL can yield
// both a Url and a Domain. Because the hash patterns need a word boundary on both sides, a
// 64-digit hex string is not also taken as an MD5 or SHA-1.
constexpr RulePattern RULE_IOC_PATTERNS[] = {
    {IocType::Domain, R"((?i)\b([a-z0-9][a-z0-9\-]{0,62}\.)+[a-z]{2,}\b)"},
    {IocType::Ip, R"(\b(?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\b)"},
    {IocType::Url, R"((?i)\bhttps?://(?:\p{Unspaced}[^\s'"<>]*|[^\s'"<>\p{Unspaced}]+))"},
    {IocType::Md5, R"((?i)\b[a-f0-9]{32}\b)"},
    {IocType::Sha1, R"((?i)\b[a-f0-9]{40}\b)"},
    {IocType::Sha256, R"((?i)\b[a-f0-9]{64}\b)"},
    {IocType::Email, R"((?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)"},
    {IocType::Cve, R"((?i)\bCVE-\d{4}-\d{3,7}\b)"},
};

/// How one import picks, names and stores its files.
struct ImportKind {
    std::vector<std::string_view> suffixes; ///< empty: every file
    // Called with the file text and the name to fall back on; its result is bound as the
    // artifact's name.
    std::function<std::string(std::string_view text, const std::string& file_name)> name_of;
    std::string_view insert_sql;
    std::optional<std::string> bound_kind; ///< bound as ?2 when the statement takes the kind
};

/// True when a scalar reads as a string under the YAML core schema: tagged !!str, quoted or
/// written as a block, or plain text that is not null, a boolean, an integer or a float. A
/// tag of the rule's own is set aside; another standard tag is no string.
bool is_string_scalar(const yaml::Node& node)
{
    constexpr std::string_view STANDARD_TAG = "tag:yaml.org,2002:";
    if (node.kind != yaml::NodeKind::Scalar) {
        return false;
    }
    if (node.tag == "tag:yaml.org,2002:str") {
        return true;
    }
    if (node.tag.rfind(STANDARD_TAG, 0) == 0) {
        return false;
    }
    // Quoted and block scalars are text whatever they spell, for example '123' or "true".
    if (!node.plain) {
        return true;
    }
    static const Regex NON_STRING("^(?:~|null|Null|NULL|true|True|TRUE|false|False|FALSE"
                                  "|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+"
                                  "|[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?"
                                  "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$");
    // An empty plain scalar reads as null, so it is not text. Examples: yes and on stay text,
    // while 0x1F, .5 and -.inf do not.
    return !node.value.empty() && !NON_STRING.full_match(node.value);
}

bool ends_with_any(std::string_view name, const std::vector<std::string_view>& suffixes)
{
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view suffix) {
        // A plain byte comparison of the name's end, so the test is case-sensitive: rule.YML is
        // not taken.
        return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    });
}

/// Visits the regular files below `root`, depth first, each folder in the order the file
/// system lists it. Links are neither read nor descended; sub-folders that cannot be listed
/// are skipped. The root itself must be a readable folder.
Status walk_regular_files(const fs::path& root, const std::function<Status(const fs::path&)>& visit)
{
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        // is_directory reports failures through error. When the path exists but is something other
        // than a folder, no error is set, so ENOTDIR's text is used instead.
        return fail(error ? error.message() : std::strerror(ENOTDIR));
    }
    // One open iterator per folder being walked. The top of the stack is the deepest folder, so a
    // sub-folder's files are visited before the rest of its parent.
    std::vector<fs::directory_iterator> stack;
    stack.emplace_back(root, error);
    if (error) {
        return fail(error.message());
    }
    while (!stack.empty()) {
        auto& current = stack.back();
        if (current == fs::directory_iterator()) {
            stack.pop_back();
            continue;
        }
        const fs::path path = current->path();
        std::error_code status_error;
        // symlink_status looks at the entry itself, so a link to a folder or file is skipped
        // rather than followed.
        const fs::file_status status = current->symlink_status(status_error);
        std::error_code step_error;
        // The iterator is advanced before the entry is handled, so after a child is pushed the
        // parent already points past this entry. A failed step ends that folder's listing.
        current.increment(step_error);
        if (step_error) {
            current = fs::directory_iterator();
        }
        if (status_error || fs::is_symlink(status)) {
            continue;
        }
        if (fs::is_directory(status)) {
            std::error_code open_error;
            fs::directory_iterator child(path, open_error);
            // A sub-folder that cannot be opened is passed over without an error.
            if (!open_error) {
                stack.push_back(std::move(child));
            }
            continue;
        }
        if (fs::is_regular_file(status)) {
            // A visitor failure stops the whole walk and is returned as it is.
            if (auto visited = visit(path); !visited) {
                return visited;
            }
        }
    }
    return {};
}

Result<std::size_t> import_rules(store::StoreConnection& connection, const std::string& dir, const ImportKind& kind)
{
    std::vector<fs::path> files;
    // All paths are gathered before any store work, so an unreadable root returns before the
    // placeholder item is created.
    auto walked = walk_regular_files(dir, [&](const fs::path& path) -> Status {
        files.push_back(path);
        return {};
    });
    if (!walked) {
        return fail(walked.error().with_context(fmt::format(FOLDER_CONTEXT, dir)));
    }
    auto item_id = ensure_rules_item(connection);
    if (!item_id) {
        return fail(item_id.error());
    }
    std::size_t inserted = 0;
    for (const auto& path : files) {
        const std::string file_name = path.filename().string();
        // The name is used for the suffix test and for storage only when it is valid UTF-8 and not
        // empty.
        const bool name_is_text = text::is_valid_utf8(file_name) && !file_name.empty();
        if (!kind.suffixes.empty() && (!name_is_text || !ends_with_any(file_name, kind.suffixes))) {
            continue;
        }
        auto content = read_whole_text_file(path);
        if (!content) {
            console::err_line(text::escape_controls(fmt::format(SKIPPED_FILE, path.string(), content.error().message)));
            continue;
        }
        const std::string name = kind.name_of(*content, name_is_text ? file_name : std::string(FALLBACK_RULE_NAME));
        auto stored = store::guarded([&]() -> Result<int> {
            // Binding order is ?1 item, then the kind when the statement takes one, then name and
            // content. For example, a snort import binds ?1 item, ?2 'snort', ?3 name, ?4 content.
            SQLite::Statement& insert = connection.cached(std::string(kind.insert_sql));
            int index = 1;
            insert.bind(index++, *item_id);
            if (kind.bound_kind) {
                insert.bind(index++, *kind.bound_kind);
            }
            insert.bind(index++, name);
            insert.bind(index, *content);
            // exec returns the number of changed rows, which is 0 when the insert was ignored.
            return insert.exec();
        });
        if (!stored) {
            // A store failure ends the import and is returned in place of the count so far.
            return fail(stored.error());
        }
        if (*stored > 0) {
            ++inserted;
        }
    }
    return inserted;
}

} // namespace

Result<std::int64_t> ensure_rules_item(store::StoreConnection& connection)
{
    return store::guarded([&]() -> Result<std::int64_t> {
        connection.cached(std::string(ENSURE_ITEM_SQL)).exec();
        SQLite::Statement& query = connection.cached(std::string(RULES_ITEM_ID_SQL));
        // If no row is found after the insert, the store's no-rows error is returned.
        if (!query.executeStep()) {
            return fail(store::no_rows_error());
        }
        const std::int64_t id = query.getColumn(0).getInt64();
        // Resetting lets the cached statement run again on the next call.
        query.reset();
        return id;
    });
}

std::string sigma_rule_name(std::string_view text, const std::string& file_name)
{
    auto root = yaml::parse_document(text);
    // Text that does not parse, an empty document, a repeated key, or a top level that is not a
    // mapping all fall back to the file name.
    if (!root || !*root || !yaml::reject_repeated_keys(*root) || (*root)->kind != yaml::NodeKind::Mapping) {
        return file_name;
    }
    for (const auto& [key, value] : (*root)->entries) {
        // Only the first top-level title key decides. A title that is not text, such as title: 42,
        // gives the file name.
        if (key->kind == yaml::NodeKind::Scalar && key->value == "title") {
            return is_string_scalar(*value) ? value->value : file_name;
        }
    }
    return file_name;
}

std::string yara_rule_name(std::string_view text, const std::string& file_name)
{
    static const Regex rule_name(YARA_RULE_NAME_PATTERN);
    const auto groups = rule_name.captures(text);
    // captures gives the groups of the first match, whole match first; fewer than two groups means
    // no rule header was found.
    if (groups.size() < 2) {
        return file_name;
    }
    return std::string(groups[1]);
}

Result<std::size_t> import_sigma_rules(store::StoreConnection& connection, const std::string& dir)
{
    // No kind is bound here, because the statement itself fixes 'sigma'.
    const ImportKind sigma{{".yml", ".yaml"}, sigma_rule_name, INSERT_SIGMA_SQL, std::nullopt};
    auto count = import_rules(connection, dir, sigma);
    if (count) {
        console::out_line(text::escape_controls(fmt::format(SIGMA_DONE, *count, dir)));
    }
    return count;
}

Result<std::size_t> import_yara_rules(store::StoreConnection& connection, const std::string& dir)
{
    const ImportKind yara{{".yar", ".yara"}, yara_rule_name, INSERT_YARA_SQL, std::nullopt};
    auto count = import_rules(connection, dir, yara);
    if (count) {
        console::out_line(text::escape_controls(fmt::format(YARA_DONE, *count, dir)));
    }
    return count;
}

Result<std::size_t> import_rules_of_kind(store::StoreConnection& connection, const std::string& dir,
                                         const std::string& kind)
{
    // Every file is taken and named after itself; `kind` is bound exactly as given.
    const ImportKind other{{}, [](std::string_view, const std::string& file_name) { return file_name; },
                           INSERT_OTHER_SQL, kind};
    auto count = import_rules(connection, dir, other);
    if (count) {
        console::out_line(text::escape_controls(fmt::format(OTHER_DONE, *count, kind, dir)));
    }
    return count;
}

std::vector<std::pair<IocType, std::string>> scan_rule_text_for_iocs(std::string_view text)
{
    // Compiled once, on first use, in RULE_IOC_PATTERNS order.
    static const std::vector<std::pair<IocType, std::shared_ptr<const ioc_scan::IndicatorPattern>>> patterns = [] {
        std::vector<std::pair<IocType, std::shared_ptr<const ioc_scan::IndicatorPattern>>> out;
        for (const auto& rule : RULE_IOC_PATTERNS) {
            out.emplace_back(rule.type, std::make_shared<const ioc_scan::IndicatorPattern>(rule.pattern));
        }
        return out;
    }();

    struct Found {
        IocType type;
        std::string value;
        std::string key;
    };
    std::vector<Found> found;
    for (const auto& [type, pattern] : patterns) {
        for (const auto match : pattern->find_all(text)) {
            // The length is counted in characters, not bytes.
            if (type == IocType::Domain && text::char_count(match) > MAX_DOMAIN_LENGTH) {
                continue;
            }
            std::string value(match);
            if (type == IocType::Cve) {
                // A CVE id folds only to ASCII letters, so ASCII upper-casing is the whole conversion.
                value = text::ascii_upper(value);
            }
            // The key only decides ordering; the stored value keeps its own case, apart from CVEs.
            std::string key = text::to_lower(value);
            found.push_back({type, std::move(value), std::move(key)});
        }
    }
    // A stable sort, so values with equal keys keep the order in which they were found.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.type != b.type) {
            return a.type < b.type;
        }
        return a.key < b.key;
    });
    std::vector<std::pair<IocType, std::string>> out;
    for (auto& item : found) {
        // Only an exact repeat of the value just kept is dropped. evil.com found twice gives one
        // entry, while evil.com and EVIL.com both stay.
        if (!out.empty() && out.back().first == item.type && out.back().second == item.value) {
            continue;
        }
        out.emplace_back(item.type, std::move(item.value));
    }
    return out;
}

Result<std::size_t> extract_iocs_from_rules(store::StoreConnection& connection)
{
    struct Artifact {
        std::int64_t item_id = 0;
        std::string content;
    };
    // Every artifact is read into memory, and the select finishes, before any insert runs.
    auto artifacts = store::guarded([&]() -> Result<std::vector<Artifact>> {
        SQLite::Statement query(connection.db(), std::string(MINED_ARTIFACTS_SQL));
        std::vector<Artifact> out;
        while (query.executeStep()) {
            out.push_back({query.getColumn(1).getInt64(), query.getColumn(4).getString()});
        }
        return out;
    });
    if (!artifacts) {
        return fail(artifacts.error());
    }
    auto total = store::guarded([&]() -> Result<std::size_t> {
        std::size_t inserted = 0;
        // One prepared insert serves every artifact; the reset before each bind lets it run again.
        SQLite::Statement insert(connection.db(), std::string(INSERT_MINED_SQL));
        for (const auto& artifact : *artifacts) {
            for (const auto& [type, value] : scan_rule_text_for_iocs(artifact.content)) {
                insert.reset();
                insert.bind(1, artifact.item_id);
                // The kind is stored as the word ioc_type_word gives for it.
                insert.bind(2, std::string(ioc_type_word(type)));
                insert.bind(3, value);
                // Only rows actually added are counted; an ignored insert changes 0 rows.
                if (insert.exec() > 0) {
                    ++inserted;
                }
            }
        }
        return inserted;
    });
    // The summary line is printed only on success; an error returns without it.
    if (total) {
        console::out_line(fmt::format(MINED_DONE, *total));
    }
    return total;
}

} // namespace vorna::indicators
