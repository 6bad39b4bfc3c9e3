#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/Files.h"

#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "fixtures/ApplianceProcess.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::RunAppliance;
using testing::ScratchDirectory;

class CommandLineTest : public ::testing::Test {
 protected:
  // A non-zero exit is recorded with the error text but does not end the test, so the comparison
  // of the output still runs and shows what was printed instead.
  CommandResult Run(std::vector<std::string> arguments, testing::Environment environment = {}) {
    auto result = RunAppliance(scratch.Path(), arguments, environment);
    EXPECT_EQ(result.ExitStatus, 0) << result.Errors;
    return result;
  }
  // The command's own output, after the first-run banner that precedes it while no user exists.
  static std::string CommandOutput(const CommandResult& result) {
    const std::string rule(49, '=');
    const auto banner = result.Output.find(" FIRST-RUN SETUP REQUIRED ");
    if (banner == std::string::npos) return result.Output;
    // The search begins at the banner's title, so a rule above the title is passed over. A rule
    // followed by a blank line ends the banner; the rules that --add-shard prints have a single
    // line break after them. With the rule found at 300, the command's output starts at 300 + 49 +
    // 2 = 351.
    const auto end = result.Output.find(rule + "\n\n", banner);
    return result.Output.substr(end + rule.size() + 2);
  }
  fs::path Keys() const { return scratch.Path() / "federation_keys.json"; }

  // googletest builds a new fixture object for each test, so no key store carries over from one
  // test to another.
  ScratchDirectory scratch;
};

TEST_F(CommandLineTest, AddShardPrintsTheKeyAndReusesItForAnExistingId) {
  const auto first = CommandOutput(Run({"--add-shard", "  alpha ", " Alpha Shard "}));
  std::smatch match;
  ASSERT_TRUE(std::regex_search(first, match, std::regex("  Unique Secret Key: ([0-9A-F]{64})\n")));
  const std::string key = match[1];
  const std::string rule(49, '=');
  EXPECT_EQ(first, rule + "\n  Shard Authorized: Alpha Shard (alpha)\n  Unique Secret Key: " + key +
                       "\n  Saved to: federation_keys.json\n" + rule + "\n");

  Run({"--revoke-shard", "ALPHA"});
  const auto again = CommandOutput(Run({"--ADD-SHARD", "Alpha", "Renamed"}));
  EXPECT_NE(again.find("  Shard Authorized: Renamed (Alpha)\n  Unique Secret Key: " + key), std::string::npos);
  auto shard = FileKeyStore(Keys()).GetShard("alpha");
  EXPECT_TRUE(shard->Enabled);
  EXPECT_EQ(FederationKeyManager::Load(Keys()).Shards.begin()->first, "alpha");
}

TEST_F(CommandLineTest, ReservedNamesAreRefusedWithTheFirstMatch) {
  EXPECT_EQ(CommandOutput(Run({"--add-shard", "x", "Originals of Europa"})),
            "[Charter Violation] Cannot add 'Originals of Europa': matches protected official name 'Europa'.\n");
  EXPECT_EQ(CommandOutput(Run({"--add-shard", "x", "originals"})),
            "[Charter Violation] Cannot add 'originals': matches protected official name 'Origin'.\n");
  EXPECT_FALSE(fs::exists(Keys()));
  EXPECT_NE(CommandOutput(Run({"--add-shard", "Atlantic", "Fine"})).find("Shard Authorized: Fine (Atlantic)"),
            std::string::npos);
  EXPECT_NE(CommandOutput(Run({"--add-shard", "   ", "  "})).find("Shard Authorized:  ()"), std::string::npos);
  EXPECT_TRUE(FileKeyStore(Keys()).GetShard(""));
}

TEST_F(CommandLineTest, UsageLinesAndCommandList) {
  struct Case {
    std::vector<std::string> arguments;
    const char* expected;
  } cases[] = {
      {{"--add-shard", "only-id"}, "Usage: --add-shard <ShardId> \"<ShardName>\"\n"},
      {{"--revoke-shard"}, "Usage: --revoke-shard <ShardId>\n"},
      {{"list-shards"},
       "Available CLI Commands:\n  --add-shard <ShardId> \"<ShardName>\"\n  --revoke-shard <ShardId>\n  --list-shards\n"},
  };
  // Run also expects exit status 0, so wrong usage of a known command counts as success, unlike an
  // unknown option, which exits with 2.
  for (const auto& c : cases) EXPECT_EQ(CommandOutput(Run(c.arguments)), c.expected);
}

TEST_F(CommandLineTest, VersionHelpAndAnUnknownOptionTouchNoFile) {
  const auto version = RunAppliance(scratch.Path(), {"--version"});
  EXPECT_EQ(version.ExitStatus, 0);
  EXPECT_TRUE(std::regex_match(version.Output, std::regex("login-appliance [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.Output;

  const auto help = RunAppliance(scratch.Path(), {"--help"});
  EXPECT_EQ(help.ExitStatus, 0);
  for (const char* expected : {"login-appliance --add-shard <ShardId> \"<ShardName>\"", "--revoke-shard", "--list-shards",
                               "--content-root DIR", "CLIENT_PORT", "FEDERATION_KEYS_FILE", "CONTENT_ROOT"})
    EXPECT_NE(help.Output.find(expected), std::string::npos) << expected;

  const auto unknown = RunAppliance(scratch.Path(), {"--list-shard"});
  EXPECT_EQ(unknown.ExitStatus, 2);
  EXPECT_EQ(unknown.Output, "");
  EXPECT_EQ(unknown.Errors,
            "login-appliance: Unknown option '--list-shard'. Run with --help to see the commands and options.\n");
  EXPECT_TRUE(fs::is_empty(scratch.Path()));
}

TEST_F(CommandLineTest, RevokeAndListShowTheStoredState) {
  EXPECT_EQ(CommandOutput(Run({"--revoke-shard", "ghost"})),
            "[Registry] ShardId 'ghost' was not found in federation_keys.json.\n");
  EXPECT_EQ(CommandOutput(Run({"--list-shards"})), "Authorized Federation Shards (0):\n");
  EXPECT_FALSE(fs::exists(Keys()));

  Run({"--add-shard", "alpha", "Alpha"});
  Run({"--add-shard", "beta", "Beta"});
  Run({"--add-shard", "gamma", "Gamma"});
  const auto beatenAt = std::chrono::steady_clock::now();
  FederationKeyManager::RecordHeartbeat(Keys(), "beta", Clock::System().UtcNow() - std::chrono::seconds(10), 37, 5);
  // An age of 200 seconds is shown in whole minutes, 200 / 60 = 3. The text stays "3m" until 240
  // seconds, which leaves 40 seconds for the commands to run.
  FederationKeyManager::RecordHeartbeat(Keys(), "gamma", Clock::System().UtcNow() - std::chrono::seconds(200), 1, 1);
  EXPECT_EQ(CommandOutput(Run({"--revoke-shard", " alpha "})),
            "[Expulsion] Removed 'alpha' from federation_keys.json. Access revoked immediately.\n");
  const auto listing = CommandOutput(Run({"--LIST-SHARDS", "ignored"}));
  std::smatch age;
  ASSERT_TRUE(std::regex_match(listing, age,
                               std::regex("Authorized Federation Shards \\(3\\):\n"
                                          "  - \\[DISABLED\\] alpha -> \"Alpha\" \\[NEVER SEEN\\]\n"
                                          "  - \\[ACTIVE\\] beta -> \"Beta\" \\[ONLINE - ([0-9]+)s ago \\| Load: 37%\\]\n"
                                          "  - \\[ACTIVE\\] gamma -> \"Gamma\" \\[OFFLINE - last seen 3m ago\\]\n")))
      << listing;
  // Ten seconds, and however long the two commands took to run (seconds under a sanitizer).
  const auto took = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - beatenAt).count();
  EXPECT_GE(std::stoi(age[1]), 10) << listing;
  EXPECT_LE(std::stoi(age[1]), 10 + took) << listing;
}

TEST_F(CommandLineTest, KeysFileComesFromTheEnvironmentUnlessEmpty) {
  Run({"--add-shard", "a", "A"}, {{"FEDERATION_KEYS_FILE", "custom.json"}});
  EXPECT_TRUE(fs::exists(scratch.Path() / "custom.json"));
  EXPECT_FALSE(fs::exists(Keys()));
  Run({"--add-shard", "a", "A"}, {{"FEDERATION_KEYS_FILE", ""}});
  EXPECT_TRUE(fs::exists(Keys()));
}

TEST_F(CommandLineTest, ABrokenKeyStoreFailsAndStaysByteForByte) {
  // An empty file, a port of the wrong type and JSON that breaks off. An empty file is an error,
  // whereas a missing one lists as zero shards.
  for (const char* content : {"", "{\"Shards\": {\"a\": {\"LoginPort\": \"x\"}}}", "{\"Appliance\": "}) {
    std::ofstream(Keys(), std::ios::binary) << content;
    // The first element spells out its type because no element type can be deduced from the bare
    // braces of the others.
    for (std::vector<std::string> arguments : {std::vector<std::string>{"--list-shards"},
                                               {"--add-shard", "b", "B"},
                                               {"--revoke-shard", "a"}}) {
      const auto result = RunAppliance(scratch.Path(), arguments);
      EXPECT_NE(result.ExitStatus, 0) << arguments[0];
      EXPECT_NE(result.Errors.find("federation_keys.json"), std::string::npos) << result.Errors;
      EXPECT_EQ(Files::ReadAll(Keys()), content);
    }
  }
}

TEST_F(CommandLineTest, AnUnwritableFolderFailsWithoutPartialFile) {
  // The parent folder does not exist, which makes the write fail even for a root user, whom file
  // permissions would not stop.
  const auto result = RunAppliance(scratch.Path(), {"--add-shard", "a", "A"},
                                   {{"FEDERATION_KEYS_FILE", (scratch.Path() / "no" / "keys.json").string()}});
  EXPECT_NE(result.ExitStatus, 0);
  EXPECT_FALSE(result.Errors.empty());
  EXPECT_FALSE(fs::exists(scratch.Path() / "no"));
}

}  // namespace
}  // namespace corvith
