/*
 * Turns a shard's last hour of counters into advice for the operator. The first hint, if there is
 * one, explains the shard's standing: revoked, refused, awaited or silent. Further hints follow
 * from the share of probes that ended in each kind of failure, and from hand-offs that failed. A
 * shard with nothing to report gets an empty list.
 */
#include "console/ShardHints.h"

#include "console/ShardState.h"

namespace corvith::ShardHints {
namespace {

// A cause is worth a hint once it accounts for at least half of the hour's probes.
bool Dominates(std::uint64_t part, std::uint64_t whole) {
  // Doubling the part avoids the rounding of an integer division: 3 of 6 passes (6 >= 6), 3 of 7
  // does not (6 < 7). Requiring a part above zero keeps an hour without probes (0 of 0) from
  // giving a hint.
  return part > 0 && part * 2 >= whole;
}

// Answered probes count too, so a failure is measured against the whole hour's probes and not just
// against the other failures.
std::uint64_t AllProbes(const ShardCounts& counts) {
  std::uint64_t total = 0;
  for (const auto count : counts.Probes) total += count;
  return total;
}

}  // namespace

std::vector<std::string> For(const ShardSnapshot& shard, std::string_view state, std::string_view applianceAddress) {
  const std::string appliance = applianceAddress.empty() ? "the appliance's address" : std::string(applianceAddress);
  const ShardCounts& hour = shard.LastHour;
  const std::uint64_t probes = AllProbes(hour);
  const std::string place = shard.Credential.PublicIp.value_or("") + ":" + std::to_string(shard.Credential.LoginPort);
  std::vector<std::string> hints;
  // At most one branch applies, the most specific first. Revocation comes first because it
  // explains refused heartbeats by itself. The awaiting state must precede the offline test, since
  // such a shard is not online either and would be told to install a package.
  if (!shard.Credential.Enabled) {
    hints.push_back("The shard is revoked: its heartbeats are refused until it is restored.");
  } else if (hour.HeartbeatsAccepted == 0 && hour.HeartbeatsRefused > 0) {
    hints.push_back(
        "Heartbeats are refused (the last reason is below): an outdated package or a public address "
        "or login port that differs from the one on record; update the shard here and install its "
        "current package.");
  } else if (state == ShardState::kAwaitingHeartbeat) {
    // Nothing to install: bridges send their next frame within a heartbeat interval of the start.
    hints.push_back("The appliance started a moment ago: the shard's next heartbeat is awaited.");
  } else if (!shard.Online) {
    hints.push_back(
        "No heartbeat arrives: install the shard's federation package and check that the shard can "
        "reach the appliance's registration port.");
  }
  // The probe checks are separate, not a chain: with 3 timed out and 3 closed of 6 probes, both
  // hints appear.
  if (Dominates(hour.Count(ProbeOutcome::TimedOut), probes)) {
    hints.push_back(
        "Probes time out: the shard may be throttling the appliance's address; install the current "
        "bridge or exempt " +
        appliance + " by hand.");
  }
  if (Dominates(hour.Count(ProbeOutcome::Closed), probes)) {
    hints.push_back(
        "The shard closes probes without answering: its IP limiter or firewall is likely refusing the "
        "appliance; install the current bridge or exempt " +
        appliance + " by hand.");
  }
  if (Dominates(hour.Count(ProbeOutcome::Unreachable), probes)) {
    hints.push_back("The appliance cannot connect to " + place +
                    ": check the shard's public address and login "
                    "port, and that its firewall lets " +
                    appliance + " in.");
  }
  if (Dominates(hour.Count(ProbeOutcome::BadAnswer), probes)) {
    hints.push_back("The shard answers logins with something other than a server list: check that " + place +
                    " is the shard's login port.");
  }
  // Denials can be normal, so this asks for more than a half share: at least five, and no accepted
  // login. Five denied of 10 probes gives the hint; four of 4, or nine with one accepted, does
  // not.
  if (hour.Count(ProbeOutcome::Denied) >= 5 && hour.Count(ProbeOutcome::Accepted) == 0 &&
      hour.Count(ProbeOutcome::Denied) * 2 >= probes) {
    hints.push_back(
        "The shard denied every login of the last hour: players without an account there are denied "
        "normally, but if its own players are denied too, check that it does not block failed logins "
        "from " +
        appliance + ".");
  }
  // Measured against the players who chose the shard, not against probes: one failure among two
  // choices is enough.
  if (Dominates(hour.HandOffFailures, hour.Chosen)) {
    hints.push_back(
        "Players who chose the shard were not handed off: check that its game port is reachable and "
        "that it accepts game-login keys from the player's own address (see the shard operators' "
        "guide).");
  }
  return hints;
}

}  // namespace corvith::ShardHints
