/*
 * Checks how one state text is derived from a shard's snapshot and the federation snapshot around
 * it. A table describes situations by a few facts, and the loop turns a row into both snapshots
 * before asking for the state. Fields that a row leaves out keep the defaults of Case, so a row
 * shows only what matters to it.
 */
#include <gtest/gtest.h>

#include "console/ShardState.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;

// One state per shard, whichever view asks: revoked wins over live, a live shard whose probes mostly
// fail warns, and a shard seen before the appliance's start awaits its first frame before it is offline.
TEST(ShardStateTest, OneStateFromAccessLivenessProbesAndTheStart) {
  const UtcTime start = UtcTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1));
  struct Case {
    const char* Name;
    bool Enabled = true;
    bool Online = false;
    bool SeenBefore = true;
    std::uint64_t HeartbeatsSinceStart = 0;
    std::uint64_t Accepted = 0, Denied = 0, TimedOut = 0, Closed = 0;
    std::chrono::seconds SinceStart = 10s;
    std::string_view State;
  };
  // A denied probe counts as an answer: in the first row 1 of 11 probes fails, while counting
  // denials as failures would make it 6 of 11 and a warning. Exactly half failing, 2 of 4, already
  // warns. No probes at all must not, so zero failures out of zero needs its own care.
  const Case cases[] = {
      {.Name = "live and answering", .Online = true, .HeartbeatsSinceStart = 3, .Accepted = 5, .Denied = 5,
       .TimedOut = 1, .State = ShardState::kOnline},
      {.Name = "live without probes", .Online = true, .HeartbeatsSinceStart = 3, .State = ShardState::kOnline},
      {.Name = "live, every probe fails", .Online = true, .HeartbeatsSinceStart = 3, .TimedOut = 4,
       .State = ShardState::kWarning},
      {.Name = "live, half the probes fail", .Online = true, .HeartbeatsSinceStart = 3, .Accepted = 2, .Closed = 2,
       .State = ShardState::kWarning},
      {.Name = "revoked while still live", .Enabled = false, .Online = true, .HeartbeatsSinceStart = 3,
       .State = ShardState::kRevoked},
      {.Name = "revoked and never seen", .Enabled = false, .SeenBefore = false, .State = ShardState::kRevoked},
      {.Name = "never seen", .SeenBefore = false, .State = ShardState::kNeverSeen},
      {.Name = "seen before a restart, just started", .State = ShardState::kAwaitingHeartbeat},
      {.Name = "seen before a restart, silent since", .SinceStart = 151s, .State = ShardState::kOffline},
      {.Name = "heard since the start, then silent", .HeartbeatsSinceStart = 2, .State = ShardState::kOffline},
  };
  for (const auto& c : cases) {
    FederationSnapshot snapshot{.StartTime = start, .TakenUtc = start + c.SinceStart, .LiveFor = 150s};
    ShardSnapshot shard{.ShardId = "alpha", .Online = c.Online};
    shard.Credential.Enabled = c.Enabled;
    // The last heartbeat lies before the start, so only Total tells whether the shard was heard
    // since. With LiveFor at 150 s, 10 s of silence still awaits and 151 s is offline.
    if (c.SeenBefore) shard.Credential.LastHeartbeatUtc = start - 30s;
    shard.Total.HeartbeatsAccepted = c.HeartbeatsSinceStart;
    auto& probes = shard.LastHour.Probes;
    probes[static_cast<std::size_t>(ProbeOutcome::Accepted)] = c.Accepted;
    probes[static_cast<std::size_t>(ProbeOutcome::Denied)] = c.Denied;
    probes[static_cast<std::size_t>(ProbeOutcome::TimedOut)] = c.TimedOut;
    probes[static_cast<std::size_t>(ProbeOutcome::Closed)] = c.Closed;
    EXPECT_EQ(ShardState::Of(shard, snapshot), c.State) << c.Name;
  }
}

}  // namespace
}  // namespace corvith
