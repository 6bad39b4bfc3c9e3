/*
 * Reads the system clock in 100-nanosecond ticks and shares one process-wide instance.
 */
#include "common/UtcTime.h"

namespace corvith {

UtcTime Clock::UtcNow() const {
  return std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now());
}

const Clock& Clock::System() {
  static const Clock clock;
  return clock;
}

}  // namespace corvith
