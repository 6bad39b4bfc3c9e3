// Where a bench places the appliance (and its baseline servers): BENCH_SERVER_CPUS ("0,1") names the
// CPUs; without it, all that the bench may use. Clients and fake shards run anywhere.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <stdexcept>

namespace corvith::testing {

// The CPUs the servers run on.
inline cpu_set_t ServerCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (const char* list = std::getenv("BENCH_SERVER_CPUS"); list != nullptr && *list != 0) {
    for (const char* at = list; *at;) {
      char* end = nullptr;
      const long cpu = std::strtol(at, &end, 10);
      if (end == at) throw std::runtime_error("BENCH_SERVER_CPUS: a comma-separated list of CPU numbers");
      CPU_SET(static_cast<int>(cpu), &cpus);
      at = *end == ',' ? end + 1 : end;
    }
  } else if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
    throw std::runtime_error("sched_getaffinity failed");
  }
  return cpus;
}

inline int ServerCpuCount() {
  const cpu_set_t cpus = ServerCpus();
  return CPU_COUNT(&cpus);
}

// While it lives, whatever the calling thread starts (the appliance, nginx) runs on the server CPUs.
class OnServerCpus {
 public:
  OnServerCpus() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    const cpu_set_t cpus = ServerCpus();
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) throw std::runtime_error("sched_setaffinity failed");
  }
  ~OnServerCpus() { sched_setaffinity(0, sizeof saved_, &saved_); }
  OnServerCpus(const OnServerCpus&) = delete;
  OnServerCpus& operator=(const OnServerCpus&) = delete;

 private:
  cpu_set_t saved_;
};

}  // namespace corvith::testing
