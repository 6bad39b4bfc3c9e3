// The time limits of every connection on one single-threaded I/O context, kept behind one timer of the
// context: the timer is moved only when a limit comes earlier than the moment it already waits for, so
// that setting a limit, lifting it or moving it later costs no system call. Once no limit is left the
// timer's wait is cancelled, so that the context can run out of work; unless a KeepArmed holds it (a
// listener that keeps bringing connections), in which case the wait is left to end by itself and the
// next connection's limits, later than it, need not arm the timer again.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace corvith {

class DeadlineQueue final : public boost::asio::execution_context::service {
 public:
  using Clock = std::chrono::steady_clock;
  static inline boost::asio::execution_context::id id;

  // A time limit in the queue, owned by what it limits; it must leave the queue (Remove) before it ends.
  class Entry {
   public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // Called on the context's thread once the moment given to Schedule has come; the entry has left the
    // queue by then, and may schedule itself again.
    virtual void OnDue() = 0;

   protected:
    ~Entry() = default;

   private:
    friend class DeadlineQueue;
    static constexpr std::size_t kOutside = std::numeric_limits<std::size_t>::max();
    Clock::time_point at_{};
    std::size_t index_ = kOutside;  // its place in the queue's heap
  };

  // While one lives, the timer's wait is not cancelled when the last limit leaves. Made and ended on the
  // context's thread.
  class KeepArmed {
   public:
    explicit KeepArmed(DeadlineQueue& queue) : queue_(queue) { ++queue_.keepers_; }
    ~KeepArmed();
    KeepArmed(const KeepArmed&) = delete;
    KeepArmed& operator=(const KeepArmed&) = delete;

   private:
    DeadlineQueue& queue_;
  };

  // The queue of the context that runs `executor`, made on first use. That context must be run by one
  // thread, which alone calls the queue.
  static DeadlineQueue& Of(const boost::asio::any_io_executor& executor);

  explicit DeadlineQueue(boost::asio::execution_context& context);

  // Makes `entry` due at `at`, whether it was queued already (for another moment) or not.
  void Schedule(Entry& entry, Clock::time_point at);
  // Takes `entry` out of the queue, if it is in it. The timer is left as it is while other limits are
  // queued (or a KeepArmed lives): should it wake for nothing, that costs one turn, not a system call.
  void Remove(Entry& entry);

 private:
  void shutdown() override;
  void Arm(Clock::time_point at);
  void DisarmWhenIdle();
  void Wake();
  void RemoveAt(std::size_t index);
  void SiftUp(std::size_t index);
  void SiftDown(std::size_t index);
  void Place(Entry* entry, std::size_t index);

  std::vector<Entry*> heap_;  // earliest first
  std::optional<boost::asio::steady_timer> timer_;  // gone once the context shuts down
  Clock::time_point armedAt_ = Clock::time_point::max();  // what the timer waits for; max: nothing
  std::size_t keepers_ = 0;  // KeepArmed guards alive
  bool waking_ = false;  // due entries are being called: the timer is armed once they are done
};

}  // namespace corvith
