// One time limit for whichever step a connection is in: each step moves it, and the connection's current
// step ends once the step's limit passes (no timer or task per step, none racing the steps). The limits
// of every connection on a context share that context's one timer (DeadlineQueue).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace corvith {

class StepDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // `expired` ends the step in progress, typically by cancelling the connection's waits (which then fail
  // with operation_aborted; Passed() tells a time limit from other causes). It is called on `executor`,
  // which must run the steps, on a context that one thread runs; should the step be between two waits
  // at that moment, it is called again every 100 ms until the step moves on or this deadline ends.
  StepDeadline(const boost::asio::any_io_executor& executor, std::function<void()> expired);
  ~StepDeadline();
  StepDeadline(const StepDeadline&) = delete;
  StepDeadline& operator=(const StepDeadline&) = delete;

  // Gives the current step `limit` from now. Call it on the executor.
  void Limit(Clock::duration limit);
  // The current step has no limit of its own.
  void Lift();
  // True once the current step's limit has passed, or the steps have been ended from elsewhere.
  bool Passed() const;

  // A callable, safe to call from any thread and after this deadline has ended, that ends the current
  // step and every later one at once, on the executor (for the stop signal).
  std::function<void()> EndFromElsewhere() const;

 private:
  struct State;

  std::shared_ptr<State> state_;
};

}  // namespace corvith
