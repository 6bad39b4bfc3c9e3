/*
 * Checks the advice the console shows for a shard, derived from its last hour of counters, its
 * credential and its state. Each case starts from a healthy snapshot and changes the counters that
 * matter, then ShardHints::For turns it into a list of sentences. The order of hints is checked as
 * well as their number. Most expectations compare sentence beginnings; a separate test fixes one
 * sentence in full.
 */
#include <gtest/gtest.h>

#include <functional>

#include "console/ShardHints.h"
#include "console/ShardState.h"

namespace corvith {
namespace {

// A live, enabled shard at 203.0.113.7:2593 whose last hour is set by `hour`.
ShardSnapshot Shard(const std::function<void(ShardCounts&)>& hour, bool online = true, bool enabled = true) {
  ShardSnapshot shard{.ShardId = "alpha", .Online = online};
  shard.Credential.PublicIp = "203.0.113.7";
  shard.Credential.LoginPort = 2593;
  shard.Credential.Enabled = enabled;
  shard.LastHour.HeartbeatsAccepted = 60;
  // Runs after the defaults are set, so a case can overwrite them, as "heartbeats refused" does
  // when it puts the accepted count back to 0.
  hour(shard.LastHour);
  return shard;
}

auto Probes(ProbeOutcome outcome, std::uint64_t count) {
  // Captures by value because the returned function outlives the parameters. It adds to a single
  // outcome's slot, so several can be applied to the same counters to build a mix.
  return [=](ShardCounts& counts) { counts.Probes[static_cast<std::size_t>(outcome)] += count; };
}

TEST(ShardHintsTest, NameTheKnownCauseOnceItAccountsForHalfTheHour) {
  // Changes no counters; what is expected then follows from the state and the credential.
  const auto none = [](ShardCounts&) {};
  struct Case {
    const char* Name;
    ShardSnapshot Shard;
    std::vector<std::string> Starts;  // how each expected hint begins, in order
    std::string_view State = {};      // online or offline by the shard when not given
  };
  // A cause is named from half the attempts upwards: 3 time-outs against 4 accepted probes is 3 of
  // 7 and stays silent, while 2 failures in 4 hand-offs is exactly half and counts. Denials follow
  // another rule: 5 with no accepted probe give a hint and 4 do not, and the healthy shard has 60
  // of them beside 40 accepted ones without any hint.
  const Case cases[] = {
      {"a healthy shard",
       Shard([](ShardCounts& c) {
         Probes(ProbeOutcome::Accepted, 40)(c);
         Probes(ProbeOutcome::Denied, 60)(c);
         Probes(ProbeOutcome::TimedOut, 2)(c);
         c.Chosen = 30;
         c.HandOffFailures = 1;
       }),
       {}},
      {"probes time out", Shard(Probes(ProbeOutcome::TimedOut, 3)), {"Probes time out"}},
      {"time-outs are a minority",
       Shard([](ShardCounts& c) {
         Probes(ProbeOutcome::TimedOut, 3)(c);
         Probes(ProbeOutcome::Accepted, 4)(c);
       }),
       {}},
      {"the shard closes probes", Shard(Probes(ProbeOutcome::Closed, 5)), {"The shard closes probes"}},
      {"no connection",
       Shard(Probes(ProbeOutcome::Unreachable, 1)),
       {"The appliance cannot connect to 203.0.113.7:2593"}},
      {"not a login port", Shard(Probes(ProbeOutcome::BadAnswer, 1)), {"The shard answers logins with something"}},
      {"every login denied", Shard(Probes(ProbeOutcome::Denied, 5)), {"The shard denied every login"}},
      {"a few denials are normal", Shard(Probes(ProbeOutcome::Denied, 4)), {}},
      {"hand-offs fail",
       Shard([](ShardCounts& c) {
         Probes(ProbeOutcome::Accepted, 4)(c);
         c.Chosen = 4;
         c.HandOffFailures = 2;
       }),
       {"Players who chose the shard were not handed off"}},
      {"heartbeats refused",
       Shard(
           [](ShardCounts& c) {
             c.HeartbeatsAccepted = 0;
             c.HeartbeatsRefused = 3;
           },
           false),
       {"Heartbeats are refused"}},
      {"never heard from", Shard(none, false), {"No heartbeat arrives"}},
      {"awaited after the appliance's start", Shard(none, false), {"The appliance started a moment ago"},
       ShardState::kAwaitingHeartbeat},
      {"revoked and silent", Shard(none, false, false), {"The shard is revoked"}},
      {"offline, and its last probes timed out",
       Shard(Probes(ProbeOutcome::TimedOut, 1), false),
       {"No heartbeat arrives", "Probes time out"}},
  };
  for (const auto& c : cases) {
    // A state given by the case wins, since waiting for a first heartbeat cannot be told from the
    // Online flag; otherwise that flag picks online or offline.
    const std::string_view state =
        !c.State.empty() ? c.State : c.Shard.Online ? ShardState::kOnline : ShardState::kOffline;
    const auto hints = ShardHints::For(c.Shard, state, "login.example.net");
    // Fatal on purpose, because the loop below indexes Starts by the position of the hint. The
    // first hint is printed to show what came instead.
    ASSERT_EQ(hints.size(), c.Starts.size()) << c.Name << ": " << (hints.empty() ? "" : hints.front());
    for (std::size_t i = 0; i < hints.size(); ++i)
      EXPECT_TRUE(hints[i].starts_with(c.Starts[i])) << c.Name << ": " << hints[i];
  }
}

TEST(ShardHintsTest, NameTheAppliancesPublicHostOrSayItInWords) {
  // One time-out as the sole probe is the whole hour's total, so the hint appears.
  const auto timedOut = Shard(Probes(ProbeOutcome::TimedOut, 1));
  EXPECT_EQ(ShardHints::For(timedOut, ShardState::kOnline, "login.example.net").front(),
            "Probes time out: the shard may be throttling the appliance's address; install the current bridge or "
            "exempt login.example.net by hand.");
  // With no public host configured, the sentence describes the address in words and leaves no gap
  // where the name would stand.
  EXPECT_NE(ShardHints::For(timedOut, ShardState::kOnline, "").front().find("exempt the appliance's address by hand"), std::string::npos);
}

}  // namespace
}  // namespace corvith
