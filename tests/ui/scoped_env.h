#pragma once

#include "support/scoped_env.h"

namespace vorna::ui::testing {

using vorna::testing::ScopedEnv;

} // namespace vorna::ui::testing
