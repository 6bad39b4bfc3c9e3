#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "SharedServer.h"
#include "postgres/LeaderLock.h"
#include "postgres/PgConnection.h"
#include "postgres/PgNames.h"

namespace corvith {
namespace {

using testing::SharedServer;

// Two appliances contend for the lock; the holder loses it in each of the ways a process can, and the
// other takes over at its next attempt.
TEST(LeaderLockTests, OneHolderAtATimeAndTheOtherTakesOverWhenTheHolderGoes) {
  const std::string database = SharedServer().CreateDatabase();
  PgConnection admin(database);
  const auto terminateHolder = [&] {
    admin.Exec(
        "SELECT pg_terminate_backend(pid) FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
        "((classid::bigint << 32) | objid::bigint) = $1::bigint",
        {std::to_string(PgNames::kDirectoryPublisherLock)});
  };
  struct Case {
    const char* How;
    std::function<void(std::optional<LeaderLock>& holder)> Lose;
  } cases[] = {
      {"released", [](std::optional<LeaderLock>& holder) { holder->Release(); }},
      {"session killed", [&](std::optional<LeaderLock>&) { terminateHolder(); }},
      {"holder closed", [](std::optional<LeaderLock>& holder) { holder.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.How);
    std::optional<LeaderLock> a(std::in_place, database, PgNames::kDirectoryPublisherLock);
    LeaderLock b(database, PgNames::kDirectoryPublisherLock);
    ASSERT_TRUE(a->TryAcquire());
    EXPECT_TRUE(a->TryAcquire());  // already held: not taken a second time
    EXPECT_FALSE(b.TryAcquire());
    EXPECT_TRUE(a->IsHeld());
    EXPECT_FALSE(b.IsHeld());

    c.Lose(a);
    if (a) {
      EXPECT_FALSE(a->IsHeld());
    }
    EXPECT_TRUE(b.TryAcquire());
    EXPECT_TRUE(b.IsHeld());
    if (a) {
      EXPECT_FALSE(a->TryAcquire());
    }
    b.Release();
  }
}

}  // namespace
}  // namespace corvith
