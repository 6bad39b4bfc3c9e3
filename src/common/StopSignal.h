// The appliance's one shared stop signal: fired once (Ctrl+C), observed by every service and connection.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace corvith {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Fires the signal; thread-safe and idempotent.
  void Fire();
  bool Fired() const { return fired_.load(std::memory_order_acquire); }

  // Completes when the signal fires (at once when it has already fired). Cancellable, so that
  // `co_await (work() || stop.WaitAsync())` ends the work when the signal fires.
  boost::asio::awaitable<void> WaitAsync();

  // Runs `callback` once when the signal fires (at once if it has); cancelled when the guard ends, and
  // a guard that ends while its callback runs on another thread waits for it, so the callback may use
  // its owner. Joining and leaving cost no allocation beyond the callback's own: the guard is its own
  // list entry.
  class Subscription {
   public:
    Subscription(StopSignal& signal, std::function<void()> callback);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    friend class StopSignal;
    StopSignal& signal_;
    std::function<void()> callback_;
    Subscription* previous_ = nullptr;
    Subscription* next_ = nullptr;
    bool listed_ = false;
  };

 private:
  void Unlist(Subscription& subscription);

  mutable std::mutex mutex_;
  std::atomic<bool> fired_{false};
  Subscription* first_ = nullptr;  // the subscriptions waiting for the signal, newest first
  // The subscription whose callback Fire runs now, on which thread, and told when each call ends.
  Subscription* running_ = nullptr;
  std::thread::id firing_;
  std::condition_variable callEnded_;
  // The waits of WaitAsync, which the signal owns until they complete or are cancelled.
  std::uint64_t nextWaiter_ = 1;
  std::map<std::uint64_t, std::function<void()>> waiters_;
};

}  // namespace corvith
