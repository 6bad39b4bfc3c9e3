// One client session in process, against a fake shard over real sockets, with short time limits.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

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

TEST(ClientLoginSessionTest, AChosenShardThatNeverRelaysLeavesTheClientDeniedWith4AndOneLine) {
  FakeShardServer shard({.Mode = FakeShardServer::Behaviour::SilentOnSelection});
  testing::ScratchDirectory scratch;
  ProxyConfig config;
  config.KeysFilePath = (scratch.Path() / "federation_keys.json").string();
  config.RequireFederationCredential = false;
  FileKeyStore keys(config.KeysFilePath);
  ShardRegistry registry(config, keys);
  auto record = std::make_shared<RegisteredShard>();
  record->ShardId = "s0";
  record->ShardName = "Avalon";
  record->PublicIp = asio::ip::make_address("127.0.0.1");
  record->LoginPort = shard.Port();
  record->GamePort = 2599;
  ASSERT_TRUE(registry.TryRegisterOrUpdate({.Shard = record}, record->PublicIp).first);

  IoContextPool contexts(1);
  tcp::acceptor acceptor(contexts.At(0), {asio::ip::make_address("127.0.0.1"), 0});
  FakeGameClient client(acceptor.local_endpoint().port());
  tcp::endpoint clientEndpoint;
  tcp::socket accepted = acceptor.accept(clientEndpoint);
  StopSignal stop;
  LoginThrottle throttle({});
  RateLimitedLine throttledLines("throttled");
  HeldConnectionBudget held(8, "CLIENT_MAX_HELD_CONNECTIONS");
  ::testing::internal::CaptureStdout();
  auto session = asio::co_spawn(contexts.At(0),
                                HandleClientSessionAsync(std::move(accepted), clientEndpoint, config, registry, stop, {contexts, 0},
                                                         {throttle, throttledLines, held}, {.ShardRelay = 300ms}),
                                asio::use_future);
  ASSERT_EQ(client.Login()[0], 0xA8);
  client.Send(FakeGameClient::Selection(0));
  EXPECT_EQ(client.ReceivePacket(), (Bytes{0x82, 0x04}));
  EXPECT_TRUE(client.WaitForClose());
  session.get();
  EXPECT_NE(testing::TakeCapturedConsole().find("[Gateway] Hand-off of 127.0.0.1:" + std::to_string(client.LocalPort()) +
                                                " to Avalon failed: no answer within 300 ms\n"),
            std::string::npos);
  EXPECT_TRUE(shard.WaitForOpenAtMost(0));
}

}  // namespace
}  // namespace corvith
