#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/BridgeClient.h"
#include "fixtures/FakeGameClient.h"
#include "fixtures/HttpClient.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;
using testing::ApplianceProcess;
using testing::RawConnection;

// An appliance with small caps on every listener and one authorised shard, "alpha".
class ConnectionCapTest : public ::testing::Test {
 protected:
  ConnectionCapTest() {
    scratch.CopyAppliancePages();
    secret = FileKeyStore(scratch.Path() / "federation_keys.json").AddOrRotateShard("alpha", "Alpha Shard");
    ApplianceProcess::Options options;
    options.WorkingDirectory = scratch.Path();
    options.Variables = {{"CLIENT_MAX_CONNECTIONS", "3"},
                         {"CLIENT_MAX_SESSIONS_PER_ADDRESS", "2"},
                         {"REG_MAX_CONNECTIONS", "2"},
                         {"WEB_MAX_CONNECTIONS", "2"}};
    appliance.emplace(options);
    EXPECT_TRUE(appliance->WaitUntilReady()) << appliance->Output() << appliance->Errors();
    EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Client Login Multiplexer listening on port"));
    EXPECT_TRUE(appliance->WaitForErrors("Now listening on:"));
  }
  ~ConnectionCapTest() override {
    appliance->Interrupt();
    EXPECT_EQ(appliance->WaitForExit(), 0) << appliance->Errors();
  }

  // The frame is admitted, the console answers and a client login is answered (82 05: no shard is live
  // on a port that serves logins).
  void ExpectEveryOtherPortServes(std::uint16_t flooded) {
    if (flooded != appliance->RegistrationPort()) {
      testing::BridgeFrame frame{.ShardId = "alpha", .ShardName = "Alpha Shard"};
      frame.LoginPort = testing::FreeTcpPort();
      frame.Signature = testing::SignRegistration(secret, "alpha", "Alpha Shard");
      EXPECT_EQ(testing::BridgeClient(appliance->RegistrationPort()).Register(frame), "OK");
    }
    if (flooded != appliance->WebPort()) {
      EXPECT_EQ(testing::HttpClient(appliance->WebPort()).Get("/api/auth/status").Status, 200);
    }
    if (flooded != appliance->ClientPort()) {
      EXPECT_EQ(testing::FakeGameClient(appliance->ClientPort()).Login().at(0), 0x82);
    }
  }

  // A new connection from `source` is closed at once, before the appliance sends anything.
  void ExpectRefused(std::uint16_t port, const char* source = nullptr) {
    RawConnection refused(port, source);
    const auto received = refused.Read(2s);
    EXPECT_TRUE(received.Closed) << port;
    EXPECT_EQ(received.Bytes, "") << port;
  }

  // Waits until the appliance has taken `count` client connections as sessions. Every session thread
  // accepts from a listener of its own, so connections made a moment apart are not necessarily taken in
  // the order they were made; a cap is only exceeded by the ones taken after it filled.
  void WaitForClientSessions(int count) {
    const std::string sample = "\ncorvith_client_sessions_in_progress " + std::to_string(count) + "\n";
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (testing::HttpClient(appliance->WebPort()).Get("/metrics").Body.find(sample) != std::string::npos) return;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the appliance did not take " << count << " client sessions";
  }

  testing::ScratchDirectory scratch;
  std::string secret;
  std::optional<ApplianceProcess> appliance;
};

TEST_F(ConnectionCapTest, AFloodedRegistrationPortTurnsNewcomersAwayWhileTheOtherPortsServe) {
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 2; ++i) flood.push_back(std::make_unique<RawConnection>(appliance->RegistrationPort()));
  ExpectRefused(appliance->RegistrationPort());
  ExpectRefused(appliance->RegistrationPort());
  EXPECT_TRUE(
      appliance->WaitForOutput("[Control] Refused a connection from 127.0.0.1: 2 registration connections "
                               "are open, the most that REG_MAX_CONNECTIONS allows\n"));
  ExpectEveryOtherPortServes(appliance->RegistrationPort());

  flood.clear();  // the places come back once the appliance has seen the closes
  testing::BridgeFrame frame{.ShardId = "alpha", .ShardName = "Alpha Shard"};
  frame.Signature = testing::SignRegistration(secret, "alpha", "Alpha Shard");
  std::string reply;
  for (int attempt = 0; attempt < 50 && reply != "OK"; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(50ms);
    reply = testing::BridgeClient(appliance->RegistrationPort()).Exchange(frame.Line() + "\r\n").Line.value_or("");
  }
  EXPECT_EQ(reply, "OK");
}

TEST_F(ConnectionCapTest, AFloodedConsoleTurnsNewcomersAwayWhileTheOtherPortsServe) {
  RawConnection first(appliance->WebPort()), second(appliance->WebPort());
  ExpectRefused(appliance->WebPort());
  EXPECT_TRUE(
      appliance->WaitForOutput("[WebUX] Refused a connection from 127.0.0.1: 2 console connections are "
                               "open, the most that WEB_MAX_CONNECTIONS allows\n"));
  ExpectEveryOtherPortServes(appliance->WebPort());
}

TEST_F(ConnectionCapTest, ClientSessionsAreCappedPerSourceAddressAndInAll) {
  const auto port = appliance->ClientPort();
  RawConnection home1(port, "127.0.0.1"), home2(port, "127.0.0.1");
  WaitForClientSessions(2);
  ExpectRefused(port, "127.0.0.1");
  EXPECT_TRUE(
      appliance->WaitForOutput("[Gateway] Refused a connection from 127.0.0.1: it has 2 client sessions "
                               "open, the most that CLIENT_MAX_SESSIONS_PER_ADDRESS allows per address\n"));
  // Another household still gets in, up to the cap over all addresses. Refusal lines come at most once a
  // second, so the next one waits for its turn.
  RawConnection neighbour(port, "127.0.0.2");
  WaitForClientSessions(3);
  std::this_thread::sleep_for(1100ms);
  ExpectRefused(port, "127.0.0.3");
  EXPECT_TRUE(
      appliance->WaitForOutput("[Gateway] Refused a connection from 127.0.0.3: 3 client sessions are open, "
                               "the most that CLIENT_MAX_CONNECTIONS allows\n"));
  ExpectEveryOtherPortServes(port);
}

// The soft limit of the process's descriptors, from /proc.
std::string SoftDescriptorLimit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft;
    fields >> soft;
    return soft;
  }
  return "";
}

TEST(DescriptorLimitTest, TheApplianceRaisesItsSoftLimitToTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  const rlimit lowered{256, original.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);  // inherited by the appliance
  std::optional<ApplianceProcess> appliance;
  appliance.emplace();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_TRUE(appliance->WaitUntilReady()) << appliance->Errors();
  EXPECT_EQ(SoftDescriptorLimit(appliance->Pid()),
            original.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(original.rlim_max));
  appliance->Interrupt();
  EXPECT_EQ(appliance->WaitForExit(), 0);
}

}  // namespace
}  // namespace corvith
