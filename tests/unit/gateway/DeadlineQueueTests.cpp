// The one timer of a context behind many time limits: each comes due at its own moment, in order,
// whether it was set later, moved earlier, moved later or taken out meanwhile.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <string>
#include <vector>

#include "gateway/DeadlineQueue.h"

namespace corvith {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = DeadlineQueue::Clock;

struct Limit final : DeadlineQueue::Entry {
  explicit Limit(std::string name, std::vector<std::string>& due) : Name(std::move(name)), Due(due) {}
  void OnDue() override {
    Due.push_back(Name);
    Late = Clock::now() - Expected;
  }
  std::string Name;
  std::vector<std::string>& Due;
  Clock::time_point Expected;
  Clock::duration Late{};
};

TEST(DeadlineQueueTest, EachLimitComesDueAtItsOwnMomentInOrder) {
  asio::io_context io;
  DeadlineQueue& queue = DeadlineQueue::Of(io.get_executor());
  EXPECT_EQ(&queue, &DeadlineQueue::Of(io.get_executor()));  // one per context
  std::vector<std::string> due;
  Limit far("far", due), near("near", due), moved("moved earlier", due), later("moved later", due),
      removed("removed", due), again("again", due);
  const auto start = Clock::now();
  const auto at = [&](Clock::duration after, Limit& limit) {
    limit.Expected = start + after;
    queue.Schedule(limit, limit.Expected);
  };
  at(300ms, far);
  at(100ms, near);  // earlier than what the timer waits for
  at(10min, moved);
  at(50ms, later);
  at(60ms, removed);
  at(40ms, again);
  at(200ms, moved);
  at(250ms, later);
  queue.Remove(removed);
  queue.Remove(removed);  // a second removal is harmless
  // An entry that schedules itself again from its call.
  struct Twice final : DeadlineQueue::Entry {
    Twice(DeadlineQueue& queue, std::vector<std::string>& due) : Queue(queue), Due(due) {}
    void OnDue() override {
      Due.push_back(Calls == 0 ? "twice, first" : "twice, second");
      if (Calls++ == 0) Queue.Schedule(*this, Clock::now() + 400ms);
    }
    DeadlineQueue& Queue;
    std::vector<std::string>& Due;
    int Calls = 0;
  } twice(queue, due);
  queue.Schedule(twice, start + 20ms);
  queue.Remove(again);
  at(150ms, again);  // back in, after its removal
  io.run();  // returns once nothing is left to wait for
  const std::vector<std::string> expected{"twice, first", "near",        "again",        "moved earlier",
                                          "moved later",  "far",         "twice, second"};
  EXPECT_EQ(due, expected);
  for (const Limit* limit : {&far, &near, &moved, &later, &again}) {
    EXPECT_GE(limit->Late, 0ms) << limit->Name;
    EXPECT_LT(limit->Late, 5s) << limit->Name;
  }
  EXPECT_LT(Clock::now() - start, 5s);  // the far moments that were moved are not waited for
}

TEST(DeadlineQueueTest, EndsWithItsContextWhileLimitsAreStillSet) {
  std::vector<std::string> due;
  Limit pending("pending", due);
  {
    asio::io_context io;
    DeadlineQueue::Of(io.get_executor()).Schedule(pending, Clock::now() + 10min);
    io.poll();
  }
  EXPECT_TRUE(due.empty());
}

}  // namespace
}  // namespace corvith
