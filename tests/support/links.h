#pragma once

#include <string>

#include "web/url.h"

namespace vorna::testing {

/// The parsed form of a URL the test knows to be valid.
inline Link link(const std::string& url) { return *parse_link(url); }

} // namespace vorna::testing
