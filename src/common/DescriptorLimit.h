// The process's limit on open file descriptors.
#pragma once

#include <cstdint>

namespace corvith {

// Raises the soft limit on open descriptors to the hard limit, as long-running servers do, and returns
// the soft limit in effect afterwards (unchanged when raising is refused).
std::uint64_t RaiseDescriptorLimit();

}  // namespace corvith
