#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vorna {

/// The member `name` of `object` when it is a JSON text; the empty text when `object` is no
/// object, has no such member or holds something else there. Answers from servers are read
/// through it, so a missing or mistyped member never throws.
inline std::string json_text_member(const nlohmann::json& object, const char* name)
{
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return {};
    }
    return found->get<std::string>();
}

} // namespace vorna
