/*
 * Checks the bridge's retry pauses, its starting counter and its advice on refusals by calling
 * static functions, so no bridge runs and nothing is sent.
 */
#include <gtest/gtest.h>

#include "bridge/BridgeService.h"
#include "bridge/RefusalAdvice.h"

namespace corvith {
namespace {

using std::chrono::seconds;

TEST(BridgeServiceTest, RetriesWithGrowingPausesUpToTheCap) {
  // Pairs of a failure count and its pause in seconds under a 60 s cap. The pause starts at 5 and
  // doubles: the fourth is 5 * 8 = 40, and the fifth would be 80 but is cut to 60. At 1000
  // failures the doubling would overflow any integer, so the growth has to stop at the cap.
  const std::pair<int, int> expected[] = {{1, 5}, {2, 10}, {3, 20}, {4, 40}, {5, 60}, {9, 60}, {1000, 60}};
  for (const auto& [failures, delay] : expected) {
    EXPECT_EQ(BridgeService::Backoff(failures, seconds(60)), seconds(delay)) << failures;
  }
  // Never quicker than the first pause, whatever the cap.
  EXPECT_EQ(BridgeService::Backoff(3, seconds(1)), seconds(5));
}

TEST(BridgeServiceTest, CountersStartAtTheTimeInMilliseconds) {
  const auto before = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const auto first = BridgeService::FirstCounter();
  EXPECT_GE(first, before);
  // The clock is read before the call, so the counter cannot be lower unless the system clock is
  // set back in between. The minute above leaves room for a slow machine.
  EXPECT_LT(first, before + 60'000);
}

TEST(RefusalAdviceTest, NamesWhatToFixForEachRefusal) {
  struct Case {
    std::string reason;
    std::string advice;
  } cases[] = {
      {"Unauthorized: Invalid HMAC signature for 'alpha'.", "the secret in /etc/a.conf is not this shard's current key"},
      {"Unauthorized: ShardId 'alpha' is not authorized or has been revoked.", "authorise this shard id"},
      {"Unauthorized: ShardName 'A' does not match authorized name 'B'.", "set shard-name in /etc/a.conf"},
      {"Charter Violation (Article II): Shard name 'Europa' uses a reserved official name.", "official shard names"},
      {"Unauthorized: the appliance has 1.2.3.4 on record for this shard, not 5.6.7.8; ask ...",
       "set public-ip and login-port in /etc/a.conf"},
      {"Unauthorized: the frame comes from 10.0.0.9, which is not an address of shard.example, the public "
       "address on record for this shard", "run the bridge on "},
      {"Unauthorized: the frame's time is 300 s behind the appliance's clock (at most 120 s allowed)", "(NTP)"},
      {"Unauthorized: replayed frame for 'alpha': its counter 5 is not above the last one", "one bridge per shard"},
      {"", "check this host's clock and the settings in /etc/a.conf"},
  };
  for (const auto& c : cases) {
    // Advice is matched by a fragment, so the sentence around it may change freely. Fragments with
    // /etc/a.conf also show that the path passed in reaches the text, and the empty reason shows
    // that an unknown refusal still gets general advice.
    EXPECT_NE(RefusalAdvice::For(c.reason, "/etc/a.conf").find(c.advice), std::string::npos) << c.reason;
  }
}

}  // namespace
}  // namespace corvith
