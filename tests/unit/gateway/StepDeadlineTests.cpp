// The per-step time limit of a connection, raced against steps that take a given time.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <functional>
#include <variant>

#include "gateway/FirstToFinish.h"
#include "gateway/StepDeadline.h"

namespace corvith {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Lift {};
struct Sleep {
  Clock::duration Duration;
};
using Action = std::variant<Clock::duration, Lift, Sleep>;  // a duration sets the step's limit

struct Outcome {
  bool TimedOut = false;
  Clock::duration Elapsed{};
};

asio::awaitable<void> StepsAsync(StepDeadline& deadline, std::vector<Action> actions) {
  for (const auto& action : actions) {
    if (const auto* limit = std::get_if<Clock::duration>(&action)) deadline.Limit(*limit);
    if (std::holds_alternative<Lift>(action)) deadline.Lift();
    if (const auto* sleep = std::get_if<Sleep>(&action)) co_await SleepAsync(sleep->Duration);
  }
}

asio::awaitable<bool> RaceAsync(std::vector<Action> actions) {
  StepDeadline deadline(co_await asio::this_coro::executor);
  std::vector<asio::awaitable<void>> contenders;
  contenders.push_back(StepsAsync(deadline, std::move(actions)));
  contenders.push_back(deadline.WatchAsync());
  try {
    co_await FirstToFinishAsync(std::move(contenders));
    co_return false;
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::timed_out) throw;
    co_return true;
  }
}

Outcome RunSteps(std::vector<Action> actions) {
  asio::io_context io;
  const auto start = Clock::now();
  auto result = asio::co_spawn(asio::make_strand(io), RaceAsync(std::move(actions)), asio::use_future);
  io.run();
  return {result.get(), Clock::now() - start};
}

TEST(StepDeadlineTest, EndsTheStepsOnlyWhenTheCurrentStepOutlivesItsLimit) {
  struct Case {
    const char* Name;
    std::vector<Action> Actions;
    bool TimedOut;
  };
  const std::vector<Case> cases{
      {"a step slower than its limit", {Clock::duration(50ms), Sleep{10s}}, true},
      {"a far limit moved closer", {Clock::duration(10min), Sleep{20ms}, Clock::duration(50ms), Sleep{10s}}, true},
      {"a near limit moved further", {Clock::duration(40ms), Clock::duration(10min), Sleep{200ms}}, false},
      {"a lifted limit", {Clock::duration(40ms), Lift{}, Sleep{200ms}}, false},
      {"steps within their limits", {Clock::duration(10s), Sleep{20ms}, Clock::duration(10s), Sleep{20ms}}, false},
  };
  for (const auto& testCase : cases) {
    const Outcome outcome = RunSteps(testCase.Actions);
    EXPECT_EQ(outcome.TimedOut, testCase.TimedOut) << testCase.Name;
    // Neither a missed limit nor a watchdog left running holds the run to the long sleeps and limits.
    EXPECT_LT(outcome.Elapsed, 5s) << testCase.Name;
  }
}

}  // namespace
}  // namespace corvith
