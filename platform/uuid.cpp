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

} // namespace vorna
