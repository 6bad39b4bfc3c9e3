#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <thread>

#include "common/StopSignal.h"

namespace corvith {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Waiters started on several threads while another thread fires: every one of them ends.
TEST(StopSignalTests, EveryWaitEndsWhenTheSignalFiresWhateverTheRace) {
  for (int round = 0; round < 50; ++round) {
    asio::io_context io;
    StopSignal stop;
    std::atomic<int> ended = 0;
    constexpr int kWaiters = 64;
    for (int i = 0; i < kWaiters; ++i)
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await stop.WaitAsync();
        ++ended;
      }, asio::detached);
    std::thread firer([&] { stop.Fire(); });
    std::vector<std::jthread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&] { io.run(); });
    firer.join();
    threads.clear();
    ASSERT_EQ(ended, kWaiters) << "round " << round;
  }
}

TEST(StopSignalTests, AWaitRacedWithWorkEndsTheWorkAndLeavesNothingBehind) {
  asio::io_context io;
  StopSignal stop;
  bool workEnded = false, stoppedFirst = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    asio::steady_timer forever(io, std::chrono::hours(1));
    auto result = co_await (forever.async_wait(asio::use_awaitable) || stop.WaitAsync());
    stoppedFirst = result.index() == 1;
    workEnded = true;
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    // A wait that loses to other work leaves no callback for the signal to run later.
    asio::steady_timer soon(io, std::chrono::milliseconds(1));
    co_await (soon.async_wait(asio::use_awaitable) || stop.WaitAsync());
    stop.Fire();
  }, asio::detached);
  io.run();
  EXPECT_TRUE(workEnded);
  EXPECT_TRUE(stoppedFirst);

  bool immediate = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await stop.WaitAsync();
    immediate = true;
  }, asio::detached);
  io.restart();
  io.run();
  EXPECT_TRUE(immediate);
}

}  // namespace
}  // namespace corvith
