// The per-step time limit of a connection, ending steps that take a given time.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <functional>
#include <thread>
#include <variant>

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
struct Block {  // works without waiting, so that a limit passes between two waits
  Clock::duration Duration;
};
struct Yield {};  // lets the context run what is ready, the deadline's timer included
struct EndFromAnotherThread {
  Clock::duration After;
};
// A duration sets the step's limit.
using Action = std::variant<Clock::duration, Lift, Sleep, Block, Yield, EndFromAnotherThread>;

struct Outcome {
  bool TimedOut = false;
  Clock::duration Elapsed{};
};

// Runs the steps; a sleep is a wait that the deadline's expiry cancels, as a connection's waits are.
asio::awaitable<bool> StepsAsync(std::vector<Action> actions) {
  auto executor = co_await asio::this_coro::executor;
  std::jthread elsewhere;
  asio::steady_timer sleeper(executor);
  StepDeadline deadline(executor, [&sleeper] { sleeper.cancel(); });
  for (const auto& action : actions) {
    if (const auto* limit = std::get_if<Clock::duration>(&action)) deadline.Limit(*limit);
    if (std::holds_alternative<Lift>(action)) deadline.Lift();
    if (const auto* block = std::get_if<Block>(&action)) std::this_thread::sleep_for(block->Duration);
    if (std::holds_alternative<Yield>(action)) co_await asio::post(executor, asio::use_awaitable);
    if (const auto* end = std::get_if<EndFromAnotherThread>(&action)) {
      elsewhere = std::jthread([end = deadline.EndFromElsewhere(), after = end->After] {
        std::this_thread::sleep_for(after);
        end();
      });
    }
    if (const auto* sleep = std::get_if<Sleep>(&action)) {
      sleeper.expires_after(sleep->Duration);
      const auto [error] = co_await sleeper.async_wait(asio::as_tuple(asio::use_awaitable));
      if (error == asio::error::operation_aborted) co_return deadline.Passed();
    }
  }
  co_return false;
}

Outcome RunSteps(std::vector<Action> actions) {
  asio::io_context io;
  const auto start = Clock::now();
  auto result = asio::co_spawn(asio::make_strand(io), StepsAsync(std::move(actions)), asio::use_future);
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
      {"a limit passed between two waits", {Clock::duration(20ms), Block{50ms}, Yield{}, Sleep{10s}}, true},
      {"ended from another thread", {Clock::duration(10min), EndFromAnotherThread{20ms}, Sleep{10s}}, true},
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
