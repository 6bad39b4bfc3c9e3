#include "common/IoContextPool.h"

#include <boost/asio/steady_timer.hpp>

#include <sched.h>

#include <algorithm>

namespace corvith {

IoContextPool::IoContextPool(std::size_t size) {
  size = std::max<std::size_t>(size, 1);
  connections_ = std::make_unique<std::atomic<std::size_t>[]>(size);
  for (std::size_t i = 0; i < size; ++i) {
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    // A first timer creates the context's reactor (its epoll, event and timer descriptors) now rather
    // than with the context's first connection.
    boost::asio::steady_timer(*contexts_.back());
    guards_.push_back(boost::asio::make_work_guard(*contexts_.back()));
  }
  for (auto& context : contexts_) threads_.emplace_back([&io = *context] { io.run(); });
}

IoContextPool::~IoContextPool() {
  guards_.clear();
  threads_.clear();
}

std::size_t IoContextPool::Enter(std::size_t preferred) {
  std::size_t fewest = preferred;
  for (std::size_t i = 0; i < contexts_.size(); ++i) {
    if (connections_[i].load(std::memory_order_relaxed) < connections_[fewest].load(std::memory_order_relaxed)) {
      fewest = i;
    }
  }
  // A connection that is just ending still counts for a moment, so the preferred context keeps a
  // small lead before another is chosen.
  const bool keep = connections_[preferred].load(std::memory_order_relaxed) <=
                    connections_[fewest].load(std::memory_order_relaxed) + kPreferredLead;
  const std::size_t chosen = keep ? preferred : fewest;
  connections_[chosen].fetch_add(1, std::memory_order_relaxed);
  return chosen;
}

std::size_t DefaultIoThreads() {
  // The cores this process may run on (a CPU affinity or cpuset narrows them), not all the machine's.
  cpu_set_t cpus;
  const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  const unsigned cores = usable > 0 ? static_cast<unsigned>(usable) : std::thread::hardware_concurrency();
  return std::max(2u, cores);
}

}  // namespace corvith
