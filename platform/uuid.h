#pragma once

#include <string>

namespace vorna {

/// A new random version-4 UUID from the operating system's random source, lower-case and
/// hyphenated ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string new_uuid_v4();

} // namespace vorna
