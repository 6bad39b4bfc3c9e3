// Registration throughput: accepted frames per second and frame round trips with 1,000 authorised shards
// in the key store and 64 concurrent bridges, against the running appliance. Baseline measured in the
// same run: the key-store floor, one write + fsync + rename of a file of the key store's size. Heartbeats
// that arrive together share one replacement of the file, so the appliance must accept well over one
// frame per replacement: the bench fails below kTargetRatio.
//
// Environment: BENCH_SERVER_CPUS ("0,1") places the appliance on those CPUs; the bridges run anywhere.
// BENCH_APPLIANCE_BINARY runs another build of the appliance (to compare two builds with this bench).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "ServerCpus.h"
#include "common/Crypto.h"
#include "common/Files.h"
#include "federation/FederationKeyManager.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/BridgeClient.h"

namespace {

using namespace corvith;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kShards = 1000;
constexpr int kBridges = 64;
constexpr auto kLoadTime = 8s;
constexpr double kTargetRatio = 1.30;

struct Shard {
  std::string Id, Name, Secret;
};

std::vector<Shard> AuthoriseShards(const std::filesystem::path& keys) {
  FederationKeysDocument document;
  std::vector<Shard> shards;
  for (int i = 0; i < kShards; ++i) {
    Shard shard{"shard-" + std::to_string(i), "Bench Shard " + std::to_string(i),
                Crypto::HexUpper(Crypto::SecureRandomBytes(32))};
    ShardCredential credential;
    credential.ShardName = shard.Name;
    credential.SecretKey = shard.Secret;
    credential.PublicIp = "127.0.0.1";
    document.Shards.Set(shard.Id, credential);
    shards.push_back(std::move(shard));
  }
  FederationKeyManager::Save(keys, document);
  return shards;
}

// Replacements per second of a file of `size` bytes, the way the key store replaces itself.
double KeyStoreFloor(const std::filesystem::path& folder, std::size_t size) {
  const std::string content(size, 'x');
  const auto path = folder / "floor.json";
  int count = 0;
  const auto start = Steady::now();
  while (Steady::now() - start < 3s) {
    Files::ReplaceAtomically(path, content);
    ++count;
  }
  return count / std::chrono::duration<double>(Steady::now() - start).count();
}

double Percentile(std::vector<double>& values, double fraction) {
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

}  // namespace

int main() {
  testing::ScratchDirectory scratch;
  scratch.CopyAppliancePages();
  const auto keys = scratch.Path() / "federation_keys.json";
  const auto shards = AuthoriseShards(keys);
  const auto keyStoreSize = std::filesystem::file_size(keys);

  const double floorRate = KeyStoreFloor(scratch.Path(), keyStoreSize);

  testing::ApplianceProcess::Options options;
  options.WorkingDirectory = scratch.Path();
  if (const char* binary = std::getenv("BENCH_APPLIANCE_BINARY")) options.Binary = binary;
  std::optional<testing::ApplianceProcess> started;
  {
    const testing::OnServerCpus placed;
    started.emplace(options);
  }
  testing::ApplianceProcess& appliance = *started;
  if (!appliance.WaitUntilReady()) {
    std::fprintf(stderr, "The appliance did not start:\n%s\n", appliance.Errors().c_str());
    return 1;
  }
  const testing::BridgeClient bridge(appliance.RegistrationPort());

  std::atomic<bool> failed = false;
  std::vector<std::vector<double>> roundTrips(kBridges);
  std::vector<std::thread> bridges;
  const auto start = Steady::now();
  for (int b = 0; b < kBridges; ++b) {
    bridges.emplace_back([&, b] {
      for (int i = b; Steady::now() - start < kLoadTime; i += kBridges) {
        const Shard& shard = shards[static_cast<std::size_t>(i % kShards)];
        testing::BridgeFrame frame;
        frame.ShardId = shard.Id;
        frame.ShardName = shard.Name;
        frame.Signature = testing::SignRegistration(shard.Secret, shard.Id, shard.Name);
        const auto sent = Steady::now();
        if (bridge.Register(frame) != "OK") failed = true;
        roundTrips[static_cast<std::size_t>(b)].push_back(
            std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
      }
    });
  }
  for (auto& thread : bridges) thread.join();
  const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
  appliance.Interrupt();
  appliance.WaitForExit();

  std::vector<double> all;
  for (const auto& list : roundTrips) all.insert(all.end(), list.begin(), list.end());
  const double rate = static_cast<double>(all.size()) / elapsed;
  const double ratio = rate / floorRate;
  std::printf("registration_bench: %d authorised shards (key store %ju bytes), %d concurrent bridges, %.0f s, "
              "appliance on %d CPUs\n",
              kShards, static_cast<std::uintmax_t>(keyStoreSize), kBridges, elapsed, testing::ServerCpuCount());
  std::printf("  accepted frames/s   %10.1f   key-store floor (write+fsync+rename)/s %10.1f   ratio %.2f (target >= %.2f)\n",
              rate, floorRate, ratio, kTargetRatio);
  std::printf("  frame round trip    p50 %.2f ms   p99 %.2f ms   floor per replacement %.2f ms\n", Percentile(all, 0.50),
              Percentile(all, 0.99), 1000.0 / floorRate);
  if (failed) std::printf("  some frames were not answered OK\n");
  if (ratio < kTargetRatio) {
    std::printf("  below target: accepted frames/s under %.2f times the key-store floor\n", kTargetRatio);
  }
  return failed || ratio < kTargetRatio ? 1 : 0;
}
