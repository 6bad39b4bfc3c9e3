// Game-client logins through the real appliance to fake shards over real sockets.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/BridgeClient.h"
#include "fixtures/FakeGameClient.h"
#include "fixtures/FakeShardServer.h"
#include "fixtures/HttpClient.h"
#include "fixtures/LoopbackConnect.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;
using testing::ApplianceProcess;
using testing::Bytes;
using testing::FakeGameClient;
using testing::FakeShardServer;
using Behaviour = FakeShardServer::Behaviour;

struct LiveShard {
  std::string Name;
  Behaviour Mode = Behaviour::Accept;
  int Load = 12;
  int TimeZone = 3;
  bool Unreachable = false;  // registered with a login port nobody listens on
  std::chrono::milliseconds IdleLimit{0};  // the shard closes login connections idle this long
};

const Bytes kRelay{0x8C, 127, 0, 0, 1, 0x0A, 0x27, 0xDE, 0xAD, 0xBE, 0xEF};

// One 40-byte server-list entry as the appliance builds it for a shard at 127.0.0.1.
Bytes Entry(std::uint16_t index, const std::string& name, std::uint8_t load, std::uint8_t timeZone) {
  Bytes entry{static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
  Bytes field(32, 0);
  std::copy(name.begin(), name.end(), field.begin());
  entry.insert(entry.end(), field.begin(), field.end());
  entry.insert(entry.end(), {load, timeZone, 127, 0, 0, 1});
  return entry;
}

// Each fragment must appear after the previous one (the last one is awaited first).
void ExpectInOrder(ApplianceProcess& appliance, const std::vector<std::string>& fragments) {
  ASSERT_TRUE(appliance.WaitForOutput(fragments.back())) << fragments.back() << "\n" << appliance.Output();
  const std::string output = appliance.Output();
  std::size_t at = 0;
  for (const auto& fragment : fragments) {
    const auto found = output.find(fragment, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << fragment << "\n" << output;
    at = found + fragment.size();
  }
}

class GatewayTest : public ::testing::Test {
 protected:
  GatewayTest() { scratch.CopyAppliancePages(); }
  ~GatewayTest() override {
    if (!appliance) return;
    appliance->Interrupt();
    EXPECT_EQ(appliance->WaitForExit(), 0) << appliance->Errors();
  }

  // Authorises and starts a fake login server per shard, starts the appliance and makes them live.
  void Start(const std::vector<LiveShard>& shards, testing::Environment variables = {},
             bool leaveOutputUnread = false) {
    std::vector<std::string> secrets;
    for (std::size_t i = 0; i < shards.size(); ++i) {
      secrets.push_back(FileKeyStore(Keys()).AddOrRotateShard("shard" + std::to_string(i), shards[i].Name));
    }
    appliance.emplace(ApplianceProcess::Options{
        .WorkingDirectory = scratch.Path(), .Variables = std::move(variables), .LeaveOutputUnread = leaveOutputUnread});
    if (leaveOutputUnread) {
      ASSERT_TRUE(WaitUntilListening(appliance->ClientPort()) && WaitUntilListening(appliance->RegistrationPort()));
    } else {
      ASSERT_TRUE(appliance->WaitForOutput("[Gateway] Client Login Multiplexer listening on port " +
                                           std::to_string(appliance->ClientPort()) + "\n"))
          << appliance->Output() << appliance->Errors();
      ASSERT_TRUE(appliance->WaitUntilReady());
    }
    for (std::size_t i = 0; i < shards.size(); ++i) {
      servers.push_back(std::make_unique<FakeShardServer>(
          FakeShardServer::Options{.Mode = shards[i].Mode, .IdleLimit = shards[i].IdleLimit}));
      testing::BridgeFrame frame{.ShardId = "shard" + std::to_string(i), .ShardName = shards[i].Name};
      frame.LoginPort = shards[i].Unreachable ? testing::FreeTcpPort() : servers.back()->Port();
      frame.GamePort = 2599;
      frame.LoadPercent = shards[i].Load;
      frame.TimeZone = shards[i].TimeZone;
      frame.Signature = testing::SignRegistration(secrets[i], frame.ShardId, frame.ShardName);
      ASSERT_EQ(testing::BridgeClient(appliance->RegistrationPort()).Register(frame), "OK");
      frames.push_back(frame);
    }
    baselineDescriptors = appliance->SettledDescriptorCount();
  }

  std::filesystem::path Keys() const { return scratch.Path() / "federation_keys.json"; }

  // For an appliance whose console is not read: its port accepts connections.
  static bool WaitUntilListening(std::uint16_t port) {
    for (int attempt = 0; attempt < 300; ++attempt) {
      try {
        close(testing::ConnectLoopback(port));
        return true;
      } catch (const std::system_error&) {
        std::this_thread::sleep_for(50ms);
      }
    }
    return false;
  }

  FakeGameClient Client() { return FakeGameClient(appliance->ClientPort()); }
  static std::string Endpoint(const FakeGameClient& client) { return "127.0.0.1:" + std::to_string(client.LocalPort()); }

  // Every shard connection has been closed by the appliance and its descriptors are back to baseline.
  void ExpectEverythingClosed() {
    for (const auto& server : servers) {
      if (!server) continue;  // a shard the test took down
      EXPECT_TRUE(server->WaitForOpenAtMost(0)) << server->OpenConnections();
    }
    // Back to baseline and staying there for a moment (a connection may still wait to be accepted).
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int settled = 0;
    while (settled < 15 && std::chrono::steady_clock::now() < deadline) {
      settled = appliance->OpenDescriptorCount() <= baselineDescriptors ? settled + 1 : 0;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_LE(appliance->OpenDescriptorCount(), baselineDescriptors);
  }

  testing::ScratchDirectory scratch;
  std::optional<ApplianceProcess> appliance;
  std::vector<std::unique_ptr<FakeShardServer>> servers;
  std::vector<testing::BridgeFrame> frames;  // each shard's registration, for its heartbeats
  std::size_t baselineDescriptors = 0;
};

TEST_F(GatewayTest, ClientSeesOnlyAcceptingShardsAndGetsTheChosenShardsRelay) {
  Start({{.Name = "Aardvark", .Mode = Behaviour::Refuse},
         {.Name = "Avalon", .Load = 12, .TimeZone = 0},
         {.Name = "Camelot", .Load = 40, .TimeZone = 7}});
  for (const bool seedPacket : {false, true}) {
    auto client = Client();
    const Bytes list = client.Login(seedPacket);
    Bytes expected{0xA8, 0x00, 0x56, 0x5D, 0x00, 0x02};
    for (const auto& entry : {Entry(0, "Avalon", 12, 0), Entry(1, "Camelot", 40, 7)}) {
      expected.insert(expected.end(), entry.begin(), entry.end());
    }
    EXPECT_EQ(list, expected);
    client.Send(FakeGameClient::Selection(1));
    const Bytes relay = client.Receive(11);
    EXPECT_EQ(relay, (Bytes{0x8C, 127, 0, 0, 1, 0x0A, 0x27, 0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_TRUE(client.WaitForClose());

    Bytes handshake = seedPacket ? FakeGameClient::SeedPacket() : FakeGameClient::PlainSeed();
    const Bytes request = FakeGameClient::LoginRequest();
    handshake.insert(handshake.end(), request.begin(), request.end());
    ASSERT_EQ(handshake.size(), seedPacket ? 83u : 66u);
    for (const auto& server : servers) EXPECT_EQ(server->Handshakes().back(), handshake);
    // Only the chosen shard hears of the choice, and always as its own first entry.
    EXPECT_EQ(servers[1]->Selections().size(), 0u);
    EXPECT_EQ(servers[2]->Selections().back(), (Bytes{0xA0, 0x00, 0x00}));

    const std::string endpoint = Endpoint(client);
    ExpectInOrder(*appliance,
                  {"Login Connection: " + endpoint + "\n", "[Gateway] Login Connection: " + endpoint + "\n",
                   "Waiting for 3 shard auth tasks\n", "Task.WhenAll completed\n", "Result HasValue=False\n",
                   "Result HasValue=True\n", "Adding shard Avalon\n", "Result HasValue=True\n", "Adding shard Camelot\n",
                   "ServerList -> Avalon 127.0.0.1 TZ:0 Load:12\n", "ServerList -> Camelot 127.0.0.1 TZ:7 Load:40\n",
                   "[Gateway] Selected shard: Camelot 127.0.0.1:2599\n",
                   "[Gateway] Handing off " + endpoint + " -> Camelot (127.0.0.1:2599)\n"});
    ExpectEverythingClosed();
  }
}

TEST_F(GatewayTest, InfoVerbosityLeavesOutTheTraceLinesAndKeepsTheGatewayLines) {
  Start({{.Name = "Aardvark", .Mode = Behaviour::Refuse}, {.Name = "Avalon"}}, {{"CONSOLE_VERBOSITY", "info"}});
  auto client = Client();
  ASSERT_EQ(client.FullLogin(0), kRelay);
  const std::string endpoint = Endpoint(client);
  ExpectInOrder(*appliance, {"Login Connection: " + endpoint + "\n", "[Gateway] Login Connection: " + endpoint + "\n",
                             "Expected 0xA8 but got 0x82\n", "[Gateway] Selected shard: Avalon 127.0.0.1:2599\n",
                             "[Gateway] Handing off " + endpoint + " -> Avalon (127.0.0.1:2599)\n"});
  const std::string output = appliance->Output();
  for (const char* trace : {"DEBUG: Entered QueryShardAuthAsync", "Connected!", "Handshake sent!", "Received byte",
                            "Packet Length", "About to read", "Finished reading", "RETURNING SUCCESS FOR",
                            "Waiting for", "Task.WhenAll completed", "Result HasValue", "Adding shard", "ServerList ->"}) {
    EXPECT_EQ(output.find(trace), std::string::npos) << trace;
  }
  EXPECT_NE(output.find("[Gateway] Querying Aardvark 127.0.0.1:"), std::string::npos);
  EXPECT_NE(output.find("[Gateway] Querying Avalon 127.0.0.1:"), std::string::npos);
}

// Enough shards that one login's probes run on several threads.
std::vector<LiveShard> WideFanOut(std::size_t count, Behaviour last) {
  std::vector<LiveShard> shards;
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];  // room for any size_t, which keeps -Wformat-truncation quiet
    std::snprintf(name, sizeof name, "Shard %02zu", i);
    shards.push_back({.Name = name, .Mode = i % 5 == 0 ? Behaviour::Refuse : Behaviour::Accept});
  }
  shards.back().Mode = last;
  return shards;
}

TEST_F(GatewayTest, AWideFanOutListsEveryAcceptingShardInOrderAndRelaysFromTheLast) {
  Start(WideFanOut(40, Behaviour::Accept));
  for (int login = 0; login < 3; ++login) {
    auto client = Client();
    const Bytes list = client.Login();
    Bytes expected{0xA8, 0x00, 0x00, 0x5D, 0x00, 32};
    std::uint16_t index = 0;
    for (std::size_t i = 0; i < 40; ++i) {
      if (i % 5 == 0) continue;
      const auto entry = Entry(index++, WideFanOut(40, Behaviour::Accept)[i].Name, 12, 3);
      expected.insert(expected.end(), entry.begin(), entry.end());
    }
    expected[1] = static_cast<std::uint8_t>(expected.size() >> 8);
    expected[2] = static_cast<std::uint8_t>(expected.size());
    EXPECT_EQ(list, expected);
    client.Send(FakeGameClient::Selection(31));
    EXPECT_EQ(client.Receive(11), (Bytes{0x8C, 127, 0, 0, 1, 0x0A, 0x27, 0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(servers.back()->Selections().size(), static_cast<std::size_t>(login + 1));
    ExpectEverythingClosed();
  }
}

TEST_F(GatewayTest, StopSignalEndsAWideFanOutWhileItsLastShardIsSilent) {
  Start(WideFanOut(40, Behaviour::Silent));
  auto client = Client();
  std::thread probing([&] { EXPECT_THROW(client.Login(), std::runtime_error); });
  EXPECT_TRUE(servers.back()->WaitForAccepted(1));
  appliance->Interrupt();
  EXPECT_EQ(appliance->WaitForExit(), 0);
  probing.join();
  for (const auto& server : servers) EXPECT_TRUE(server->WaitForOpenAtMost(0));
  EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Query FAILED Shard 39\n"));
  appliance.reset();
}

TEST_F(GatewayTest, WithoutLiveShardsClientsAreDeniedAndBadHandshakesEndQuietly) {
  Start({});
  {
    auto client = Client();
    EXPECT_EQ(client.Login(), (Bytes{0x82, 0x05}));
    EXPECT_TRUE(client.WaitForClose());
    ExpectInOrder(*appliance, {"Login Connection: " + Endpoint(client) + "\n",
                                        "[Gateway] Login Connection: " + Endpoint(client) + "\n"});
  }
  {
    auto client = Client();
    Bytes handshake = FakeGameClient::PlainSeed();
    const Bytes request = FakeGameClient::LoginRequest("tester", 0x91);
    handshake.insert(handshake.end(), request.begin(), request.end());
    client.Send(handshake);
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Dropped invalid login packet 0x91 from " + Endpoint(client) + "\n"));
  }
  // Clients that leave before their login request is complete leave no line at all.
  std::vector<std::string> quiet;
  for (const Bytes& partial : {Bytes{}, Bytes{0xEF, 1, 2, 3, 4, 5}, FakeGameClient::PlainSeed()}) {
    auto client = Client();
    quiet.push_back(Endpoint(client));
    client.Send(partial);
    client.Close();
    ExpectEverythingClosed();
  }
  auto last = Client();
  EXPECT_EQ(last.Login(), (Bytes{0x82, 0x05}));
  ASSERT_TRUE(appliance->WaitForOutput("[Gateway] Login Connection: " + Endpoint(last) + "\n"));
  for (const auto& endpoint : quiet) EXPECT_EQ(appliance->Output().find(endpoint), std::string::npos) << endpoint;
  ExpectEverythingClosed();
}

TEST_F(GatewayTest, ShardsThatRefuseOrFailInAnyWayLeaveTheClientDeniedWith3) {
  Start({{.Name = "Closer", .Mode = Behaviour::CloseAfterHandshake},
         {.Name = "Partial", .Mode = Behaviour::PartialBody},
         {.Name = "Refuser", .Mode = Behaviour::Refuse},
         {.Name = "Silent", .Mode = Behaviour::Silent},
         {.Name = "Unreachable", .Unreachable = true}});
  auto client = Client();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Login(), (Bytes{0x82, 0x03}));
  // The silent shard holds the list back by its time limit (10 s), no more.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
  EXPECT_TRUE(client.WaitForClose());
  for (const std::string name : {"Closer", "Partial", "Silent", "Unreachable"}) {
    EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Query FAILED " + name + "\n")) << name;
  }
  ExpectInOrder(*appliance, {"Received byte 0x82\n", "Expected 0xA8 but got 0x82\n"});
  EXPECT_TRUE(appliance->WaitForOutput("Timed out after 10000 ms\n"));
  ExpectInOrder(*appliance, {"Task.WhenAll completed\n", "Result HasValue=False\nResult HasValue=False\nResult HasValue=False\n"
                                                     "Result HasValue=False\nResult HasValue=False\n"});
  ExpectEverythingClosed();
}

TEST_F(GatewayTest, BadSelectionsDisconnectTheClientWithoutAReply) {
  Start({{.Name = "A Good"}, {.Name = "B Good"}});
  for (const Bytes& selection : {FakeGameClient::Selection(2), Bytes{0xA1, 0x00, 0x00}}) {
    auto client = Client();
    ASSERT_EQ(client.Login()[0], 0xA8);
    client.Send(selection);
    EXPECT_TRUE(client.WaitForClose());
    ExpectEverythingClosed();
  }
  for (const auto& server : servers) EXPECT_EQ(server->Selections().size(), 0u);
  EXPECT_EQ(appliance->Output().find("[Gateway] Selected shard"), std::string::npos);
}

// The list index of the shard named `name` in a server list from the appliance.
std::uint16_t IndexOf(const Bytes& list, const std::string& name) {
  for (std::size_t entry = 6; entry + 40 <= list.size(); entry += 40) {
    if (std::string(reinterpret_cast<const char*>(&list[entry + 2])) == name) {
      return static_cast<std::uint16_t>(list[entry] * 256 + list[entry + 1]);
    }
  }
  throw std::runtime_error(name + " is not on the list");
}

TEST_F(GatewayTest, AChosenShardThatDroppedItsHeldConnectionIsAskedAgainWhileTheOthersStayHeld) {
  Start({{.Name = "Avalon", .IdleLimit = 300ms}, {.Name = "Camelot"}});
  {
    // Avalon closes its idle connection while the player chooses; Camelot's stays held and serves the choice.
    auto client = Client();
    ASSERT_EQ(client.Login()[0], 0xA8);
    ASSERT_TRUE(appliance->WaitForOutput("[Gateway] Held login connection to Avalon closed\n"));
    // Noticed and closed at once: only the client's and Camelot's connections remain.
    EXPECT_LE(appliance->OpenDescriptorCount(), baselineDescriptors + 2) << appliance->DescribeOpenDescriptors();
    client.Send(FakeGameClient::Selection(1));
    EXPECT_EQ(client.Receive(11), kRelay);
    EXPECT_EQ(servers[0]->AcceptedConnections(), 1u);  // a shard not chosen is not asked again
    ExpectEverythingClosed();
  }
  {
    // Choosing Avalon after its drop renews the login there and reaches its relay.
    auto client = Client();
    ASSERT_EQ(client.Login()[0], 0xA8);
    ASSERT_TRUE(servers[0]->WaitForOpenAtMost(0));
    // The appliance notices the close before the selection ("closed") or, when the selection is forwarded
    // first, by the shard's reset ("broke: ..."): either way the login is renewed.
    client.Send(FakeGameClient::Selection(0));
    EXPECT_EQ(client.Receive(11), kRelay);
    EXPECT_TRUE(client.WaitForClose());
    const auto handshakes = servers[0]->Handshakes();
    ASSERT_EQ(handshakes.size(), 3u);
    EXPECT_EQ(handshakes[2], handshakes[1]);
    EXPECT_EQ(servers[0]->Selections(), std::vector<Bytes>{(Bytes{0xA0, 0x00, 0x00})});
    ExpectInOrder(*appliance, {"[Gateway] Selected shard: Avalon 127.0.0.1:2599\n",
                               "[Gateway] Renewing login on Avalon: its held connection ", "Connected!\n",
                               "Handshake sent!\n", "Received byte 0xA8\n", "Packet Length: 46\n",
                               "[Gateway] Renewed login on Avalon accepted\n",
                               "[Gateway] Handing off " + Endpoint(client) + " -> Avalon (127.0.0.1:2599)\n"});
    ExpectEverythingClosed();
  }
}

// Players pick while shards drop their held connections, with enough shards that a login's probes run on
// several threads: every held connection is watched, dropped and renewed by its session's thread alone
// (the ThreadSanitizer build stops the appliance at the first report).
TEST_F(GatewayTest, PlayersPickWhileShardsOfAWideFanOutDropTheirHeldConnections) {
  constexpr std::size_t kShards = 20;
  std::vector<LiveShard> shards = WideFanOut(kShards, Behaviour::Accept);
  for (std::size_t i = 0; i < kShards; ++i) {
    shards[i].Mode = Behaviour::Accept;
    if (i % 2 == 1) shards[i].IdleLimit = std::chrono::milliseconds(100 + 40 * (i % 7));
  }
  Start(shards, {{"CLIENT_MAX_SESSIONS_PER_ADDRESS", "100"}, {"CLIENT_LOGIN_BURST", "100"}});
  constexpr int kPlayers = 4, kLoginsEach = 5;
  std::atomic<int> handedOff = 0;
  std::vector<std::thread> players;
  for (int p = 0; p < kPlayers; ++p) {
    players.emplace_back([&, p] {
      for (int login = 0; login < kLoginsEach; ++login) {
        try {
          auto client = Client();
          if (client.Login().at(0) != 0xA8) continue;
          // Some pick at once, some while drops happen, some after them; most pick a shard probed elsewhere.
          std::this_thread::sleep_for(std::chrono::milliseconds(90 * ((p + login) % 6)));
          client.Send(FakeGameClient::Selection(static_cast<std::uint16_t>((7 * p + 3 * login + 5) % kShards)));
          if (client.Receive(11) == kRelay) ++handedOff;
        } catch (const std::exception&) {
          // Counted below.
        }
      }
    });
  }
  for (auto& player : players) player.join();
  EXPECT_EQ(handedOff, kPlayers * kLoginsEach) << appliance->Errors();
  EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Renewed login on "));
  ExpectEverythingClosed();
}

TEST_F(GatewayTest, HandOffsThatCannotCompleteDenyTheClientWithTheShardsOwnReasonOrWith4) {
  Start({{.Name = "A Closes", .Mode = Behaviour::CloseOnSelection},
         {.Name = "B Denies", .Mode = Behaviour::WrongRelay},
         {.Name = "C Refuses Again", .IdleLimit = 300ms},
         {.Name = "D Goes Down"},
         {.Name = "E Chatters", .Mode = Behaviour::ChatterAfterList}});
  struct Case {
    std::string Shard;
    std::function<void()> WhileChoosing;
    Bytes Reply;
    std::vector<std::string> Lines;  // after "[Gateway] Selected shard: <Shard> ..."
  };
  const std::vector<Case> cases = {
      {"A Closes", {}, {0x82, 0x04},
       {"[Gateway] Renewing login on A Closes: its held connection closed\n",
        "[Gateway] Renewed login on A Closes accepted\n", " to A Closes failed: End of file"}},
      {"B Denies", {}, {0x82, 0x7F}, {" to B Denies refused: 82 7F\n"}},
      {"C Refuses Again",
       [&] {
         servers[2]->SetMode(Behaviour::Refuse);
         EXPECT_TRUE(servers[2]->WaitForOpenAtMost(0));
       },
       {0x82, 0x03},
       {"[Gateway] Renewing login on C Refuses Again: its held connection ", "Received byte 0x82\n",
        "[Gateway] Renewed login on C Refuses Again refused: 82 03\n"}},
      {"D Goes Down", [&] { servers[3].reset(); }, {0x82, 0x04},
       {"[Gateway] Renewing login on D Goes Down: its held connection ",
        "[Gateway] Renewed login on D Goes Down failed: Connection refused"}},
      // A byte after the list is noticed with the list, at the probe and again at the renewal.
      {"E Chatters", {}, {0x82, 0x04},
       {"[Gateway] Renewing login on E Chatters: its held connection sent 0x00 before the selection\n",
        "[Gateway] Renewed login on E Chatters failed: sent 0x00 after its server list\n"}},
  };
  for (const auto& testCase : cases) {
    auto client = Client();
    const Bytes list = client.Login();
    ASSERT_EQ(list[0], 0xA8) << testCase.Shard;
    if (testCase.WhileChoosing) testCase.WhileChoosing();
    client.Send(FakeGameClient::Selection(IndexOf(list, testCase.Shard)));
    EXPECT_EQ(client.ReceivePacket(), testCase.Reply) << testCase.Shard;
    EXPECT_TRUE(client.WaitForClose()) << testCase.Shard;
    std::vector<std::string> lines{"[Gateway] Selected shard: " + testCase.Shard + " 127.0.0.1:2599\n"};
    lines.insert(lines.end(), testCase.Lines.begin(), testCase.Lines.end());
    ExpectInOrder(*appliance, lines);
    ExpectEverythingClosed();
  }
  // The shard that closes on every selection was asked twice, over its held connection and a renewed one.
  EXPECT_EQ(servers[0]->Selections().size(), 2u);
  EXPECT_EQ(appliance->Output().find("[Gateway] Handing off"), std::string::npos);
}

TEST_F(GatewayTest, AThousandMisbehavingClientsDoNotStopAGoodOne) {
  // All from one address: the cap per address (which would close most of them at once) is lifted, so
  // that the sessions themselves are put to the test.
  Start({{.Name = "Avalon"}}, {{"CLIENT_MAX_SESSIONS_PER_ADDRESS", "2000"}});
  std::vector<FakeGameClient> clients;
  for (int i = 0; i < 1000; ++i) {
    clients.push_back(Client());
    switch (i % 4) {
      case 0: break;  // says nothing
      case 1: clients.back().Send(Bytes{0x00, 0xFF}); break;
      case 2: clients.back().Send(Bytes(70, 0x41)); break;  // garbage seed and a login request of the wrong kind
      case 3: clients.back().Send(Bytes{0xEF, 1, 2}); break;
    }
  }
  auto good = Client();
  EXPECT_EQ(good.FullLogin(0)[0], 0x8C);
  clients.clear();
  good.Close();
  ExpectEverythingClosed();
}

TEST_F(GatewayTest, ClientsBeyondTheDescriptorLimitAreClosedAtOnceAndServiceResumesAfterwards) {
  Start({{.Name = "Avalon"}}, {{"CLIENT_LOGIN_BURST", "100"}});
  // Room for about three held sessions (a client and a shard connection each), then none.
  rlimit previous{};
  ASSERT_EQ(prlimit(appliance->Pid(), RLIMIT_NOFILE, nullptr, &previous), 0);
  const rlimit limit{baselineDescriptors + 6, previous.rlim_max};
  ASSERT_EQ(prlimit(appliance->Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<FakeGameClient> held;
  std::vector<std::string> refusals;
  bool turnedAwayAtAccept = false;
  for (int i = 0; i < 10 && !turnedAwayAtAccept; ++i) {
    FakeGameClient client(appliance->ClientPort(), 5s);
    try {
      ASSERT_EQ(client.Login()[0], 0xA8);
      held.push_back(std::move(client));
    } catch (const std::runtime_error& error) {
      // Turned away at the accept or, when the client took the last descriptor, once its probe cannot open a
      // shard connection. Then a client that sends nothing takes that last descriptor, so that the next one
      // meets the accept's error.
      refusals.push_back(error.what());
      turnedAwayAtAccept = appliance->WaitForOutput("[Gateway] Accept error: Too many open files\n", 1s);
      if (!turnedAwayAtAccept) held.push_back(Client());
    }
  }
  // Closed (end of stream or reset), not left waiting for the time limit.
  ASSERT_FALSE(refusals.empty());
  for (const auto& refusal : refusals) EXPECT_EQ(refusal.find("timed out"), std::string::npos) << refusal;
  EXPECT_GE(held.size(), 2u);
  EXPECT_TRUE(turnedAwayAtAccept);
  held.clear();
  ExpectEverythingClosed();
  EXPECT_EQ(Client().FullLogin(0)[0], 0x8C);
  ASSERT_EQ(prlimit(appliance->Pid(), RLIMIT_NOFILE, &previous, nullptr), 0);
}

// Players parked at the server list hold one shard connection per accepting shard; past their budget the
// oldest are let go, so that heartbeats and new players are still served under a low descriptor limit.
TEST_F(GatewayTest, ParkedPlayersBeyondTheHeldBudgetLeaveDescriptorsForHeartbeatsAndNewPlayers) {
  constexpr int kParked = 40;
  Start({{.Name = "A"}, {.Name = "B"}, {.Name = "C"}, {.Name = "D"}},
        {{"CLIENT_MAX_SESSIONS_PER_ADDRESS", "100"},
         {"CLIENT_LOGIN_BURST", "100"},
         {"CLIENT_MAX_HELD_CONNECTIONS", std::to_string(kParked)}});
  // Room for the parked players and the budget's connections with some to spare, not for every parked
  // player's four shard connections (a hundred and sixty).
  rlimit previous{};
  ASSERT_EQ(prlimit(appliance->Pid(), RLIMIT_NOFILE, nullptr, &previous), 0);
  const rlimit limit{baselineDescriptors + 3 * kParked, previous.rlim_max};
  ASSERT_EQ(prlimit(appliance->Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<FakeGameClient> parked;
  for (int i = 0; i < kParked; ++i) {
    parked.push_back(Client());
    ASSERT_EQ(parked.back().Login().at(0), 0xA8) << "parked player " << i << "\n" << appliance->Output();
  }
  EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Let go of the oldest held login connection: " +
                                       std::to_string(kParked) + " are held, the most that CLIENT_MAX_HELD_CONNECTIONS allows"));
  // The parked players and the connections of the budget, once the let-go connections are closed.
  const auto settled = std::chrono::steady_clock::now() + 10s;
  while (appliance->OpenDescriptorCount() > baselineDescriptors + 2 * kParked && std::chrono::steady_clock::now() < settled) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(appliance->OpenDescriptorCount(), baselineDescriptors + 2 * kParked) << appliance->DescribeOpenDescriptors();
  // A heartbeat and a new player are served...
  EXPECT_EQ(testing::BridgeClient(appliance->RegistrationPort()).Register(frames[0]), "OK");
  EXPECT_EQ(Client().FullLogin(2), kRelay);
  // ...and so is the first parked player, whose held connections were let go: logged in again at its pick.
  parked.front().Send(FakeGameClient::Selection(1));
  EXPECT_EQ(parked.front().Receive(11), kRelay);
  EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Renewing login on B: its held connection was let go"));
  EXPECT_EQ(appliance->Output().find("Accept error"), std::string::npos);
  parked.clear();
  ASSERT_EQ(prlimit(appliance->Pid(), RLIMIT_NOFILE, &previous, nullptr), 0);
  ExpectEverythingClosed();
}

// Password guessing through the appliance slows down per source, and only there.
TEST_F(GatewayTest, GuessingIsThrottledAtItsSourceWhileThePlayerLogsInAsEver) {
  Start({{.Name = "Avalon", .Mode = Behaviour::Refuse}},
        {{"CLIENT_LOGIN_BURST", "5"}, {"CLIENT_LOGINS_PER_MINUTE", "1"}});
  auto login = [&](const char* source) {
    FakeGameClient client(appliance->ClientPort(), 20s, source);
    return client.Login(false, "Victim");
  };
  const Bytes refused{0x82, 0x03};
  // A stranger at 127.0.0.2 guesses the player's password: past three failures each answer waits longer.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("127.0.0.2"), refused);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(login("127.0.0.2"), refused);
  EXPECT_EQ(login("127.0.0.2"), refused);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);  // 1 s, then 2 s
  EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Throttled a login from 127.0.0.2: repeated failed logins; this one "
                                       "is answered after 1000 ms\n"));
  // Its burst spent, its next login is denied at once, without reaching the shard.
  const std::size_t handshakes = servers[0]->Handshakes().size();
  EXPECT_EQ(login("127.0.0.2"), (Bytes{0x82, 0x04}));
  EXPECT_EQ(servers[0]->Handshakes().size(), handshakes);
  EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Throttled a login from 127.0.0.2: more logins than "
                                       "CLIENT_LOGINS_PER_MINUTE allows; denied without asking any shard\n"));
  // The player, at their own address, logs in as ever, without a wait.
  servers[0]->SetMode(Behaviour::Accept);
  FakeGameClient player(appliance->ClientPort(), 20s, "127.0.0.1");
  ASSERT_EQ(player.Login(false, "victim").at(0), 0xA8);
  player.Send(FakeGameClient::Selection(0));
  EXPECT_EQ(player.Receive(11), kRelay);
  const std::string metrics = testing::HttpClient(appliance->WebPort()).Get("/metrics").Body;
  for (const char* sample : {"corvith_client_logins_throttled_total{reason=\"rate\"} 1\n",
                             "corvith_client_logins_throttled_total{reason=\"failures\"} 2\n",
                             "corvith_client_sessions_total{outcome=\"throttled\"} 1\n"}) {
    EXPECT_NE(metrics.find(sample), std::string::npos) << sample << "\n" << metrics;
  }
}

TEST_F(GatewayTest, StopSignalEndsSessionsAndClosesTheirConnections) {
  Start({{.Name = "Avalon"}, {.Name = "Silent", .Mode = Behaviour::Silent}});
  auto probingClient = Client();  // its login waits for the silent shard
  auto waiting = Client();        // has sent nothing yet
  std::thread probing([&] { EXPECT_THROW(probingClient.Login(), std::runtime_error); });
  EXPECT_TRUE(servers[1]->WaitForAccepted(1));
  appliance->Interrupt();
  EXPECT_EQ(appliance->WaitForExit(), 0) << appliance->Errors();
  probing.join();
  EXPECT_TRUE(waiting.WaitForClose());
  for (const auto& server : servers) EXPECT_TRUE(server->WaitForOpenAtMost(0));
  EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Query FAILED Silent\n"));
  appliance.reset();
}

// A console nobody reads must not stall logins: past its buffer the appliance drops lines, and says how
// many once the console is read again.
TEST_F(GatewayTest, LoginsGoOnWhileNobodyReadsTheConsoleAndTheDroppedLinesAreCounted) {
  // Each login through 40 shards prints over 10 KB: these fill the console's 4 MiB and the pipe.
  constexpr int kThreads = 4, kLoginsEach = 150;
  Start(WideFanOut(40, Behaviour::Accept),
        {{"CLIENT_MAX_SESSIONS_PER_ADDRESS", "1000"}, {"CLIENT_LOGIN_BURST", "1000"}}, true);
  std::atomic<int> listed = 0;
  std::vector<std::thread> players;
  for (int t = 0; t < kThreads; ++t) {
    players.emplace_back([&] {
      try {
        for (int i = 0; i < kLoginsEach; ++i) {
          if (Client().Login().at(0) == 0xA8) ++listed;
        }
      } catch (const std::exception&) {
        // A login that stalled ends this player; the count below tells.
      }
    });
  }
  for (auto& player : players) player.join();
  EXPECT_EQ(listed, kThreads * kLoginsEach);

  appliance->ReadOutput();
  const std::string droppedLine = "\n[Console] Dropped ";
  ASSERT_TRUE(appliance->WaitForOutput(droppedLine, 60s));
  const std::string output = appliance->Output();
  const auto at = output.find(droppedLine) + 1;
  const std::string line = output.substr(at, output.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(" lines while the console was not being read")) << line;
  EXPECT_GT(std::stoul(line.substr(droppedLine.size() - 1)), 0u) << line;
  // Lines flow again.
  auto client = Client();
  EXPECT_EQ(client.Login().at(0), 0xA8);
  EXPECT_TRUE(appliance->WaitForOutput("[Gateway] Login Connection: " + Endpoint(client) + "\n"));
}

}  // namespace
}  // namespace corvith
