// One time limit for whichever step a connection is in: each step moves it, and one timer ends the
// connection's current step once the step's limit passes (no timer or task per step, none racing the steps).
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
  // which must run the steps and have one thread (or be a strand); should the step be between two waits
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
  static void Arm(const std::shared_ptr<State>& state, Clock::time_point at);
  static void Expire(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace corvith
