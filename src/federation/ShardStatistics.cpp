/*
 * Counts one shard's probes, hand-off failures and heartbeats, and turns the counts into last-hour
 * figures and a player history. The Count methods bump relaxed atomics, while the texts of the
 * last failure and refusal go through Note under a lock of their own. Counts() copies the atomics
 * into a plain ShardCounts; Sample() stores such a copy beside a player sample, and LastHour()
 * subtracts the oldest stored copy from a fresh one. The counters are never reset, so growth over
 * a period always comes from subtraction.
 */
#include "federation/ShardStatistics.h"

#include <algorithm>
#include <limits>

namespace corvith {
namespace {

template <std::size_t N>
std::array<std::uint64_t, N> Load(const std::array<std::atomic<std::uint64_t>, N>& counters) {
  std::array<std::uint64_t, N> values{};
  for (std::size_t i = 0; i < N; ++i) values[i] = counters[i].load(std::memory_order_relaxed);
  return values;
}

template <std::size_t N>
std::array<std::uint64_t, N> Minus(const std::array<std::uint64_t, N>& later,
                                   const std::array<std::uint64_t, N>& earlier) {
  std::array<std::uint64_t, N> values{};
  for (std::size_t i = 0; i < N; ++i) values[i] = later[i] - earlier[i];
  return values;
}

}  // namespace

std::uint64_t LatencyCounts::Count() const {
  std::uint64_t total = 0;
  for (const auto count : Buckets) total += count;
  return total;
}

// Walks the buckets upwards until the running count reaches the wanted share, so the answer is a
// bucket's bound, not a measured time. With three round trips in the 0.001 bucket and one in the
// 0.005 bucket, 0.5 wants 2 and gives 0.001, while 0.9 wants 3.6 and gives 0.005.
std::optional<double> LatencyCounts::Quantile(double fraction) const {
  const std::uint64_t total = Count();
  if (total == 0) return std::nullopt;
  const double wanted = fraction * static_cast<double>(total);
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kProbeLatencyBounds.size(); ++i) {
    seen += Buckets[i];
    if (static_cast<double>(seen) >= wanted) return kProbeLatencyBounds[i];
  }
  return std::numeric_limits<double>::infinity();
}

LatencyCounts LatencyCounts::Minus(const LatencyCounts& earlier) const {
  // Qualified because the member function of the same name hides the template above.
  return {corvith::Minus(Buckets, earlier.Buckets), SumMicroseconds - earlier.SumMicroseconds};
}

// Names the failing outcomes one by one, so a new ProbeOutcome counts as a failure only once it is
// added here.
std::uint64_t ShardCounts::FailedProbes() const {
  return Count(ProbeOutcome::TimedOut) + Count(ProbeOutcome::Unreachable) + Count(ProbeOutcome::Closed) +
         Count(ProbeOutcome::BadAnswer);
}

ShardCounts ShardCounts::Minus(const ShardCounts& earlier) const {
  // Filled by position, in the order the fields are declared. A field added at the end of
  // ShardCounts but not here would read 0; Counts() needs it as well.
  return {corvith::Minus(Probes, earlier.Probes),
          corvith::Minus(DenialReasons, earlier.DenialReasons),
          Latency.Minus(earlier.Latency),
          Chosen - earlier.Chosen,
          RenewedLogins - earlier.RenewedLogins,
          HandOffFailures - earlier.HandOffFailures,
          HeartbeatsAccepted - earlier.HeartbeatsAccepted,
          HeartbeatsRefused - earlier.HeartbeatsRefused,
          LegacyHeartbeats - earlier.LegacyHeartbeats};
}

void ShardStatistics::CountAnsweredProbe(ProbeOutcome outcome, std::chrono::steady_clock::duration roundTrip) {
  Add(probes_[static_cast<std::size_t>(outcome)]);
  const double seconds = std::chrono::duration<double>(roundTrip).count();
  // Finds the first bound not below the time, so a time equal to a bound belongs to that bucket:
  // 0.003 s lands at index 2 (0.005), and 6 s at index 12, the slot past the last bound.
  const auto bucket =
      std::lower_bound(kProbeLatencyBounds.begin(), kProbeLatencyBounds.end(), seconds) - kProbeLatencyBounds.begin();
  Add(latencyBuckets_[static_cast<std::size_t>(bucket)]);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(roundTrip).count();
  latencySumMicroseconds_.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(micros, 0)),
                                    std::memory_order_relaxed);
}

void ShardStatistics::CountDenialReason(std::optional<std::uint8_t> reason) {
  // A missing byte goes to slot 17, 0x05 to slot 5 and 0x10 to slot 16. The empty case is tested
  // first because the next test reads the value.
  const std::size_t slot = !reason                         ? kUnknownDenialReason
                           : *reason < kNamedDenialReasons ? std::size_t{*reason}
                                                           : kOtherDenialReason;
  Add(denialReasons_[slot]);
}

void ShardStatistics::CountFailedProbe(ProbeOutcome outcome, std::string failure) {
  Add(probes_[static_cast<std::size_t>(outcome)]);
  Note(lastFailure_, std::move(failure));
}

void ShardStatistics::CountHandOffFailure(std::string failure) {
  Add(handOffFailures_);
  // Shares lastFailure_ with failed probes, so the later of the two kinds replaces the earlier.
  Note(lastFailure_, std::move(failure));
}

void ShardStatistics::CountHeartbeat(std::uint8_t loadPercent, std::uint16_t players, FrameForm form) {
  NoteReport(loadPercent, players, form);
  Add(heartbeatsAccepted_);
  if (form == FrameForm::Legacy) Add(legacyHeartbeats_);
}

void ShardStatistics::NoteReport(std::uint8_t loadPercent, std::uint16_t players, FrameForm form) {
  lastPlayers_.store(players, std::memory_order_relaxed);
  lastFrameForm_.store(static_cast<std::uint8_t>(1 + static_cast<std::uint8_t>(form)), std::memory_order_relaxed);
  lastLoad_.store(loadPercent, std::memory_order_relaxed);
}

void ShardStatistics::CountRefusedHeartbeat(std::string reason) {
  Add(heartbeatsRefused_);
  Note(lastRefusal_, std::move(reason));
}

void ShardStatistics::Note(std::optional<TimedNote>& note, std::string text) {
  const UtcTime now = clock_.UtcNow();
  std::lock_guard guard(notesMutex_);
  note = TimedNote{now, std::move(text)};
}

ShardCounts ShardStatistics::Counts() const {
  // Each counter is loaded by itself, so an event counted meanwhile may show in one field and not
  // yet in another.
  return {Load(probes_),
          Load(denialReasons_),
          {Load(latencyBuckets_), latencySumMicroseconds_.load(std::memory_order_relaxed)},
          chosen_.load(std::memory_order_relaxed),
          renewedLogins_.load(std::memory_order_relaxed),
          handOffFailures_.load(std::memory_order_relaxed),
          heartbeatsAccepted_.load(std::memory_order_relaxed),
          heartbeatsRefused_.load(std::memory_order_relaxed),
          legacyHeartbeats_.load(std::memory_order_relaxed)};
}

std::optional<TimedNote> ShardStatistics::LastFailure() const {
  std::lock_guard guard(notesMutex_);
  return lastFailure_;
}

std::optional<FrameForm> ShardStatistics::LastFrameForm() const {
  const std::uint8_t stored = lastFrameForm_.load(std::memory_order_relaxed);
  if (stored == 0) return std::nullopt;
  return static_cast<FrameForm>(stored - 1);
}

std::optional<TimedNote> ShardStatistics::LastRefusal() const {
  std::lock_guard guard(notesMutex_);
  return lastRefusal_;
}

PlayerSample ShardStatistics::Sample(UtcTime now, bool online) {
  const PlayerSample sample{now, online, online ? LastPlayers() : std::uint16_t{0},
                            online ? LastLoadPercent() : std::uint8_t{0}};
  const ShardCounts counts = Counts();
  std::lock_guard guard(samplesMutex_);
  if (!samples_) samples_ = std::make_unique<Samples>();
  samples_->Players.Push(sample);
  samples_->HourWindow.Push(counts);
  return sample;
}

void ShardStatistics::RestoreHistory(const std::vector<PlayerSample>& earlier) {
  std::lock_guard guard(samplesMutex_);
  // Copied out before the ring is emptied and pushed back after the earlier samples, which keeps
  // the order oldest first.
  auto since = samples_ ? samples_->Players.InOrder() : std::vector<PlayerSample>();
  if (!samples_) samples_ = std::make_unique<Samples>();
  samples_->Players = {};
  for (const PlayerSample& sample : earlier) samples_->Players.Push(sample);
  for (const PlayerSample& sample : since) samples_->Players.Push(sample);
}

std::vector<PlayerSample> ShardStatistics::PlayerHistory() const {
  std::lock_guard guard(samplesMutex_);
  return samples_ ? samples_->Players.InOrder() : std::vector<PlayerSample>();
}

ShardCounts ShardStatistics::LastHour() const {
  const ShardCounts now = Counts();
  std::lock_guard guard(samplesMutex_);
  // Before the first sample the counters themselves are the growth, as they start at 0. With
  // Chosen at 40 in the oldest copy and 55 now, the result is 15.
  return samples_ ? now.Minus(samples_->HourWindow.Oldest()) : now;
}

}  // namespace corvith
