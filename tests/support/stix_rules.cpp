/*
 * Checks STIX 2.1 indicator and bundle JSON against rules that need no network, collecting one
 * message per problem instead of stopping at the first. The regular expressions for ids,
 * timestamps, custom property names and the three accepted pattern forms are built once, at
 * namespace scope or as function statics. stix_indicator_problems runs every check on one object,
 * and stix_bundle_problems checks the bundle's own type, id and values, then adds each contained
 * object's problems prefixed with that object's id.
 */
#include "support/stix_rules.h"

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

namespace vorna::testing {

namespace {

// Any type other than "bundle" gets the indicator form; both need lower-case hex, a version digit
// from 1 to 5 opening the third group and 8, 9, a or b opening the fourth.
const std::regex& id_form(const std::string& type)
{
    static const std::regex indicator(
        "^indicator--[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    static const std::regex bundle("^bundle--[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return type == "bundle" ? bundle : indicator;
}

// created and modified need exactly three fraction digits, while STAMP allows any number of them
// or none; both accept a seconds value of 60.
const std::regex MILLISECOND_STAMP(R"(^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60)\.\d{3}Z$)");
const std::regex STAMP(R"(^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60)(\.\d+)?Z$)");
/// Names of the properties STIX 2.1 defines for indicators; any other is a custom property,
/// whose name must be 3 to 250 characters of a-z, 0-9 and "_".
const std::set<std::string> INDICATOR_PROPERTIES = {
    "type", "spec_version", "id", "created_by_ref", "created", "modified", "revoked", "labels", "confidence", "lang",
    "external_references", "object_marking_refs", "granular_markings", "extensions", "name", "description",
    "indicator_types", "pattern", "pattern_type", "pattern_version", "valid_from", "valid_until", "kill_chain_phases"};
// For example, "x_source" passes as a custom name, while "ab" (too short) and "X-Source" (capital
// letter and hyphen) do not.
const std::regex CUSTOM_PROPERTY_NAME("^[a-z0-9_]{3,250}$");

/// A quoted STIX pattern string: apostrophes and backslashes only escaped.
const std::string QUOTED = R"('((?:[^'\\]|\\['\\])*)')";
const std::regex VALUE_PATTERN(R"(^\[(domain-name|ipv4-addr|ipv6-addr|url|email-addr):value = )" + QUOTED + R"(\]$)");
// Only lower-case hex is accepted; an empty digit string still matches, so the length check in
// check_pattern reports it.
const std::regex HASH_PATTERN(R"(^\[file:hashes\.'(MD5|SHA-1|SHA-256)' = '([0-9a-f]*)'\]$)");
const std::regex VULNERABILITY_PATTERN(R"(^\[vulnerability:name = )" + QUOTED + R"(\]$)");

// The path builds up as the recursion goes down, so a problem is reported as, for example,
// "object.labels[0] is null".
void find_nulls_and_empty_lists(const nlohmann::json& value, const std::string& where, std::vector<std::string>& problems)
{
    if (value.is_null()) {
        problems.push_back(where + " is null");
    } else if (value.is_array()) {
        if (value.empty()) {
            problems.push_back(where + " is an empty list");
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            find_nulls_and_empty_lists(value[i], where + "[" + std::to_string(i) + "]", problems);
        }
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            find_nulls_and_empty_lists(member, where + "." + key, problems);
        }
    }
}

// A missing or non-string member gives an empty string, so the checks below report it as a wrong
// value instead of throwing.
std::string text_of(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void check_pattern(const std::string& pattern, std::vector<std::string>& problems)
{
    std::smatch match;
    if (std::regex_match(pattern, match, VALUE_PATTERN)) {
        const std::string object = match[1];
        // Any colon in the value counts as IPv6, so "[ipv4-addr:value = '::1']" is reported.
        const bool colon = match[2].str().find(':') != std::string::npos;
        if (object == "ipv4-addr" && colon) {
            problems.push_back("an ipv4-addr pattern holds an IPv6 value: " + pattern);
        }
        if (object == "ipv6-addr" && !colon) {
            problems.push_back("an ipv6-addr pattern holds no IPv6 value: " + pattern);
        }
        return;
    }
    if (std::regex_match(pattern, match, HASH_PATTERN)) {
        const std::string algorithm = match[1];
        // For example, a SHA-1 pattern with 32 digits is reported as "a SHA-1 pattern without 40
        // hex digits".
        const std::size_t expected = algorithm == "MD5" ? 32 : algorithm == "SHA-1" ? 40 : 64;
        if (match[2].length() != static_cast<std::ptrdiff_t>(expected)) {
            problems.push_back("a " + algorithm + " pattern without " + std::to_string(expected) + " hex digits: " + pattern);
        }
        return;
    }
    if (std::regex_match(pattern, VULNERABILITY_PATTERN)) {
        return;
    }
    problems.push_back("pattern not of a known form: " + pattern);
}

} // namespace

std::vector<std::string> stix_indicator_problems(const nlohmann::json& object)
{
    std::vector<std::string> problems;
    // Anything that is not an object gets this single message and no further checks.
    if (!object.is_object()) {
        return {"not a JSON object"};
    }
    for (const char* required :
         {"type", "spec_version", "id", "created", "modified", "pattern", "pattern_type", "valid_from"}) {
        if (!object.contains(required)) {
            problems.push_back(std::string("missing ") + required);
        }
    }
    for (const auto& [key, value] : object.items()) {
        if (INDICATOR_PROPERTIES.count(key) == 0 && !std::regex_match(key, CUSTOM_PROPERTY_NAME)) {
            problems.push_back("property name " + key);
        }
    }
    find_nulls_and_empty_lists(object, "object", problems);
    if (text_of(object, "type") != "indicator") {
        problems.push_back("type is not indicator");
    }
    if (text_of(object, "spec_version") != "2.1") {
        problems.push_back("spec_version is not 2.1");
    }
    if (!std::regex_match(text_of(object, "id"), id_form("indicator"))) {
        problems.push_back("id " + text_of(object, "id"));
    }
    for (const char* stamp : {"created", "modified"}) {
        if (!std::regex_match(text_of(object, stamp), MILLISECOND_STAMP)) {
            problems.push_back(std::string(stamp) + " " + text_of(object, stamp));
        }
    }
    for (const char* stamp : {"valid_from", "valid_until", "first_seen"}) {
        // These stamps are optional, so each is checked only when it is present.
        if (object.contains(stamp) && !std::regex_match(text_of(object, stamp), STAMP)) {
            problems.push_back(std::string(stamp) + " " + text_of(object, stamp));
        }
    }
    // The forms above sort as text in time order.
    if (text_of(object, "modified") < text_of(object, "created")) {
        // A missing modified gives "", which sorts before any created value and is reported here
        // as well.
        problems.push_back("modified before created");
    }
    if (text_of(object, "pattern_type") != "stix") {
        problems.push_back("pattern_type is not stix");
    }
    check_pattern(text_of(object, "pattern"), problems);
    // The integer test comes first, so a value such as 50.5 or "50" fails before any comparison is
    // made.
    if (object.contains("confidence") &&
        (!object["confidence"].is_number_integer() || object["confidence"] < 0 || object["confidence"] > 100)) {
        problems.push_back("confidence out of 0..100");
    }
    return problems;
}

std::vector<std::string> stix_bundle_problems(const nlohmann::json& bundle)
{
    std::vector<std::string> problems;
    if (text_of(bundle, "type") != "bundle") {
        problems.push_back("type is not bundle");
    }
    if (!std::regex_match(text_of(bundle, "id"), id_form("bundle"))) {
        problems.push_back("id " + text_of(bundle, "id"));
    }
    find_nulls_and_empty_lists(bundle, "bundle", problems);
    // Each object's problems are prefixed with its id, or with nothing when it has no string id.
    if (bundle.contains("objects")) {
        for (const auto& object : bundle["objects"]) {
            for (auto& problem : stix_indicator_problems(object)) {
                problems.push_back(text_of(object, "id") + ": " + problem);
            }
        }
    }
    return problems;
}

} // namespace vorna::testing
