// The Debian package's binary and files, unpacked by tests/package/package-test.sh (dpkg-deb -x) into
// the folder named by CORVITH_INSTALLED_ROOT, run in an empty working directory with --content-root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "common/Files.h"
#include "e2e/WebAppliance.h"
#include "fixtures/FakeShardServer.h"
#include "fixtures/ZipContents.h"

namespace corvith::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InstalledPackageTest, ServesTheConsoleAndAShardPackageFromItsOwnFilesAndStopsOnSigterm) {
  const char* installed = std::getenv("CORVITH_INSTALLED_ROOT");
  ASSERT_NE(installed, nullptr) << "CORVITH_INSTALLED_ROOT names the folder the package was unpacked into";
  const fs::path root(installed);
  const fs::path share = root / "usr/share/corvith-login-appliance";
  ScratchDirectory working;
  WebAppliance web({.WorkingDirectory = working.Path(),
                    .Arguments = {"--content-root", share.string()},
                    .Binary = root / "usr/bin/corvith-login-appliance"});
  ASSERT_TRUE(web.Process.WaitUntilReady()) << web.Process.Output() << web.Process.Errors();
  EXPECT_NE(web.Process.Output().find("Protected Root: " + (share / "Web" / "Protected").string() +
                                      "\n"
                                      "Dashboard Exists: True\n"),
            std::string::npos)
      << web.Process.Output();

  const auto page = web.Client.Get("/login.html");
  EXPECT_EQ(page.Status, 200);
  EXPECT_EQ(page.Body, Files::ReadAll(share / "Web/Pages/login.html"));

  web.CreateAdmin();
  web.SignIn(web.Client);
  ASSERT_EQ(web.Client.Post("/api/shards", R"({"shardId":"alpha","shardName":"Alpha","emulatorType":"RunUO"})").Status,
            200);
  ASSERT_EQ(web.Client.Post("/api/appliance/settings", R"({"publicHost":"login.example.org"})").Status, 200);
  const auto download = web.Client.Get("/api/packages/alpha/download");
  ASSERT_EQ(download.Status, 200) << download.Body;
  const auto entries = ReadZip(download.Body);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "FederationBridge.cs");
  EXPECT_NE(entries[0].Content.find("ProxyHostText = @\"login.example.org\";"), std::string::npos);
  // The template is the unpacked one: the RunUO template's own first line starts the bridge.
  const std::string runUoTemplate =
      Files::ReadAll(share / "Features/PackageGeneration/Templates/RunUO/FederationBridge.cs.template").value_or("");
  ASSERT_FALSE(runUoTemplate.empty());
  EXPECT_EQ(entries[0].Content.substr(0, 40),
            runUoTemplate.substr(runUoTemplate.starts_with("\xEF\xBB\xBF") ? 3 : 0, 40));

  web.Process.Terminate();
  EXPECT_EQ(web.Process.WaitForExit(), 0) << web.Process.Errors();
  EXPECT_NE(web.Process.Output().find("[System] Shutting down Login Proxy Appliance..."), std::string::npos);
  // The state went to the working directory (the setup token is gone once the administrator exists).
  for (const char* state : {"auth.db", "session.key", "federation_keys.json"})
    EXPECT_TRUE(fs::exists(working.Path() / state)) << state;
  EXPECT_FALSE(fs::exists(share / "auth.db"));
}

// The unpacked bridge program runs on the configuration file of a package that the unpacked appliance
// made from its own bridge templates, federates a shard, and takes it off the list on SIGTERM.
TEST(InstalledPackageTest, TheBridgeRunsOnItsPackageConfigurationAndLeavesOnSigterm) {
  const char* installed = std::getenv("CORVITH_INSTALLED_ROOT");
  ASSERT_NE(installed, nullptr) << "CORVITH_INSTALLED_ROOT names the folder the package was unpacked into";
  const fs::path root(installed);
  ScratchDirectory working;
  WebAppliance web({.WorkingDirectory = working.Path(),
                    .Arguments = {"--content-root", (root / "usr/share/corvith-login-appliance").string()},
                    .Binary = root / "usr/bin/corvith-login-appliance"});
  ASSERT_TRUE(web.Process.WaitUntilReady()) << web.Process.Output() << web.Process.Errors();
  web.CreateAdmin();
  web.SignIn(web.Client);
  FakeShardServer shard;
  shard.SetPlayers(3);
  const std::string port = std::to_string(shard.Port());
  ASSERT_EQ(web.Client
                .Post("/api/shards", R"({"shardId":"beta","shardName":"Beta","emulatorType":"Sphere",)"
                                     R"("publicIp":"127.0.0.1","loginPort":)" + port + R"(,"gamePort":)" + port + "}")
                .Status,
            200);
  ASSERT_EQ(web.Client.Post("/api/appliance/settings", R"({"publicHost":"127.0.0.1"})").Status, 200);
  const auto download = web.Client.Get("/api/packages/beta/download");
  ASSERT_EQ(download.Status, 200) << download.Body;
  const auto entries = ReadZip(download.Body);
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(entries[0].Name, "corvith-shard-bridge.conf");
  // Quick looks at the shard, so that the test does not wait for the packaged 10 s.
  std::string text = entries[0].Content;
  const auto interval = text.find("watch-interval = 10\n");
  ASSERT_NE(interval, std::string::npos) << text;
  text.replace(interval, 20, "watch-interval = 1\n");
  const fs::path config = working.Path() / "beta.conf";
  Files::ReplaceAtomically(config, text);
  ::chmod(config.c_str(), 0600);

  ApplianceProcess bridge({.WorkingDirectory = working.Path(),
                           .Arguments = {"--config", config.string()},
                           .Binary = root / "usr/bin/corvith-shard-bridge"});
  ASSERT_TRUE(bridge.WaitForOutput("[Bridge] Heartbeat accepted: 'Beta' is live on the federation", 40s))
      << bridge.Output() << bridge.Errors();
  EXPECT_TRUE(web.Process.WaitForOutput("[Registry] Heartbeat OK: Beta (127.0.0.1:" + port + ") [Load: 0%] [Players: 3]"));
  bridge.Terminate();
  EXPECT_EQ(bridge.WaitForExit(), 0) << bridge.Errors();
  EXPECT_NE(bridge.Output().find("[Bridge] Left the federation: 'Beta' is off the server list"), std::string::npos)
      << bridge.Output();
  web.Process.Terminate();
  EXPECT_EQ(web.Process.WaitForExit(), 0) << web.Process.Errors();
}

}  // namespace
}  // namespace corvith::testing
