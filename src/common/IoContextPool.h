// A set of single-threaded I/O contexts, one thread each. A connection placed on one of them keeps
// all its handlers on that thread, so its steps never wait for a hand-over between threads.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace corvith {

class IoContextPool {
 public:
  // Starts `size` contexts (at least one), each run by a thread of its own.
  explicit IoContextPool(std::size_t size);
  // Lets every context run out of work, then joins the threads: whatever runs on the pool must have
  // been told to end (the stop signal) before the pool goes.
  ~IoContextPool();
  IoContextPool(const IoContextPool&) = delete;
  IoContextPool& operator=(const IoContextPool&) = delete;

  // Where one more connection runs: `preferred` unless it holds more than a couple of connections
  // beyond the least busy context, which is then chosen (a connection accepted on a context and kept
  // there needs no hand-over between threads at all).
  // Counts the connection against that context until `Leave` is called for it; thread-safe.
  std::size_t Enter(std::size_t preferred);
  void Leave(std::size_t index) { connections_[index].fetch_sub(1, std::memory_order_relaxed); }

  boost::asio::io_context& At(std::size_t index) { return *contexts_[index]; }
  std::size_t Size() const { return contexts_.size(); }

 private:
  static constexpr std::size_t kPreferredLead = 2;
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<WorkGuard> guards_;
  std::vector<std::jthread> threads_;
  std::unique_ptr<std::atomic<std::size_t>[]> connections_;
};

// One per core this process may run on, at least two.
std::size_t DefaultIoThreads();

}  // namespace corvith
