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
#include "federation/FileKeyStore.h"
#include "fixtures/ApplianceProcess.h"

using namespace corvith;

namespace {

// Times one call on the steady clock, so a change of the system time during a run can't distort
// the figure.
double Microseconds(const std::function<void()>& operation) {
  const auto start = std::chrono::steady_clock::now();
  operation();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy and takes the upper middle for an even count: of 100 samples, index 50, the
// 51st smallest. `samples` must not be empty.
double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Median cost of `operation` and of the floor, measured alternately so both see the same machine load.
std::pair<double, double> MedianBesideFloor(int runs, const std::function<void(int)>& operation,
                                            const std::function<void()>& floor) {
  std::vector<double> costs, floors;
  for (int i = 0; i < runs; ++i) {
    floors.push_back(Microseconds(floor));
    // The run number goes to the operation so that it can pick a different shard each time.
    costs.push_back(Microseconds([&] { operation(i); }));
  }
  // Cost first, floor second: the table below divides `first` by `second`.
  return {Median(costs), Median(floors)};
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
    // The file must exist before it is read back below, where the result is dereferenced
    // unchecked.
    FederationKeyManager::Save(path, document);
    FileKeyStore store(path);
    // Taken before heartbeats and rotations rewrite the file, so the floor, the parse and the
    // printed size all use the initial content.
    const std::string bytes = *Files::ReadAll(path);
    const auto floorPath = scratch.Path() / "floor.json";
    const int runs = shards == 1000 ? 60 : 100;

    const auto floor = [&] { Files::ReplaceAtomically(floorPath, bytes); };
    const auto load = MedianBesideFloor(runs, [&](int) { FederationKeyManager::Load(path); }, floor);
    // A file changed by another writer (the command line, an editor) is parsed in full.
    const auto parse = MedianBesideFloor(runs, [&](int) { FederationKeyManager::Deserialize(bytes); }, floor);
    const auto heartbeat = MedianBesideFloor(
        runs,
        [&](int i) {
          // Wraps round the saved ids: with 10 shards, run 57 updates shard-7; with 1,000, the 60
          // runs each touch a different shard.
          FederationKeyManager::RecordHeartbeat(path, "shard-" + std::to_string(i % shards), Clock::System().UtcNow(),
                                                50, 10);
        },
        floor);
    // These ids were all saved above, so each call names an existing shard, never a new one.
    const auto add = MedianBesideFloor(
        runs, [&](int i) { store.AddOrRotateShard("shard-" + std::to_string(i % shards), "Shard"); },
        floor);
    // The first element spells out `std::pair` because the list's type is deduced from it; the
    // other braces convert to that type.
    for (auto [name, figures] : {std::pair{"Load", load}, {"Load (changed)", parse}, {"RecordHeartbeat", heartbeat}, {"AddOrRotateShard", add}})
      std::printf("%-8d %-18s %12.0f %12.0f %7.2fx\n", shards, name, figures.first, figures.second,
                  figures.first / figures.second);
    std::printf("%-8d %-18s %12zu bytes\n", shards, "file size", bytes.size());
  }
  // Printed for the reader to compare with the table; the exit status doesn't depend on it.
  std::printf("target: RecordHeartbeat at 1000 shards within 2.00x the floor\n");
}
