// The shard bridge program against the real appliance and a fake shard, over real sockets: it lists the
// shard only while the shard answers, carries the shard's player count, reports refusals with what to
// fix, rides out an appliance restart, and takes the shard off the list when it stops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/FakeShardServer.h"
#include "fixtures/HttpClient.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ApplianceProcess;
using testing::FakeShardServer;

// Generous: suites run in parallel on as few as two cores.
constexpr auto kPatience = 40s;

class ShardBridgeTest : public ::testing::Test {
 protected:
  ShardBridgeTest() : shard(FakeShardServer::Options{.Port = testing::FreeTcpPort()}) {
    scratch.CopyAppliancePages();
    secret = FileKeyStore(Keys()).AddOrRotateShard("alpha", "Alpha Shard");
    SetOnRecord("127.0.0.1");
    shard.SetPlayers(7);
    StartAppliance();
  }

  ~ShardBridgeTest() override {
    if (bridge) {
      bridge->Terminate();
      EXPECT_EQ(bridge->WaitForExit(), 0) << bridge->Output() << bridge->Errors();
    }
    appliance->Interrupt();
    EXPECT_EQ(appliance->WaitForExit(), 0) << appliance->Errors();
  }

  fs::path Keys() const { return scratch.Path() / "federation_keys.json"; }

  void SetOnRecord(const std::string& publicIp) {
    ShardMetadata metadata;
    metadata.EmulatorType = "Sphere";
    metadata.PublicIp = publicIp;
    metadata.LoginPort = shard.Port();
    metadata.GamePort = shard.Port();
    FileKeyStore(Keys()).UpdateShardMetadata("alpha", metadata);
  }

  // On the ports of the first start when it is started again.
  void StartAppliance() {
    ApplianceProcess::Options options;
    options.WorkingDirectory = scratch.Path();
    if (appliance) {
      options.Variables = {{"REG_PORT", std::to_string(appliance->RegistrationPort())},
                           {"CLIENT_PORT", std::to_string(appliance->ClientPort())},
                           {"ASPNETCORE_URLS", "http://127.0.0.1:" + std::to_string(appliance->WebPort())}};
      appliance.reset();
    }
    appliance.emplace(options);
    ASSERT_TRUE(appliance->WaitUntilReady()) << appliance->Output() << appliance->Errors();
  }

  void StartBridge(const std::string& bridgeSecret) {
    const fs::path folder = scratch.Path() / "bridge";
    fs::create_directories(folder);
    config = folder / "alpha.conf";
    std::ofstream(config) << "appliance = 127.0.0.1:" << appliance->RegistrationPort() << "\n"
                          << "shard-id = alpha\nshard-name = Alpha Shard\n"
                          << "secret = " << bridgeSecret << "\n"
                          << "public-ip = 127.0.0.1\nlogin-port = " << shard.Port() << "\ngame-port = " << shard.Port()
                          << "\nemulator = Sphere\n"
                          << "watch = 127.0.0.1:" << shard.Port() << "\n"
                          << "heartbeat-interval = 5\nwatch-interval = 1\n";
    ::chmod(config.c_str(), 0600);
    ApplianceProcess::Options options;
    options.Binary = BRIDGE_BINARY;
    options.WorkingDirectory = folder;
    options.Arguments = {"--config", config.string()};
    bridge.emplace(options);
  }

  // The appliance's metric for shard alpha, or empty while the shard has none.
  std::optional<double> Metric(const std::string& name) {
    testing::HttpClient http(appliance->WebPort());
    const auto result = http.Get("/metrics");
    const std::string prefix = "\n" + name + "{shard=\"alpha\"} ";
    const auto at = result.Body.find(prefix);
    if (at == std::string::npos) return std::nullopt;
    return std::stod(result.Body.substr(at + prefix.size()));
  }

  bool WaitForListed(bool listed, std::chrono::seconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      if (Metric("corvith_shard_up").value_or(0) == (listed ? 1 : 0)) return true;
      std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  testing::ScratchDirectory scratch;
  std::string secret;
  FakeShardServer shard;
  std::optional<ApplianceProcess> appliance;
  fs::path config;
  std::optional<ApplianceProcess> bridge;
};

TEST_F(ShardBridgeTest, ListsTheShardOnlyWhileItAnswersWithItsPlayerCount) {
  StartBridge(secret);
  ASSERT_TRUE(WaitForListed(true)) << bridge->Output() << appliance->Output();
  EXPECT_EQ(Metric("corvith_shard_players"), 7);
  EXPECT_TRUE(appliance->WaitForOutput("[Registry] Heartbeat OK: Alpha Shard (127.0.0.1:" +
                                       std::to_string(shard.Port()) + ") [Load: 1%] [Players: 7]"));
  EXPECT_TRUE(bridge->WaitForOutput("[Bridge] Heartbeat accepted: 'Alpha Shard' is live on the federation"));

  // Well within the 150 s the appliance would otherwise keep a silent shard, both when the port closes
  // and when the shard stops answering on it.
  shard.ClosePort();
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForListed(false)) << bridge->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 60s);
  EXPECT_TRUE(bridge->WaitForOutput("[Bridge] Left the federation: 'Alpha Shard' is off the server list"));

  shard.SetPlayers(12);
  shard.OpenPort();
  ASSERT_TRUE(WaitForListed(true)) << bridge->Output();
  EXPECT_EQ(Metric("corvith_shard_players"), 12);

  shard.SetMode(FakeShardServer::Behaviour::Silent);
  ASSERT_TRUE(WaitForListed(false)) << bridge->Output();
  shard.SetMode(FakeShardServer::Behaviour::Accept);
  ASSERT_TRUE(WaitForListed(true)) << bridge->Output();

  // SIGTERM: the leave frame first, then exit status 0.
  bridge->Terminate();
  EXPECT_EQ(bridge->WaitForExit(), 0) << bridge->Output();
  EXPECT_TRUE(WaitForListed(false, 5s));
  EXPECT_EQ(bridge->Output().find(secret), std::string::npos);
  bridge.reset();
}

TEST_F(ShardBridgeTest, ReportsARefusalWithWhatToFixAndNeverPrintsTheSecret) {
  const std::string wrongSecret = "not-the-key-" + secret.substr(0, 8);
  StartBridge(wrongSecret);
  ASSERT_TRUE(bridge->WaitForOutput(
      "[Bridge] The appliance refused this shard: Unauthorized: Invalid HMAC signature for 'alpha'. To fix: the "
      "secret in " + config.string() + " is not this shard's current key", kPatience))
      << bridge->Output();
  EXPECT_FALSE(WaitForListed(true, 2s));
  EXPECT_EQ(bridge->Output().find(wrongSecret), std::string::npos);
  // Retried after growing pauses, not in a loop: a handful of frames at most in this time.
  std::this_thread::sleep_for(8s);
  const std::string output = appliance->Output();
  std::size_t refusals = 0;
  for (auto at = output.find("[Registry] Rejected 'Alpha Shard'"); at != std::string::npos;
       at = output.find("[Registry] Rejected 'Alpha Shard'", at + 1)) {
    ++refusals;
  }
  EXPECT_GE(refusals, 1u);
  EXPECT_LE(refusals, 4u);
}

TEST_F(ShardBridgeTest, ReportsAnAddressNotOnRecord) {
  SetOnRecord("127.0.0.2");
  StartBridge(secret);
  ASSERT_TRUE(bridge->WaitForOutput("[Bridge] The appliance refused this shard: Unauthorized: the appliance has "
                                    "127.0.0.2 on record for this shard, not 127.0.0.1",
                                    kPatience))
      << bridge->Output();
  EXPECT_TRUE(bridge->WaitForOutput("To fix: set public-ip and login-port in " + config.string()));
}

TEST_F(ShardBridgeTest, ComesBackAfterTheApplianceRestarts) {
  StartBridge(secret);
  ASSERT_TRUE(WaitForListed(true)) << bridge->Output();
  appliance->Interrupt();
  ASSERT_EQ(appliance->WaitForExit(), 0);
  ASSERT_TRUE(bridge->WaitForOutput("[Bridge] Cannot reach the appliance at 127.0.0.1:", kPatience))
      << bridge->Output();
  StartAppliance();
  // The restarted appliance starts with an empty live list; the bridge's next try lists the shard.
  ASSERT_TRUE(WaitForListed(true)) << bridge->Output() << appliance->Output();
  EXPECT_EQ(Metric("corvith_shard_players"), 7);
}

}  // namespace
}  // namespace corvith
