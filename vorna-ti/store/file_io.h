#pragma once

// The whole-file helpers live in the platform layer; these names stay for callers that still
// spell them through the store.
#include "platform/file_io.h"

namespace vorna::store {

using vorna::FileReadError;
using vorna::read_whole_file;
using vorna::ReadFailure;
using vorna::replace_file;

} // namespace vorna::store
