#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "federation/FileKeyStore.h"
#include "federation/StatisticsSampler.h"
#include "fixtures/ApplianceProcess.h"
#include "unit/CapturedConsole.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;

// A shared history in memory: what it holds at start, and every round kept.
class MemoryHistory final : public PlayerHistoryStore {
 public:
  std::map<std::string, std::vector<PlayerSample>> LoadSince(UtcTime) override { return Earlier; }
  void Keep(const std::map<std::string, PlayerSample>& samples) override { Kept.push_back(samples); }

  std::map<std::string, std::vector<PlayerSample>> Earlier;
  std::vector<std::map<std::string, PlayerSample>> Kept;
};

class SwitchedTurn final : public PublishingTurn {
 public:
  bool IsOurs() override { return Ours; }
  bool Ours = true;
};

// A shared history puts the kept samples ahead of this process's own, and a round is kept only in the
// turns that are this appliance's.
TEST(StatisticsSamplerTest, LoadsTheSharedHistoryAndKeepsRoundsOnlyInItsTurn) {
  testing::ScratchDirectory scratch;
  FileKeyStore keys(scratch.Path() / "keys.json");
  ProxyConfig config;
  ::testing::internal::CaptureStdout();
  keys.Prepare();
  keys.AddOrRotateShard("alpha", "Alpha");
  ShardRegistry registry(config, keys);
  BlockingWork work(1);
  MemoryHistory history;
  SwitchedTurn turn;
  const UtcTime now = Clock::System().UtcNow();
  history.Earlier["ALPHA"] = {{now - 10min, true, 4, 1}, {now - 5min, false, 0, 0}};
  StatisticsSampler sampler(keys, registry, work, history, turn);

  sampler.RestoreHistory();
  sampler.SampleNow();
  turn.Ours = false;
  sampler.SampleNow();
  testing::TakeCapturedConsole();

  ASSERT_EQ(history.Kept.size(), 1u);
  ASSERT_EQ(history.Kept[0].size(), 1u);
  EXPECT_GE(history.Kept[0].at("ALPHA").When, now);
  std::vector<UtcTime> times;
  for (const PlayerSample& sample : registry.Statistics().ForShard("alpha")->PlayerHistory()) times.push_back(sample.When);
  ASSERT_EQ(times.size(), 4u);
  EXPECT_EQ(times[0], now - 10min);
  EXPECT_EQ(times[1], now - 5min);
  EXPECT_EQ(times[2], history.Kept[0].at("ALPHA").When);
}

}  // namespace
}  // namespace corvith
