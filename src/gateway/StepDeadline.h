// One time limit for whichever step a connection is in: each step moves it, and one watchdog ends the
// connection's work once the current step's limit passes (no timer or task per step).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace corvith {

class StepDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StepDeadline(const boost::asio::any_io_executor& executor) : timer_(executor) {}

  // Gives the current step `limit` from now. Call it on the executor that runs WatchAsync.
  void Limit(Clock::duration limit);
  // The current step has no limit of its own.
  void Lift() { deadline_ = Clock::time_point::max(); }

  // Fails with timed_out once the current step's limit has passed; race it against the steps
  // (FirstToFinishAsync), which its failure then cancels. Ends when cancelled.
  boost::asio::awaitable<void> WatchAsync();

 private:
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace corvith
