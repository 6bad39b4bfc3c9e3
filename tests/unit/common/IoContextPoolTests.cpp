/*
 * Checks how IoContextPool places connections on its contexts and how it runs and finishes the
 * work posted to them.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "common/IoContextPool.h"

namespace corvith {
namespace {

TEST(IoContextPoolTest, KeepsConnectionsOnThePreferredContextUntilItLeadsByMoreThanTwo) {
  IoContextPool pool(3);
  std::vector<std::size_t> placed;
  for (int i = 0; i < 6; ++i) placed.push_back(pool.Enter(0));
  // 0 takes three before the others get one each, then 0 again once it leads by no more than two.
  EXPECT_EQ(placed, (std::vector<std::size_t>{0, 0, 0, 1, 2, 0}));
  // The six placements left 4, 1 and 1 connections. Three departures make that 1, 1 and 1, so each
  // preferred context is free to take the next one.
  pool.Leave(0);
  pool.Leave(0);
  pool.Leave(0);
  EXPECT_EQ(pool.Enter(0), 0u);
  EXPECT_EQ(pool.Enter(2), 2u);
}

TEST(IoContextPoolTest, EachContextRunsOnAThreadOfItsOwnAndQueuedWorkFinishesBeforeThePoolGoes) {
  // Declared outside the pool's scope because the posted work uses them by reference until the
  // pool is destroyed.
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> ran{0};
  {
    IoContextPool pool(4);
    for (std::size_t i = 0; i < pool.Size(); ++i) {
      for (int j = 0; j < 50; ++j) {
        boost::asio::post(pool.At(i), [&] {
          std::lock_guard guard(mutex);
          threads.insert(std::this_thread::get_id());
          ++ran;
        });
      }
    }
  }
  // Four contexts with 50 pieces of work each. Nothing waits for them explicitly, so the full
  // count shows that destroying the pool does.
  EXPECT_EQ(ran, 200);
  EXPECT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

}  // namespace
}  // namespace corvith
