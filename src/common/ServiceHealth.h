// Whether the appliance is serving: every listener up and no shutdown begun, and, with a shared
// database, whether that database can be reached. Read by the health check and the metrics.
#pragma once

#include <atomic>
#include <cstddef>

#include "common/StopSignal.h"

namespace corvith {

class ServiceHealth {
 public:
  enum class Database : unsigned char { None, Reachable, Unreachable };

  ServiceHealth(std::size_t listeners, const StopSignal& stop) : waiting_(listeners), stop_(stop) {}

  // One more listener listens; thread-safe.
  void ListenerUp() { waiting_.fetch_sub(1, std::memory_order_acq_rel); }
  bool Healthy() const { return waiting_.load(std::memory_order_acquire) == 0 && !stop_.Fired(); }

  // The shared database's state as its connections last saw it; None while the appliance keeps its
  // state in local files. Thread-safe.
  void SetDatabase(Database state) { database_.store(state, std::memory_order_release); }
  Database DatabaseState() const { return database_.load(std::memory_order_acquire); }
  // Serving, but without its shared database: logins and heartbeats go on, console changes wait.
  bool Degraded() const { return DatabaseState() == Database::Unreachable; }

 private:
  std::atomic<std::size_t> waiting_;
  const StopSignal& stop_;
  std::atomic<Database> database_{Database::None};
};

}  // namespace corvith
