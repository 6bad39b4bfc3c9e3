/*
 * Checks the heartbeat text against a fixed current time, so no case depends on the clock.
 */
#include <gtest/gtest.h>

#include "host/CliCommands.h"

namespace corvith {
namespace {

TEST(CliCommandsTests, HeartbeatTextFollowsTheOnlineBoundaryAndTruncates) {
  const UtcTime now{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}};
  using std::chrono::seconds;
  // Exactly 150 seconds still counts as online, and one tick more does not. Ages are cut, not
  // rounded: 9,999,999 ticks print as 0s and 151 seconds as 2m. 5000 years are about 2.6 billion
  // minutes, so the count stops at the largest 32-bit int.
  struct Case {
    std::optional<UtcTime> last;
    const char* expected;
  } cases[] = {
      {std::nullopt, "[NEVER SEEN]"},
      {now - seconds(150), "[ONLINE - 150s ago | Load: 42%]"},
      {now - seconds(150) - Ticks(1), "[OFFLINE - last seen 2m ago]"},
      {now - seconds(151), "[OFFLINE - last seen 2m ago]"},
      {now - seconds(3599), "[OFFLINE - last seen 59m ago]"},
      {now - Ticks(9'999'999), "[ONLINE - 0s ago | Load: 42%]"},
      {now + seconds(30), "[ONLINE - -30s ago | Load: 42%]"},
      {now - std::chrono::years(5000), "[OFFLINE - last seen 2147483647m ago]"},
  };
  for (const auto& c : cases) EXPECT_EQ(CliCommands::HeartbeatText(c.last, 42, 150, now), c.expected);
}

}  // namespace
}  // namespace corvith
