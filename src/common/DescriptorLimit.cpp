/*
 * Lifts the soft descriptor limit as far as an unprivileged process may and reports the result as
 * a plain number.
 */
#include "common/DescriptorLimit.h"

#include <sys/resource.h>

#include <limits>

namespace corvith {

std::uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  // An assumed figure, as the real limit could not be read.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::uint64_t>::max();
  return limit.rlim_cur;
}

}  // namespace corvith
