// Whether the appliance is serving: every listener up and no shutdown begun. Read by the health check.
#pragma once

#include <atomic>
#include <cstddef>

#include "common/StopSignal.h"

namespace corvith {

class ServiceHealth {
 public:
  ServiceHealth(std::size_t listeners, const StopSignal& stop) : waiting_(listeners), stop_(stop) {}

  // One more listener listens; thread-safe.
  void ListenerUp() { waiting_.fetch_sub(1, std::memory_order_acq_rel); }
  bool Healthy() const { return waiting_.load(std::memory_order_acquire) == 0 && !stop_.Fired(); }

 private:
  std::atomic<std::size_t> waiting_;
  const StopSignal& stop_;
};

}  // namespace corvith
