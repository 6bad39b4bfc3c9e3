// Cost of key-store operations at 10, 100 and 1,000 shards beside the floor of replacing a file of the
// same size (write + fsync + rename) measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/Files.h"
#include "federation/FederationKeyManager.h"
#include "fixtures/ApplianceProcess.h"

using namespace corvith;

namespace {

double MedianMicroseconds(int runs, const std::function<void(int)>& operation) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    operation(i);
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  testing::ScratchDirectory scratch;
  std::printf("%-8s %-18s %12s %12s %8s\n", "shards", "operation", "median us", "floor us", "ratio");
  for (int shards : {10, 100, 1000}) {
    const auto path = scratch.Path() / ("keys-" + std::to_string(shards) + ".json");
    FederationKeysDocument document;
    for (int i = 0; i < shards; ++i) {
      ShardCredential credential;
      credential.ShardName = std::string("Shard ").append(std::to_string(i));
      credential.SecretKey = Crypto::HexUpper(Crypto::SecureRandomBytes(32));
      credential.Description = "A federated shard with a modest description of itself";
      credential.PublicIp = std::string("203.0.113.").append(std::to_string(i % 250));
      credential.LastHeartbeatUtc = Clock::System().UtcNow();
      document.Shards.Set("shard-" + std::to_string(i), credential);
    }
    FederationKeyManager::Save(path, document);
    const std::string bytes = *Files::ReadAll(path);
    const auto floorPath = scratch.Path() / "floor.json";
    const int runs = shards == 1000 ? 60 : 100;

    const double floor = MedianMicroseconds(runs, [&](int) { Files::ReplaceAtomically(floorPath, bytes); });
    const double load = MedianMicroseconds(runs, [&](int) { FederationKeyManager::Load(path); });
    const double heartbeat = MedianMicroseconds(runs, [&](int i) {
      FederationKeyManager::RecordHeartbeat(path, "shard-" + std::to_string(i % shards), Clock::System().UtcNow(), 50,
                                            10);
    });
    const double add = MedianMicroseconds(runs, [&](int i) {
      FederationKeyManager::AddOrRotateShard(path, "shard-" + std::to_string(i % shards), "Shard");
    });
    for (auto [name, value] : {std::pair{"Load", load}, {"RecordHeartbeat", heartbeat}, {"AddOrRotateShard", add}})
      std::printf("%-8d %-18s %12.0f %12.0f %7.2fx\n", shards, name, value, floor, value / floor);
    std::printf("%-8d %-18s %12zu bytes\n", shards, "file size", bytes.size());
  }
  std::printf("target: RecordHeartbeat at 1000 shards within 2.00x the floor\n");
}
