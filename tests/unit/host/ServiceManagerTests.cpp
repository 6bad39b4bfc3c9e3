/*
 * Reports three listeners, the last from another thread, and expects one callback, on the third
 * report.
 */
#include <gtest/gtest.h>

#include <thread>

#include "host/ServiceManager.h"

namespace corvith {
namespace {

TEST(ListenerReadinessTest, TellsOnceWhenTheLastListenerListens) {
  int told = 0;
  ListenerReadiness readiness(3, [&] { ++told; });
  readiness.Listening();
  readiness.Listening();
  EXPECT_EQ(told, 0);
  // Joining before told is read orders the two threads, so a plain int is enough.
  std::thread([&] { readiness.Listening(); }).join();
  EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace corvith
