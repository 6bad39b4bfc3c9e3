// The appliance's counters, kept in memory: client sessions by outcome and in progress, registration
// frames by reply, and every authorised shard's own counters and player history. Counting is lock-free;
// the per-shard map takes a lock only to find or create a shard's counters (at heartbeats, never per
// login: a live shard's record carries its counters) and to read or sample them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/UtcTime.h"
#include "federation/SampleRing.h"
#include "federation/ShardStatistics.h"

namespace corvith {

// How a game client's login session ended.
enum class SessionOutcome : std::uint8_t {
  EndedEarly,           // before a login request was read: the client left, stalled or the appliance stopped
  BadInput,             // the client sent something that is not a login request or a valid selection
  DeniedNoShardLive,    // no shard was live
  DeniedNoneAccepting,  // no live shard accepted the login
  AbandonedAtList,      // the client left or stalled at the server list
  HandedOff,            // the chosen shard's relay reached the client
  HandOffFailed,        // the chosen shard refused, failed or did not answer after the choice
  Throttled,            // over its address's login rate: denied without asking any shard
};
inline constexpr std::size_t kSessionOutcomeCount = 8;
inline constexpr std::array<std::string_view, kSessionOutcomeCount> kSessionOutcomeNames = {
    "ended_early",       "bad_input",  "denied_no_shard_live", "denied_none_accepting",
    "abandoned_at_list", "handed_off", "hand_off_failed",      "throttled"};

// Why a login was throttled: its address was over the login rate (denied at once), or it failed after
// too many failures from its address or of its account from there (answered after a delay).
enum class ThrottleReason : std::uint8_t { Rate, Failures };
inline constexpr std::size_t kThrottleReasonCount = 2;
inline constexpr std::array<std::string_view, kThrottleReasonCount> kThrottleReasonNames = {"rate", "failures"};

// The reply a registration frame got.
enum class RegistrationReply : std::uint8_t { Ok, Malformed, InvalidFields, Refused };
inline constexpr std::size_t kRegistrationReplyCount = 4;
inline constexpr std::array<std::string_view, kRegistrationReplyCount> kRegistrationReplyNames = {
    "ok", "malformed", "invalid_fields", "refused"};

// A copy of the appliance-wide counters at one moment.
struct TotalCounts {
  std::array<std::uint64_t, kSessionOutcomeCount> Sessions{};
  std::array<std::uint64_t, kRegistrationReplyCount> Registrations{};
  std::array<std::uint64_t, kThrottleReasonCount> ThrottledLogins{};

  std::uint64_t Count(SessionOutcome outcome) const { return Sessions[static_cast<std::size_t>(outcome)]; }
  TotalCounts Minus(const TotalCounts& earlier) const;
};

class ApplianceStatistics {
 public:
  explicit ApplianceStatistics(const Clock& clock = Clock::System());
  ApplianceStatistics(const ApplianceStatistics&) = delete;
  ApplianceStatistics& operator=(const ApplianceStatistics&) = delete;

  // The counters of the shard with this id (ignoring case), created on first use.
  std::shared_ptr<ShardStatistics> ForShard(std::string_view shardId);
  // Every shard's counters, by the upper-case form of its id.
  std::map<std::string, std::shared_ptr<ShardStatistics>> Shards() const;

  void CountSessionStarted() { sessionsInProgress_.fetch_add(1, std::memory_order_relaxed); }
  void CountSessionEnded(SessionOutcome outcome);
  void CountRegistrationReply(RegistrationReply reply);
  void CountLoginThrottled(ThrottleReason reason);
  std::int64_t SessionsInProgress() const { return sessionsInProgress_.load(std::memory_order_relaxed); }
  TotalCounts Totals() const;
  // The totals' growth since the oldest copy of the last hour (since start-up for a younger process).
  TotalCounts LastHour() const;
  UtcTime StartTime() const { return startTime_; }

  // One five-minute sample: every authorised shard (upper-case ids) takes a sample, online when its id is
  // in `liveIds`; the counters of shards no longer authorised are dropped. Returns the samples taken,
  // by upper-case id.
  std::map<std::string, PlayerSample> Sample(const std::set<std::string>& authorisedIds,
                                             const std::set<std::string>& liveIds);

 private:
  const Clock& clock_;
  const UtcTime startTime_;
  std::array<std::atomic<std::uint64_t>, kSessionOutcomeCount> sessions_{};
  std::array<std::atomic<std::uint64_t>, kRegistrationReplyCount> registrations_{};
  std::array<std::atomic<std::uint64_t>, kThrottleReasonCount> throttledLogins_{};
  std::atomic<std::int64_t> sessionsInProgress_{0};

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ShardStatistics>> shards_;
  SampleRing<TotalCounts, kHourWindowLength> hourWindow_;
};

}  // namespace corvith
