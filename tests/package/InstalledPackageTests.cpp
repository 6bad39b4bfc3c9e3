// The Debian package's binary and files, unpacked by tests/package/package-test.sh (dpkg-deb -x) into
// the folder named by CORVITH_INSTALLED_ROOT, run in an empty working directory with --content-root.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/Files.h"
#include "e2e/WebAppliance.h"
#include "fixtures/ZipContents.h"

namespace corvith::testing {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace corvith::testing
