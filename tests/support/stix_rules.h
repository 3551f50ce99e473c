#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorna::testing {

/// What breaks the STIX 2.1 rules that can be checked offline in one indicator object:
/// required properties, the id form, timestamp forms (created and modified to the
/// millisecond), property names, no nulls or empty lists, and the pattern form of each
/// observable type (ipv4-addr without a colon, ipv6-addr with one, hashes in hex of their
/// length, quoted values escaped). Empty when the object passes.
std::vector<std::string> stix_indicator_problems(const nlohmann::json& object);

/// The same for a bundle and every object in it.
std::vector<std::string> stix_bundle_problems(const nlohmann::json& bundle);

} // namespace vorna::testing
