#include "exchange/bounded_json.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vorna::exchange {

namespace {

/// Whether brackets outside strings open more than `limit` levels at some point. Text that
/// is not JSON may give either answer; the reader then reports it.
bool nested_deeper_than(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace

Status check_json_depth(std::string_view text)
{
    if (nested_deeper_than(text, MAX_JSON_DEPTH)) {
        return fail(fmt::format("nesting deeper than {} levels", MAX_JSON_DEPTH));
    }
    return {};
}

Result<nlohmann::json> parse_bounded_json(std::string_view text)
{
    if (auto depth = check_json_depth(text); !depth) {
        return fail(depth.error());
    }
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
}

} // namespace vorna::exchange
