#pragma once

#include <stdexcept>

namespace vorna {

/// Thrown when an invariant of the program itself breaks (a defect, never a consequence of
/// input). The program entry reports it and exits with the internal-fault status.
class InternalFault : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

} // namespace vorna
