// One shard's counters, kept in memory: its login probes by outcome and round trip, the players who
// chose it, renewed logins, hand-off failures and heartbeats. Counting is lock-free (relaxed atomics),
// so the login path pays one atomic add per count; only the texts of the last failure and of the last
// refused heartbeat take a lock, and only when there is one to record.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/UtcTime.h"
#include "federation/FrameForm.h"
#include "federation/SampleRing.h"

namespace corvith {

// How a probe (the appliance's replay of a client's login to one shard) ended.
enum class ProbeOutcome : std::uint8_t {
  Accepted,     // the shard answered with its server list
  Denied,       // the shard answered with a login denied packet
  TimedOut,     // no answer within the probe's time limit
  Unreachable,  // the connection could not be made
  Closed,       // the shard closed or reset the connection without answering
  BadAnswer,    // the shard answered with something else
};
inline constexpr std::size_t kProbeOutcomeCount = 6;
inline constexpr std::array<std::string_view, kProbeOutcomeCount> kProbeOutcomeNames = {
    "accepted", "denied", "timed_out", "unreachable", "closed", "bad_answer"};

// Denials are counted by the shard's reason byte for 0x00 to 0x0F (the reasons clients know), then
// one slot for any higher byte and one for a reason byte that had not arrived with the packet's first.
inline constexpr std::size_t kNamedDenialReasons = 16;
inline constexpr std::size_t kOtherDenialReason = kNamedDenialReasons;
inline constexpr std::size_t kUnknownDenialReason = kNamedDenialReasons + 1;
inline constexpr std::size_t kDenialReasonSlots = kNamedDenialReasons + 2;

// Upper bounds of the probe round-trip buckets, in seconds; one more bucket holds the rest.
inline constexpr std::array<double, 12> kProbeLatencyBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                               0.1,   0.25,   0.5,   1.0,  2.5,   5.0};

// Round trips counted per bucket (not cumulative; the last bucket is above every bound) and their sum.
struct LatencyCounts {
  std::array<std::uint64_t, kProbeLatencyBounds.size() + 1> Buckets{};
  std::uint64_t SumMicroseconds = 0;

  std::uint64_t Count() const;
  // The upper bound of the bucket that holds the given fraction of the round trips (0.5: the median);
  // empty without round trips, infinity when it falls above the last bound.
  std::optional<double> Quantile(double fraction) const;
  LatencyCounts Minus(const LatencyCounts& earlier) const;
};

// A copy of a shard's counters at one moment.
struct ShardCounts {
  std::array<std::uint64_t, kProbeOutcomeCount> Probes{};
  std::array<std::uint64_t, kDenialReasonSlots> DenialReasons{};
  LatencyCounts Latency;
  std::uint64_t Chosen = 0;
  std::uint64_t RenewedLogins = 0;
  std::uint64_t HandOffFailures = 0;
  std::uint64_t HeartbeatsAccepted = 0;
  std::uint64_t HeartbeatsRefused = 0;
  std::uint64_t LegacyHeartbeats = 0;  // accepted heartbeats in the old, replayable frame form

  std::uint64_t Count(ProbeOutcome outcome) const { return Probes[static_cast<std::size_t>(outcome)]; }
  // Probes that neither got an answer of the shard's own (accepted or denied) nor were cancelled.
  std::uint64_t FailedProbes() const;
  ShardCounts Minus(const ShardCounts& earlier) const;
};

// Something that went wrong, with when.
struct TimedNote {
  UtcTime When{};
  std::string Text;
};

// One five-minute sample of a shard's heartbeats: offline when no heartbeat was live then.
struct PlayerSample {
  UtcTime When{};
  bool Online = false;
  std::uint16_t Players = 0;
  std::uint8_t LoadPercent = 0;
};

inline constexpr auto kSampleInterval = std::chrono::minutes(5);
// 24 hours of five-minute samples.
inline constexpr std::size_t kPlayerHistoryLength = 24 * 12;
// An hour of five-minute copies of the counters, and the one before them.
inline constexpr std::size_t kHourWindowLength = 12 + 1;

class ShardStatistics {
 public:
  explicit ShardStatistics(const Clock& clock = Clock::System()) : clock_(clock) {}
  ShardStatistics(const ShardStatistics&) = delete;
  ShardStatistics& operator=(const ShardStatistics&) = delete;

  // A probe that got an answer (accepted, denied or a bad answer) with its round trip, connect included.
  void CountAnsweredProbe(ProbeOutcome outcome, std::chrono::steady_clock::duration roundTrip);
  // A denial, with the shard's reason byte when it came with the packet's first byte.
  void CountDenialReason(std::optional<std::uint8_t> reason);
  // A probe that got no answer (timed out, unreachable, closed), with what the console was told.
  void CountFailedProbe(ProbeOutcome outcome, std::string failure);
  void CountChosen() { Add(chosen_); }
  void CountRenewedLogin() { Add(renewedLogins_); }
  void CountHandOffFailure(std::string failure);
  // An accepted heartbeat with the load and players its frame reported, and the frame's form.
  void CountHeartbeat(std::uint8_t loadPercent, std::uint16_t players, FrameForm form);
  // What a heartbeat accepted elsewhere reported, taken as the last one without counting it.
  void NoteReport(std::uint8_t loadPercent, std::uint16_t players, FrameForm form);
  void CountRefusedHeartbeat(std::string reason);

  ShardCounts Counts() const;
  std::optional<TimedNote> LastFailure() const;
  std::optional<TimedNote> LastRefusal() const;
  std::uint16_t LastPlayers() const { return lastPlayers_.load(std::memory_order_relaxed); }
  std::uint8_t LastLoadPercent() const { return lastLoad_.load(std::memory_order_relaxed); }
  // The form of the last accepted frame (a shard still on the old form needs a new bridge); empty before one.
  std::optional<FrameForm> LastFrameForm() const;

  // Takes this sample's players (the last heartbeat's, when `online`) and a copy of the counters;
  // returns the sample.
  PlayerSample Sample(UtcTime now, bool online);
  // The samples of the last 24 hours, oldest first.
  std::vector<PlayerSample> PlayerHistory() const;
  // Puts samples taken before this process started (oldest first) ahead of any taken since.
  void RestoreHistory(const std::vector<PlayerSample>& earlier);
  // The counters' growth since the oldest copy of the last hour (since start-up for a younger process).
  ShardCounts LastHour() const;

 private:
  static void Add(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
  void Note(std::optional<TimedNote>& note, std::string text);

  const Clock& clock_;
  std::array<std::atomic<std::uint64_t>, kProbeOutcomeCount> probes_{};
  std::array<std::atomic<std::uint64_t>, kDenialReasonSlots> denialReasons_{};
  std::array<std::atomic<std::uint64_t>, kProbeLatencyBounds.size() + 1> latencyBuckets_{};
  std::atomic<std::uint64_t> latencySumMicroseconds_{0};
  std::atomic<std::uint64_t> chosen_{0};
  std::atomic<std::uint64_t> renewedLogins_{0};
  std::atomic<std::uint64_t> handOffFailures_{0};
  std::atomic<std::uint64_t> heartbeatsAccepted_{0};
  std::atomic<std::uint64_t> heartbeatsRefused_{0};
  std::atomic<std::uint64_t> legacyHeartbeats_{0};
  std::atomic<std::uint16_t> lastPlayers_{0};
  std::atomic<std::uint8_t> lastLoad_{0};
  std::atomic<std::uint8_t> lastFrameForm_{0};  // 0 before the first heartbeat, else 1 + the form

  mutable std::mutex notesMutex_;
  std::optional<TimedNote> lastFailure_;
  std::optional<TimedNote> lastRefusal_;

  // Made at the first sample: a record that never reaches the registry (every frame's, until admitted)
  // stays small.
  struct Samples {
    SampleRing<PlayerSample, kPlayerHistoryLength> Players;
    SampleRing<ShardCounts, kHourWindowLength> HourWindow;
  };
  mutable std::mutex samplesMutex_;
  std::unique_ptr<Samples> samples_;
};

}  // namespace corvith
