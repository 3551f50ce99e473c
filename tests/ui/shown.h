#pragma once

#include <string>

#include <tl/expected.hpp>

#include "platform/error.h"

namespace vorna::ui::testing {

/// A result as the viewer shows it: the value, or the error's message alone.
template <typename T>
tl::expected<T, std::string> shown(const Result<T>& result)
{
    if (!result) {
        return tl::unexpected(result.error().message);
    }
    return *result;
}

} // namespace vorna::ui::testing
