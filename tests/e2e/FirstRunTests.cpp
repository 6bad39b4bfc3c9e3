/*
 * Runs the appliance as a one-shot command in an empty directory and checks its whole console
 * output: the setup token is announced, and stays the same, until the user store holds a user, and
 * a store that cannot be opened stops the run.
 */
#include <gtest/gtest.h>

#include <regex>

#include "accounts/AuthStore.h"
#include "fixtures/ApplianceProcess.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;
using testing::RunAppliance;
using testing::ScratchDirectory;

TEST(FirstRunTests, CommandLineRunsAnnounceTheSetupTokenUntilAUserExists) {
  ScratchDirectory scratch;
  const std::string rule(49, '=');
  // Used with regex_match, which must cover the entire output, so any extra line fails the test.
  const std::regex bannerThenList(
      "\n" + rule + "\n FIRST-RUN SETUP REQUIRED \n Setup Token: ([0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4})\n" + rule +
      "\n\nAuthorized Federation Shards \\(0\\):\n");

  const auto first = RunAppliance(scratch.Path(), {"--list-shards"});
  ASSERT_EQ(first.ExitStatus, 0) << first.Errors;
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first.Output, match, bannerThenList)) << first.Output;
  // Copied out because the second run overwrites match.
  const std::string token = match[1];
  EXPECT_TRUE(fs::exists(scratch.Path() / "auth.db"));
  EXPECT_TRUE(fs::exists(scratch.Path() / "setup.token"));
  EXPECT_FALSE(fs::exists(scratch.Path() / "federation_keys.json"));

  const auto second = RunAppliance(scratch.Path(), {"--list-shards"});
  ASSERT_TRUE(std::regex_match(second.Output, match, bannerThenList)) << second.Output;
  EXPECT_EQ(match[1], token);

  // Writes straight to the store the earlier runs created; the next run finds the user and leaves
  // out the banner.
  AuthStore(scratch.Path() / "auth.db").CreateUser("admin", std::string("secret"), kRoleSuperAdmin);
  EXPECT_EQ(RunAppliance(scratch.Path(), {"--list-shards"}).Output, "Authorized Federation Shards (0):\n");
}

TEST(FirstRunTests, AnUnopenableUserStoreStopsTheStart) {
  ScratchDirectory scratch;
  // A directory in the file's place cannot be opened as a database, whatever the user's
  // permissions.
  fs::create_directory(scratch.Path() / "auth.db");
  const auto result = RunAppliance(scratch.Path(), {"--list-shards"});
  EXPECT_NE(result.ExitStatus, 0);
  EXPECT_NE(result.Errors.find("auth.db"), std::string::npos) << result.Errors;
  EXPECT_EQ(result.Output, "");
}

}  // namespace
}  // namespace corvith
