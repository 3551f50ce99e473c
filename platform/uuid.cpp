#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace vorna {

std::string new_uuid_v4()
{
    uuid_t value;
    uuid_generate_random(value);
    char text[37];
    uuid_unparse_lower(value, text);
    return std::string(text);
}

std::optional<std::string> uuid_v5(const std::string& namespace_uuid, std::string_view name)
{
    uuid_t space;
    if (uuid_parse(namespace_uuid.c_str(), space) != 0) {
        return std::nullopt;
    }
    uuid_t value;
    uuid_generate_sha1(value, space, name.data(), name.size());
    char text[37];
    uuid_unparse_lower(value, text);
    return std::string(text);
}

} // namespace vorna
