// A shard taken off the key store (revoked or deleted, in the console or on the command line) leaves the
// live list at once: the next game-client login does not send the client's account and password to it.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "e2e/WebAppliance.h"
#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "fixtures/BridgeClient.h"
#include "fixtures/FakeGameClient.h"
#include "fixtures/FakeShardServer.h"

namespace corvith::testing {
namespace {

using namespace std::chrono_literals;

TEST(RevocationTest, AShardRevokedOrDeletedAnywhereIsNotProbedByTheNextLogin) {
  ScratchDirectory scratch;
  scratch.CopyAppliancePages();
  const auto keys = scratch.Path() / "federation_keys.json";
  const std::vector<std::string> ids = {"s0", "s1", "s2"};
  std::vector<std::string> secrets;
  for (const auto& id : ids) secrets.push_back(FileKeyStore(keys).AddOrRotateShard(id, "Shard " + id));

  WebAppliance web({.WorkingDirectory = scratch.Path()});
  ASSERT_TRUE(web.Process.WaitUntilReady()) << web.Process.Output() << web.Process.Errors();
  web.CreateAdmin();
  web.SignIn(web.Client);

  std::vector<std::unique_ptr<FakeShardServer>> servers;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    servers.push_back(std::make_unique<FakeShardServer>());
    BridgeFrame frame{.ShardId = ids[i], .ShardName = "Shard " + ids[i]};
    frame.LoginPort = servers.back()->Port();
    frame.Signature = SignRegistration(secrets[i], frame.ShardId, frame.ShardName);
    ASSERT_EQ(BridgeClient(web.Process.RegistrationPort()).Register(frame), "OK");
  }

  const struct {
    const char* How;
    std::function<void()> TakeOff;
    std::chrono::milliseconds Wait;  // allowed before the change is in force
  } steps[] = {
      {"revoked in the console", [&] { EXPECT_EQ(web.Client.Send("POST", "/api/shards/s0/revoke").Status, 200); }, 0ms},
      {"deleted in the console", [&] { EXPECT_EQ(web.Client.Send("DELETE", "/api/shards/s1").Status, 200); }, 0ms},
      // Another process: the appliance notices the file's change within a second.
      {"revoked on the command line",
       [&] {
         const auto revoked = RunAppliance(scratch.Path(), {"--revoke-shard", "s2"});
         EXPECT_EQ(revoked.ExitStatus, 0) << revoked.Errors;
       },
       1000ms},
  };
  for (std::size_t taken = 0; taken < ids.size(); ++taken) {
    const auto& step = steps[taken];
    std::vector<std::size_t> before;
    for (const auto& server : servers) before.push_back(server->AcceptedConnections());
    step.TakeOff();
    std::this_thread::sleep_for(step.Wait);

    FakeGameClient client(web.Process.ClientPort());
    const auto answer = client.Login();
    const bool anyLeft = taken + 1 < ids.size();
    // A server list of the shards still authorised, or "no shard live" once none is.
    EXPECT_EQ(answer.at(0), anyLeft ? 0xA8 : 0x82) << step.How;
    client.Close();
    for (std::size_t i = 0; i < servers.size(); ++i) {
      // Taken-off shards see no connection; the others were asked, so the login did reach the probes.
      EXPECT_EQ(servers[i]->AcceptedConnections(), before[i] + (i > taken ? 1 : 0)) << step.How << ", shard " << i;
    }
  }
  EXPECT_NE(web.Process.Output().find("[Registry] Removed unauthorised shard: Shard s2 (s2)"), std::string::npos)
      << web.Process.Output();
  web.Process.Interrupt();
  EXPECT_EQ(web.Process.WaitForExit(), 0) << web.Process.Errors();
}

}  // namespace
}  // namespace corvith::testing
