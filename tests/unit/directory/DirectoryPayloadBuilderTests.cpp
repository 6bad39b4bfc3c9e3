/*
 * Checks how the directory document is built from a key store file and the current time. A test
 * writes the store as JSON, sets the manual clock where time matters, and looks at the built
 * payload or its serialized text. The last test skips the file and asks the builder about single
 * shards. Nothing is cached from setup: the file is written after the builder has been made.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "directory/DirectoryPayloadBuilder.h"
#include "federation/FileKeyStore.h"
#include "fixtures/ApplianceProcess.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;

// Counts from midnight on 1 March 2025 UTC. A tick is 100 ns, so At(1000, 2'500'000) is
// 00:16:40.25.
UtcTime At(int seconds, int ticks = 0) {
  return UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}} + std::chrono::seconds(seconds) + Ticks(ticks);
}

// Members are built in the order they are declared and destroyed in reverse. The folder must come
// first because the config's path needs it, and the builder last because it is given the three
// before it.
class DirectoryPayloadTest : public ::testing::Test {
 protected:
  void WriteKeyStore(std::string_view content) {
    // Binary mode keeps the bytes as given. The temporary stream closes at the end of the
    // statement, so the content is on disk before a build reads it.
    std::ofstream(config.KeysFilePath, std::ios::binary) << content;
  }

  testing::ScratchDirectory scratch;
  ProxyConfig config = [this] {
    ProxyConfig c;
    c.KeysFilePath = (scratch.Path() / "federation_keys.json").string();
    return c;
  }();
  ManualClock clock{At(1000)};
  FileKeyStore keys{config.KeysFilePath};
  DirectoryPayloadBuilder builder{config, keys, clock};
};

// Two shards, one heard from 150 s ago (still online) and one never heard from; nulls stay null,
// secrets, addresses, ports, Enabled and LastLoadPercent stay out.
TEST_F(DirectoryPayloadTest, WritesTheExactDocumentForASmallKeyStore) {
  WriteKeyStore(R"({
    "Appliance": {"ApplianceId": "0f8fad5b-d9cb-469f-a165-70867728950e", "ApplianceName": "Hub",
                  "Description": null, "Website": "https://hub.example", "Discord": "",
                  "PublishDirectory": true, "LastUpdatedUtc": "2025-03-01T00:00:00Z", "PublicHost": "hub.example"},
    "Shards": {
      "Alpha": {"ShardName": "Alpha Shard", "Description": "Caf\u00e9", "Era": "T2A", "Ruleset": null,
                "SecretKey": "00FF", "PublicIp": "10.0.0.1", "LoginPort": 2600, "Enabled": false,
                "LastHeartbeatUtc": "2025-03-01T00:14:10.25Z", "LastLoadPercent": 40, "CurrentPlayers": 10},
      "beta": {"ShardName": "Beta", "PublishDirectory": false, "CurrentPlayers": 7}
    }
  })");

  // Absent text fields come out as "", while an explicit null stays null. TotalPlayers is 10 + 7 =
  // 17, so the offline shard's players count too, whereas OnlineShards counts Alpha alone.
  const std::string expected =
      "{\r\n"
      "  \"Appliance\": {\r\n"
      "    \"ApplianceId\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\r\n"
      "    \"ApplianceName\": \"Hub\",\r\n"
      "    \"Description\": null,\r\n"
      "    \"Website\": \"https://hub.example\",\r\n"
      "    \"Discord\": \"\",\r\n"
      "    \"PublishDirectory\": true,\r\n"
      "    \"PublicHost\": \"hub.example\"\r\n"
      "  },\r\n"
      "  \"Shards\": [\r\n"
      "    {\r\n"
      "      \"ShardId\": \"Alpha\",\r\n"
      "      \"ShardName\": \"Alpha Shard\",\r\n"
      "      \"Description\": \"Caf\\u00E9\",\r\n"
      "      \"Website\": \"\",\r\n"
      "      \"Discord\": \"\",\r\n"
      "      \"Era\": \"T2A\",\r\n"
      "      \"Ruleset\": null,\r\n"
      "      \"Online\": true,\r\n"
      "      \"CurrentPlayers\": 10,\r\n"
      "      \"LastHeartbeatUtc\": \"2025-03-01T00:14:10.25Z\",\r\n"
      "      \"PublishDirectory\": true\r\n"
      "    },\r\n"
      "    {\r\n"
      "      \"ShardId\": \"beta\",\r\n"
      "      \"ShardName\": \"Beta\",\r\n"
      "      \"Description\": \"\",\r\n"
      "      \"Website\": \"\",\r\n"
      "      \"Discord\": \"\",\r\n"
      "      \"Era\": \"\",\r\n"
      "      \"Ruleset\": \"\",\r\n"
      "      \"Online\": false,\r\n"
      "      \"CurrentPlayers\": 7,\r\n"
      "      \"LastHeartbeatUtc\": null,\r\n"
      "      \"PublishDirectory\": false\r\n"
      "    }\r\n"
      "  ],\r\n"
      "  \"TotalPlayers\": 17,\r\n"
      "  \"OnlineShards\": 1,\r\n"
      "  \"RegisteredShards\": 2\r\n"
      "}";
  clock.Set(At(1000, 2'500'000));  // 00:16:40.25, exactly 150 s after the heartbeat
  EXPECT_EQ(DirectoryJsonContext::Serialize(builder.Build()), expected);
}

TEST_F(DirectoryPayloadTest, EmptyKeyStoreGivesNoShardsAndZeroTotals) {
  // ApplianceName and PublishDirectory are left out on purpose, to show their defaults below.
  WriteKeyStore(R"({"Appliance": {"ApplianceId": "a"}, "Shards": {}})");
  const DirectoryPayload payload = builder.Build();
  EXPECT_EQ(payload.Appliance.ApplianceId, "a");
  EXPECT_EQ(payload.Appliance.ApplianceName, "Corvith Login Appliance");
  EXPECT_FALSE(payload.Appliance.PublishDirectory);
  EXPECT_TRUE(payload.Shards.empty());
  EXPECT_EQ(payload.TotalPlayers, 0);
  EXPECT_EQ(payload.OnlineShards, 0);
  EXPECT_EQ(payload.RegisteredShards, 0);
  EXPECT_NE(DirectoryJsonContext::Serialize(payload).find("\"Shards\": [],\r\n"), std::string::npos);
}

TEST_F(DirectoryPayloadTest, MissingKeyStoreBuildsFromDefaultsWithoutWritingOne) {
  const DirectoryPayload payload = builder.Build();
  // The generated id has the length of a hyphenated GUID: 32 hex digits and four hyphens.
  EXPECT_EQ(payload.Appliance.ApplianceId->size(), 36u);
  EXPECT_EQ(payload.RegisteredShards, 0);
  EXPECT_FALSE(fs::exists(config.KeysFilePath));
}

TEST_F(DirectoryPayloadTest, UnreadableKeyStoreFailsTheBuild) {
  // Broken JSON must not pass for an empty store, as a missing file does, or the directory would
  // report no shards.
  WriteKeyStore("{\"Appliance\": ");
  EXPECT_THROW(builder.Build(), std::exception);
}

// The online boundary is inclusive, as in the registry's pruning; Enabled is not consulted.
TEST_F(DirectoryPayloadTest, OnlineUntilTheHeartbeatIsOlderThanTheTimeout) {
  config.HeartbeatTimeoutSeconds = 150;
  ShardCredential revoked;
  revoked.Enabled = false;
  revoked.LastHeartbeatUtc = At(1000);
  struct Case {
    const char* Name;
    UtcTime Now;
    bool Online;
  };
  // The age is compared with 150 s: 1150 - 1000 is just within it, and 100 ns more is past it. A
  // heartbeat ahead of the clock has a negative age and so counts as online.
  const Case cases[] = {
      {"same instant", At(1000), true},
      {"exactly the timeout", At(1150), true},
      {"one tick past the timeout", At(1150, 1), false},
      {"heartbeat in the future", At(900), true},
  };
  for (const auto& c : cases) {
    clock.Set(c.Now);
    EXPECT_EQ(builder.IsOnline(revoked), c.Online) << c.Name;
  }
  EXPECT_FALSE(builder.IsOnline(ShardCredential{})) << "never heard from";
}

}  // namespace
}  // namespace corvith
