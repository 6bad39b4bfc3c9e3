#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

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

// Subscriptions ending before the signal, in any place of the list, and during it on other threads:
// every one still listed when the signal fires runs once, no other runs, and one made after it runs at once.
TEST(StopSignalTests, SubscriptionsRunOnceIfStillListedWhenTheSignalFires) {
  StopSignal stop;
  std::vector<int> runs(6, 0);
  std::vector<std::unique_ptr<StopSignal::Subscription>> subscriptions;
  for (int i = 0; i < 6; ++i) {
    subscriptions.push_back(std::make_unique<StopSignal::Subscription>(stop, [&runs, i] { ++runs[i]; }));
  }
  for (int ended : {0, 3, 5}) subscriptions[ended].reset();  // the oldest, one between, the newest
  stop.Fire();
  stop.Fire();
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 1, 0, 1, 0}));
  subscriptions.clear();
  int late = 0;
  const StopSignal::Subscription after(stop, [&] { ++late; });
  EXPECT_EQ(late, 1);

  for (int round = 0; round < 50; ++round) {
    StopSignal racing;
    std::atomic<int> ran = 0;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) const StopSignal::Subscription brief(racing, [&] { ++ran; });
      });
    }
    racing.Fire();
    threads.clear();
    EXPECT_LE(ran, 200) << "round " << round;
  }
}

// A subscription may end while the signal fires: by an earlier callback (its owner is gone, so it must
// not be called) or on another thread while its callback runs (which may use the owner: the end waits).
TEST(StopSignalTests, ASubscriptionEndedWhileTheSignalFiresIsNeverCalledAfterItsEnd) {
  StopSignal stop;
  bool calledAfterEnd = false;
  auto older = std::make_unique<StopSignal::Subscription>(stop, [&] { calledAfterEnd = true; });
  const StopSignal::Subscription newer(stop, [&] { older.reset(); });  // newest: called first
  stop.Fire();
  EXPECT_FALSE(calledAfterEnd);

  StopSignal racing;
  std::promise<void> entered;
  std::atomic<bool> finished = false;
  auto owner = std::make_unique<StopSignal::Subscription>(racing, [&] {
    entered.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  std::jthread firing([&] { racing.Fire(); });
  entered.get_future().wait();
  owner.reset();
  EXPECT_TRUE(finished) << "the subscription ended while its callback was still running";
}

}  // namespace
}  // namespace corvith
