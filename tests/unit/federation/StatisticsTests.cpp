/*
 * Checks the counting side of the federation code and the service's health flag. Events such as
 * heartbeats, probes and sessions are counted into running totals, and a Sample call stores a copy
 * of them; last-hour figures are the totals now minus the oldest copy kept. Order therefore
 * matters: what is counted before a Sample is in that copy, what comes after it shows up as
 * growth. Tests that check times pass them in or use a ManualClock, so none waits for real time.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/ServiceHealth.h"
#include "federation/ApplianceStatistics.h"
#include "federation/SampleRing.h"
#include "federation/ShardStatistics.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;

const UtcTime kStart = UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}};

// Seven pushes into three slots cover both the filling phase and repeated overwriting. From the
// fourth push on, each new sample drops the oldest: pushing 4 onto {1, 2, 3} leaves {2, 3, 4}.
TEST(SampleRingTest, KeepsTheNewestSamplesOldestFirst) {
  SampleRing<int, 3> ring;
  EXPECT_TRUE(ring.InOrder().empty());
  const std::vector<std::vector<int>> expected = {{1}, {1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}, {4, 5, 6}, {5, 6, 7}};
  for (int i = 1; i <= 7; ++i) {
    ring.Push(i);
    EXPECT_EQ(ring.InOrder(), expected[i - 1]) << i;
    EXPECT_EQ(ring.Oldest(), expected[i - 1].front());
  }
}

TEST(ShardStatisticsTest, PlayerHistoryKeeps24HoursOfFiveMinuteSamplesAndGapsWhileOffline) {
  ManualClock clock(kStart);
  ShardStatistics shard(clock);
  shard.CountHeartbeat(40, 120, FrameForm::Signed);
  const std::size_t extra = 5;
  for (std::size_t i = 0; i < kPlayerHistoryLength + extra; ++i) {
    const bool online = i % 10 != 0;
    // Offline steps send no heartbeat, so the last figures received are those of the step before.
    // Step 10 follows a heartbeat with 9 players, yet its sample has to show 0.
    if (online) shard.CountHeartbeat(static_cast<std::uint8_t>(i % 100), static_cast<std::uint16_t>(i), FrameForm::Signed);
    shard.Sample(kStart + i * kSampleInterval, online);
  }
  const auto history = shard.PlayerHistory();
  ASSERT_EQ(history.size(), kPlayerHistoryLength);
  EXPECT_EQ(history.front().When, kStart + extra * kSampleInterval);
  // N samples span N - 1 intervals: 288 samples five minutes apart cover 23 h 55 min.
  EXPECT_EQ(history.back().When - history.front().When, 24h - kSampleInterval);
  for (std::size_t i = 0; i < history.size(); ++i) {
    const std::size_t taken = i + extra;
    EXPECT_EQ(history[i].Online, taken % 10 != 0) << taken;
    EXPECT_EQ(history[i].Players, history[i].Online ? taken : 0) << taken;
    EXPECT_EQ(history[i].LoadPercent, history[i].Online ? taken % 100 : 0) << taken;
  }
}

TEST(ShardStatisticsTest, LastHourIsTheGrowthSinceTheOldestCopyOfTheHour) {
  ManualClock clock(kStart);
  ShardStatistics shard(clock);
  shard.CountAnsweredProbe(ProbeOutcome::Accepted, 2ms);
  EXPECT_EQ(shard.LastHour().Count(ProbeOutcome::Accepted), 1u);  // no copy yet: everything since start-up
  // One probe that timed out in each five-minute step.
  for (std::size_t step = 0; step < 20; ++step) {
    shard.Sample(kStart + step * kSampleInterval, true);
    // Counting after the Sample means the copy taken at step s holds s time-outs. After step 19
    // the total is 20 and the oldest copy, from step 7, holds 7, hence the 13 below.
    shard.CountFailedProbe(ProbeOutcome::TimedOut, "Timed out after 10000 ms");
  }
  // The oldest copy is twelve steps old: the hour's twelve steps and the current one count.
  const ShardCounts hour = shard.LastHour();
  EXPECT_EQ(hour.Count(ProbeOutcome::TimedOut), 13u);
  EXPECT_EQ(hour.Count(ProbeOutcome::Accepted), 0u);
  EXPECT_EQ(hour.FailedProbes(), 13u);
  EXPECT_EQ(shard.Counts().Count(ProbeOutcome::TimedOut), 20u);
  EXPECT_EQ(shard.Counts().Count(ProbeOutcome::Accepted), 1u);
  ASSERT_TRUE(shard.LastFailure());
  EXPECT_EQ(shard.LastFailure()->Text, "Timed out after 10000 ms");
}

TEST(ShardStatisticsTest, RoundTripsFallIntoTheirBucketsAndGiveQuantiles) {
  ShardStatistics shard;
  EXPECT_FALSE(shard.Counts().Latency.Quantile(0.5));
  // 1 ms is within the first bound; 1.001 ms is not.
  for (const std::chrono::microseconds roundTrip :
       {1000us, 1001us, 2000us, 7000us, 7000us, 7000us, 7000us, 7000us, 7000us, 60'000'000us}) {
    shard.CountAnsweredProbe(ProbeOutcome::Denied, roundTrip);
  }
  // 3 and 0x0F are counted in slots of their own; 0x10 and 0xFF share the slot for other reasons,
  // and a denial without a reason goes to the unknown slot.
  shard.CountDenialReason(3);
  shard.CountDenialReason(0x0F);
  shard.CountDenialReason(0x10);
  shard.CountDenialReason(0xFF);
  shard.CountDenialReason(std::nullopt);
  const ShardCounts counts = shard.Counts();
  EXPECT_EQ(counts.Latency.Buckets[0], 1u);
  EXPECT_EQ(counts.Latency.Buckets[1], 2u);
  EXPECT_EQ(counts.Latency.Buckets[3], 6u);
  EXPECT_EQ(counts.Latency.Buckets.back(), 1u);
  EXPECT_EQ(counts.Latency.Count(), 10u);
  EXPECT_EQ(counts.Latency.SumMicroseconds, 1000u + 1001 + 2000 + 6 * 7000 + 60'000'000);
  // A quantile is the upper bound, in seconds, of the bucket where the running count reaches that
  // share of the ten probes. The third probe lies within 2.5 ms, the fifth within 10 ms, and 0.95
  // needs the tenth, which is in the last, unbounded bucket.
  EXPECT_EQ(counts.Latency.Quantile(0.3), 0.0025);
  EXPECT_EQ(counts.Latency.Quantile(0.5), 0.01);
  EXPECT_EQ(counts.Latency.Quantile(0.95), std::numeric_limits<double>::infinity());
  EXPECT_EQ(counts.Count(ProbeOutcome::Denied), 10u);
  EXPECT_EQ(counts.DenialReasons[3], 1u);
  EXPECT_EQ(counts.DenialReasons[0x0F], 1u);
  EXPECT_EQ(counts.DenialReasons[kOtherDenialReason], 2u);
  EXPECT_EQ(counts.DenialReasons[kUnknownDenialReason], 1u);
}

TEST(ApplianceStatisticsTest, SamplingKeepsOnlyAuthorisedShardsAndMarksTheLiveOnes) {
  ManualClock clock(kStart);
  ApplianceStatistics statistics(clock);
  statistics.ForShard("Alpha")->CountHeartbeat(10, 25, FrameForm::Legacy);
  statistics.ForShard("gone")->CountChosen();
  EXPECT_EQ(statistics.ForShard("ALPHA"), statistics.ForShard("alpha"));
  // The first list decides which shards are kept, the second which are online. GONE is dropped
  // although it has a count; BETA, not counted before, still gets an offline sample.
  statistics.Sample({"ALPHA", "BETA"}, {"ALPHA"});
  const auto shards = statistics.Shards();
  ASSERT_EQ(shards.size(), 2u);
  EXPECT_FALSE(shards.contains("GONE"));
  const auto alpha = shards.at("ALPHA")->PlayerHistory();
  ASSERT_EQ(alpha.size(), 1u);
  EXPECT_TRUE(alpha[0].Online);
  EXPECT_EQ(alpha[0].Players, 25);
  EXPECT_EQ(alpha[0].When, kStart);
  EXPECT_FALSE(shards.at("BETA")->PlayerHistory()[0].Online);
}

TEST(ApplianceStatisticsTest, SessionsAreCountedByOutcomeWithThoseInProgress) {
  ApplianceStatistics statistics;
  statistics.CountSessionStarted();
  statistics.CountSessionStarted();
  EXPECT_EQ(statistics.SessionsInProgress(), 2);
  statistics.CountSessionEnded(SessionOutcome::HandedOff);
  EXPECT_EQ(statistics.SessionsInProgress(), 1);
  // This copy already holds one handed-off session, so the hour's growth is 2 - 1 = 1.
  statistics.Sample({}, {});
  statistics.CountSessionEnded(SessionOutcome::HandedOff);
  EXPECT_EQ(statistics.Totals().Count(SessionOutcome::HandedOff), 2u);
  EXPECT_EQ(statistics.LastHour().Count(SessionOutcome::HandedOff), 1u);
  EXPECT_EQ(statistics.SessionsInProgress(), 0);
}

// Health needs as many ListenerUp calls as the constructor was told to expect, here two.
TEST(ServiceHealthTest, HealthyOnceEveryListenerIsUpUntilShutdownBegins) {
  StopSignal stop;
  ServiceHealth health(2, stop);
  EXPECT_FALSE(health.Healthy());
  health.ListenerUp();
  EXPECT_FALSE(health.Healthy());
  health.ListenerUp();
  EXPECT_TRUE(health.Healthy());
  stop.Fire();
  EXPECT_FALSE(health.Healthy());
}

}  // namespace
}  // namespace corvith
