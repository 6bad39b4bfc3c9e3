// Where the client and registration ports listen: chosen addresses, IPv6, both families at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <system_error>

#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/BridgeClient.h"
#include "fixtures/FakeGameClient.h"
#include "fixtures/FakeShardServer.h"
#include "fixtures/LoopbackConnect.h"

namespace corvith {
namespace {

using testing::ApplianceProcess;
using testing::Bytes;
using testing::FakeGameClient;
using testing::FakeShardServer;

// The packet a finished login must end with. It is compared byte for byte in the two-family test
// and again with the IPv6 shard, so the relay may not change with the address family.
const Bytes kRelay{0x8C, 127, 0, 0, 1, 0x0A, 0x27, 0xDE, 0xAD, 0xBE, 0xEF};

// ConnectLoopback reports a failed connection by throwing std::system_error, which becomes false
// here; an exception of another type still fails the test. The descriptor is closed at once, since
// only the connecting matters.
bool Connects(std::uint16_t port, const char* address) {
  try {
    ::close(testing::ConnectLoopback(port, nullptr, address));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Sends an old-form frame for `shardId` from `address` (to the same address) and returns the reply line.
std::string Register(std::uint16_t port, const std::string& secret, const std::string& shardId,
                     std::uint16_t loginPort, const char* address) {
  // `address` is announced as the shard's public address and is also given to the connection as
  // both of its ends, so the frame names the address it comes from.
  testing::BridgeFrame frame{.ShardId = shardId, .ShardName = "Avalon", .PublicIp = address};
  frame.LoginPort = loginPort;
  frame.GamePort = 2599;
  // The signature is made from the id and name already in the frame, so both must be set before
  // this line.
  frame.Signature = testing::SignRegistration(secret, frame.ShardId, frame.ShardName);
  testing::RawConnection connection(port, address, address);
  connection.Send(frame.Line() + "\r\n");
  std::string reply = connection.Read(std::chrono::seconds(10), true).Bytes;
  // The reply may start with a UTF-8 byte-order mark; without dropping its three bytes, "OK" would
  // not compare equal.
  if (reply.starts_with("\xEF\xBB\xBF")) reply.erase(0, 3);
  // Cuts at the first CR or LF, so "OK\r\n" gives "OK"; with neither present the whole reply is
  // returned.
  return reply.substr(0, reply.find_first_of("\r\n"));
}

class ListenAddressTest : public ::testing::Test {
 protected:
  ListenAddressTest() { scratch.CopyAppliancePages(); }
  // A test that has already emptied `appliance` is left alone here; otherwise an interrupted
  // appliance must end with status 0.
  ~ListenAddressTest() override {
    if (!appliance) return;
    appliance->Interrupt();
    EXPECT_EQ(appliance->WaitForExit(), 0) << appliance->Errors();
  }

  // The key is written before the process starts, and `secret` is replaced at each call, so a
  // shard must be registered after the latest Start.
  void Start(testing::Environment variables) {
    secret = FileKeyStore(scratch.Path() / "federation_keys.json").AddOrRotateShard("avalon", "Avalon");
    appliance.emplace(ApplianceProcess::Options{.WorkingDirectory = scratch.Path(), .Variables = std::move(variables)});
    ASSERT_TRUE(appliance->WaitUntilReady()) << appliance->Output() << appliance->Errors();
    // Waited for separately from readiness, so that a test can connect to the client port straight
    // away.
    ASSERT_TRUE(appliance->WaitForOutput("[Gateway] Client Login Multiplexer listening on port"));
  }

  // Declared before `appliance` and so destroyed after it: the process never outlives its working
  // directory.
  testing::ScratchDirectory scratch;
  std::optional<ApplianceProcess> appliance;
  std::string secret;
};

TEST_F(ListenAddressTest, PortsListenOnlyOnTheChosenAddresses) {
  // The registration value has spaces around the address and a separator with nothing after it;
  // neither may hinder the start or add an address.
  Start({{"CLIENT_LISTEN", "127.0.0.1"}, {"REG_LISTEN", " 127.0.0.1 ; "}});
  EXPECT_TRUE(Connects(appliance->RegistrationPort(), "127.0.0.1"));
  EXPECT_FALSE(Connects(appliance->RegistrationPort(), "127.0.0.2")) << "a shard on another address is not taken";
  EXPECT_FALSE(Connects(appliance->RegistrationPort(), "::1"));
  EXPECT_TRUE(Connects(appliance->ClientPort(), "127.0.0.1"));
  EXPECT_FALSE(Connects(appliance->ClientPort(), "127.0.0.2"));
  const std::string client = std::to_string(appliance->ClientPort());
  // The newline straight after the port shows that no second address follows in the line.
  EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Game clients are taken on 127.0.0.1:" + client + "\n"));
  EXPECT_TRUE(appliance->WaitForOutput("[Control] Shards are taken on 127.0.0.1:" +
                                       std::to_string(appliance->RegistrationPort()) + "\n"));
}

// A client of either family logs in through to the relay; a dual-stack listener shows an IPv4 client as
// its IPv4 address.
TEST_F(ListenAddressTest, ClientsLogInOverBothFamilies) {
  // The same checks run against two listeners, one for each family, and against a single IPv6
  // wildcard listener that takes both.
  for (const char* listen : {"127.0.0.1;[::1]", "[::]"}) {
    SCOPED_TRACE(listen);
    appliance.reset();
    Start({{"CLIENT_LISTEN", listen}});
    FakeShardServer shard;
    ASSERT_EQ(Register(appliance->RegistrationPort(), secret, "avalon", shard.Port(), "127.0.0.1"), "OK");
    for (const char* address : {"127.0.0.1", "::1"}) {
      FakeGameClient client(appliance->ClientPort(), std::chrono::seconds(20), nullptr, address);
      EXPECT_EQ(client.FullLogin(), kRelay) << address;
      // An IPv6 address is shown in brackets to set it apart from the port, as in [::1]:50000.
      const std::string shown = std::string(address) == "::1" ? "[::1]" : address;
      EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Login Connection: " + shown + ":" +
                                           std::to_string(client.LocalPort()) + "\n"))
          << appliance->Output();
    }
    EXPECT_EQ(appliance->Output().find("::ffff:"), std::string::npos) << appliance->Output();
    appliance->Interrupt();
    EXPECT_EQ(appliance->WaitForExit(), 0) << appliance->Errors();
  }
  // The last process has already ended and been checked, so the fixture's destructor must not
  // interrupt it again.
  appliance.reset();
}

// A shard on IPv6 registers over IPv6 and is probed there; its server-list entry carries the last four
// bytes of its address (the entry's address field is IPv4 only; the client goes where the relay says).
TEST_F(ListenAddressTest, AnIpv6ShardIsProbedOverIpv6AndHandsOff) {
  Start({{"REG_LISTEN", "[::]"}, {"CLIENT_LISTEN", "[::]"}});
  FakeShardServer shard(FakeShardServer::Options{.Address = "::1"});
  ASSERT_EQ(Register(appliance->RegistrationPort(), secret, "avalon", shard.Port(), "::1"), "OK");
  FakeGameClient client(appliance->ClientPort(), std::chrono::seconds(20), nullptr, "::1");
  const Bytes list = client.Login();
  // Stops the test on a short list before the reads below, which take the first byte and the last
  // four.
  ASSERT_GE(list.size(), 6u + 40u);
  EXPECT_EQ(list[0], 0xA8);
  // The 16 bytes of ::1 are zeros up to a final 1, so its last four are 0, 0, 0, 1.
  EXPECT_EQ(Bytes(list.end() - 4, list.end()), (Bytes{0, 0, 0, 1}));
  client.Send(FakeGameClient::Selection(0));
  EXPECT_EQ(client.ReceivePacket(), kRelay);
  // The login's probe is the one handshake the shard sees; choosing it from the list adds none.
  EXPECT_EQ(shard.Handshakes().size(), 1u);
  EXPECT_TRUE(appliance->WaitForOutput("[Registry] Heartbeat OK: Avalon (::1:2599)"));
}

struct BadListenCase {
  const char* Setting;
  const char* Value;
  const char* Reported;
};

TEST(ListenAddressStartTests, AnAddressTheApplianceCannotListenOnIsNamed) {
  const BadListenCase cases[] = {
      // TEST-NET-1: no host has it.
      {"CLIENT_LISTEN", "192.0.2.1", "The client login service failed: client login listener on port"},
      {"REG_LISTEN", "2001:db8::1", "The registration service failed: registration listener on port"},
      {"CLIENT_LISTEN", "eth0", "CLIENT_LISTEN: 'eth0' is not an IP address"},
      {"ASPNETCORE_URLS", "http://192.0.2.1:5000",
       "The web service failed: web host on http://192.0.2.1:5000: Cannot assign requested address\n"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.Value);
    ApplianceProcess appliance({.Variables = {{bad.Setting, bad.Value}}});
    ASSERT_TRUE(appliance.WaitForErrors(bad.Reported)) << appliance.Output() << appliance.Errors();
    // Looked for separately because the first two expected texts stop before the address.
    EXPECT_NE(appliance.Errors().find(bad.Value), std::string::npos) << appliance.Errors();
    // The reason alone, for the operator: no error number, no library source line.
    EXPECT_EQ(appliance.Errors().find("[system:"), std::string::npos) << appliance.Errors();
    appliance.Interrupt();
    const auto status = appliance.WaitForExit();
    // No status means the process did not end; the test stops here rather than read an empty
    // optional.
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
  }
}

}  // namespace
}  // namespace corvith
