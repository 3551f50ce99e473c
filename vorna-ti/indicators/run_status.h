#pragma once

namespace vorna::indicators {

/// How a run of this subsystem ended when it did not fail. `UsageError`: the run refused its
/// arguments and has already written its line on standard error; the program exits with 2.
enum class RunStatus { Done, UsageError };

} // namespace vorna::indicators
