// One client session in process, against a fake shard over real sockets, with short time limits.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <thread>
#include <vector>

#include "common/IoContextPool.h"
#include "federation/FileKeyStore.h"
#include "federation/ShardRegistry.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/FakeGameClient.h"
#include "fixtures/FakeShardServer.h"
#include "common/RateLimitedLine.h"
#include "gateway/ClientLoginSession.h"
#include "gateway/HeldConnectionBudget.h"
#include "gateway/LoginThrottle.h"
#include "config/ProxyConfig.h"
#include "unit/CapturedConsole.h"

namespace corvith {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::Bytes;
using testing::FakeGameClient;
using testing::FakeShardServer;
using namespace std::chrono_literals;

// One live shard, and one client whose accepted connection a session runs on.
class SessionUnderTest {
 public:
  explicit SessionUnderTest(FakeShardServer::Options shardOptions = {}) : shard_(shardOptions) {
    config_.KeysFilePath = (scratch_.Path() / "federation_keys.json").string();
    config_.RequireFederationCredential = false;
    auto record = std::make_shared<RegisteredShard>();
    record->ShardId = "s0";
    record->ShardName = "Avalon";
    record->PublicIp = asio::ip::make_address("127.0.0.1");
    record->LoginPort = shard_.Port();
    record->GamePort = 2599;
    EXPECT_TRUE(registry_.TryRegisterOrUpdate({.Shard = record}, record->PublicIp).first);
  }

  FakeShardServer& Shard() { return shard_; }
  FakeGameClient& Client() { return client_; }

  // Starts the session on the client's connection.
  std::future<void> Start(SessionLimits limits = {}) {
    tcp::endpoint clientEndpoint;
    tcp::socket accepted = acceptor_.accept(clientEndpoint);
    return asio::co_spawn(contexts_.At(0),
                          HandleClientSessionAsync(std::move(accepted), clientEndpoint, config_, registry_, stop_,
                                                   {contexts_, 0}, {throttle_, throttledLines_, held_}, limits),
                          asio::use_future);
  }

 private:
  FakeShardServer shard_;
  testing::ScratchDirectory scratch_;
  ProxyConfig config_;
  FileKeyStore keys_{(scratch_.Path() / "federation_keys.json").string()};
  ShardRegistry registry_{config_, keys_};
  IoContextPool contexts_{1};
  tcp::acceptor acceptor_{contexts_.At(0), {asio::ip::make_address("127.0.0.1"), 0}};
  FakeGameClient client_{acceptor_.local_endpoint().port()};
  StopSignal stop_;
  LoginThrottle throttle_{{}};
  RateLimitedLine throttledLines_{"throttled"};
  HeldConnectionBudget held_{8, "CLIENT_MAX_HELD_CONNECTIONS"};
};

TEST(ClientLoginSessionTest, AChosenShardThatNeverRelaysLeavesTheClientDeniedWith4AndOneLine) {
  SessionUnderTest test({.Mode = FakeShardServer::Behaviour::SilentOnSelection});
  FakeGameClient& client = test.Client();
  ::testing::internal::CaptureStdout();
  auto session = test.Start({.ShardRelay = 300ms});
  ASSERT_EQ(client.Login()[0], 0xA8);
  client.Send(FakeGameClient::Selection(0));
  EXPECT_EQ(client.ReceivePacket(), (Bytes{0x82, 0x04}));
  EXPECT_TRUE(client.WaitForClose());
  session.get();
  EXPECT_NE(testing::TakeCapturedConsole().find("[Gateway] Hand-off of 127.0.0.1:" + std::to_string(client.LocalPort()) +
                                                " to Avalon failed: no answer within 300 ms\n"),
            std::string::npos);
  EXPECT_TRUE(test.Shard().WaitForOpenAtMost(0));
}

// However the handshake and the selection arrive (in pieces, or the selection already sent with the
// handshake), the shard gets the whole handshake and the client its relay.
TEST(ClientLoginSessionTest, HandshakeAndSelectionAreTakenHoweverTheyArrive) {
  struct Case {
    const char* Name;
    bool SeedPacket;
    std::vector<std::size_t> Pieces;  // lengths of the sends before the list; the rest is sent after it
  };
  const std::vector<Case> cases{
      {"plain seed whole", false, {66}},
      {"plain seed, first byte alone", false, {1, 65}},
      {"seed packet in three pieces", true, {1, 70, 12}},
      {"plain seed and selection together", false, {69}},
      {"seed packet and half the selection", true, {85}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    SessionUnderTest session;
    FakeGameClient& client = session.Client();
    Bytes sent = test.SeedPacket ? FakeGameClient::SeedPacket() : FakeGameClient::PlainSeed();
    const Bytes request = FakeGameClient::LoginRequest();
    sent.insert(sent.end(), request.begin(), request.end());
    const Bytes selection = FakeGameClient::Selection(0);
    sent.insert(sent.end(), selection.begin(), selection.end());
    ::testing::internal::CaptureStdout();
    auto ended = session.Start({.ServerListChoice = 5s});  // a selection never read ends the case soon
    // Checked once the console is no longer captured, so that a failure shows.
    Bytes list, relay;
    std::string failure;
    try {
      std::size_t at = 0;
      for (const std::size_t piece : test.Pieces) {
        client.Send(std::span(sent).subspan(at, piece));
        at += piece;
        std::this_thread::sleep_for(20ms);  // lets the session read each piece on its own
      }
      list = client.ReceivePacket();
      client.Send(std::span(sent).subspan(at));
      relay = client.Receive(11);
      client.WaitForClose();
      ended.get();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    const std::string console = testing::TakeCapturedConsole();
    EXPECT_EQ(failure, "");
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0], 0xA8);
    ASSERT_FALSE(relay.empty());
    EXPECT_EQ(relay[0], 0x8C);
    EXPECT_NE(console.find("[Gateway] Handing off 127.0.0.1:" + std::to_string(client.LocalPort())), std::string::npos)
        << console;
  }
}

}  // namespace
}  // namespace corvith
