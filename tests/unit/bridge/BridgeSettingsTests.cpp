/*
 * Feeds configuration text to BridgeSettings and checks the values read, the defaults filled in
 * and the exact message of each refusal. Most cases start from one minimal text and add or swap a
 * line, and go through Parse without touching the disk. The last test goes through Load with real
 * files in a scratch directory, because a secret kept in a file of its own is found relative to
 * the configuration.
 */
#include <gtest/gtest.h>

#include "bridge/BridgeSettings.h"
#include "common/Files.h"
#include "fixtures/ApplianceProcess.h"

namespace corvith {
namespace {

// The smallest configuration that runs; cases add or replace lines.
const std::string kMinimal =
    "appliance = login.example.net\n"
    "shard-id = alpha\n"
    "shard-name = Alpha Shard\n"
    "secret = s3cret-key\n"
    "public-ip = 203.0.113.7\n";

// The name alpha.conf is what messages begin with; no such file is opened here. The minimal text
// has five lines, so a line appended to it is reported as alpha.conf:6.
BridgeSettings Parse(const std::string& text) { return BridgeSettings::Parse(text, "alpha.conf", "."); }

// Only the five required settings are given, so every other value compared here is a default.
// Login, game and watch ports share 2593, while the appliance's port is 2594.
TEST(BridgeSettingsTest, MinimalFileTakesTheDefaults) {
  const auto settings = Parse(kMinimal);
  EXPECT_EQ(settings.ApplianceHost, "login.example.net");
  EXPECT_EQ(settings.AppliancePort, 2594);
  EXPECT_EQ(settings.Secret, "s3cret-key");
  EXPECT_EQ(settings.LoginPort, 2593);
  EXPECT_EQ(settings.GamePort, 2593);
  EXPECT_EQ(settings.WatchHost, "127.0.0.1");
  EXPECT_EQ(settings.WatchPort, 2593);
  EXPECT_EQ(settings.HeartbeatInterval, std::chrono::seconds(60));
  EXPECT_EQ(settings.WatchInterval, std::chrono::seconds(10));
  EXPECT_EQ(settings.Players, PlayerSource::Poll);
  EXPECT_EQ(settings.PlayerCapacity, 500);
}

// The default watch interval of 10 s would exceed a heartbeat interval of 6 s, so it drops to 6.
// This applies to the default; a larger value written in the file is refused, as a later case
// shows.
TEST(BridgeSettingsTest, LooksAtTheShardAtLeastAsOftenAsItSendsHeartbeats) {
  EXPECT_EQ(Parse(kMinimal + "heartbeat-interval = 6\n").WatchInterval, std::chrono::seconds(6));
}

// Several lines also test the syntax. A byte order mark may precede the first line, a line may end
// in CRLF, and the case of a key does not matter. Spaces around a value are dropped, and the
// brackets of an IPv6 host are removed once its port is split off. A line divides at its first
// '=', so the description keeps its second one.
TEST(BridgeSettingsTest, ReadsEverySetting) {
  const auto settings = Parse(
      "\xEF\xBB\xBF# a comment\n"
      "appliance = [2001:db8::1]:2600\r\n"
      "Shard-Id = alpha\n"
      "shard-name =  Alpha Shard  \n"
      "secret = key\n"
      "public-ip = 2001:db8::7\n"
      "login-port = 2600\n"
      "game-port = 2601\n"
      "emulator = Sphere\n"
      "era = T2A\n"
      "ruleset = PvP\n"
      "website = https://alpha.example\n"
      "description = A shard = fun\n"
      "watch = 10.0.0.5:2700\n"
      "heartbeat-interval = 30\n"
      "watch-interval = 5\n"
      "players = command\n"
      "players-command = cat /srv/online | wc -l\n"
      "player-capacity = 200\n");
  EXPECT_EQ(settings.ApplianceHost, "2001:db8::1");
  EXPECT_EQ(settings.AppliancePort, 2600);
  EXPECT_EQ(settings.ShardName, "Alpha Shard");
  EXPECT_EQ(settings.LoginPort, 2600);
  EXPECT_EQ(settings.GamePort, 2601);
  EXPECT_EQ(settings.Emulator, "Sphere");
  EXPECT_EQ(settings.Description, "A shard = fun");
  EXPECT_EQ(settings.WatchHost, "10.0.0.5");
  EXPECT_EQ(settings.WatchPort, 2700);
  EXPECT_EQ(settings.HeartbeatInterval, std::chrono::seconds(30));
  EXPECT_EQ(settings.WatchInterval, std::chrono::seconds(5));
  EXPECT_EQ(settings.Players, PlayerSource::Command);
  EXPECT_EQ(settings.PlayersCommand, "cat /srv/online | wc -l");
  EXPECT_EQ(settings.PlayerCapacity, 200);
}

// A fault in one line is reported with that line's number, while a missing setting belongs to no
// line and names just the file. Cases that put a bad line first cut the good line for the same key
// out of the minimal text, since otherwise the key would be set twice and could be refused for
// that instead. A watch interval of 90 is over the limit because the heartbeat interval is still
// its default 60.
TEST(BridgeSettingsTest, RefusesWhatCannotRunAndSaysWhere) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"appliance = a\n", "alpha.conf: 'shard-id' is required"},
      {kMinimal + "colour = red\n", "alpha.conf:6: unknown setting 'colour'"},
      {kMinimal + "just words\n", "alpha.conf:6: expected 'key = value'"},
      {kMinimal + "shard-id = beta\n", "alpha.conf:6: 'shard-id' is set twice"},
      {kMinimal + "secret-file = key.txt\n", "alpha.conf:6: set either 'secret' or 'secret-file', not both"},
      {"appliance = a:99999\n" + kMinimal.substr(kMinimal.find('\n') + 1),
       "alpha.conf:1: 'appliance' has a port that is not 1 to 65535"},
      {kMinimal + "watch = :2593\n", "alpha.conf:6: 'watch' has no host"},
      {"shard-name = A|B\n" + kMinimal.substr(0, kMinimal.find("shard-name")) +
           kMinimal.substr(kMinimal.find("secret")),
       "alpha.conf:1: 'shard-name' cannot contain '|'"},
      {kMinimal + "login-port = 0\n", "alpha.conf:6: 'login-port' must be a whole number from 1 to 65535"},
      {kMinimal + "heartbeat-interval = 150\n",
       "alpha.conf:6: 'heartbeat-interval' must be a whole number from 5 to 120 seconds (the appliance drops a "
       "shard 150 s after its last heartbeat)"},
      {kMinimal + "watch-interval = 90\n",
       "alpha.conf:6: 'watch-interval' must be a whole number from 1 to 60 seconds (at most the heartbeat "
       "interval)"},
      {kMinimal + "players = magic\n",
       "alpha.conf:6: 'players' must be poll, poll-freeshard, poll-uogateway, command, file or none"},
      {kMinimal + "players = file\n", "alpha.conf: 'players-file' is required"},
  };
  for (const auto& c : cases) {
    try {
      Parse(c.text);
      // ADD_FAILURE records the accepted text and goes on, so one run reports every bad row. An
      // exception of another type is not caught here and ends the test as a failure.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const BridgeSettingsError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(BridgeSettingsTest, RefusesAPublicAddressThatIsNoHostWithoutShowingTheSecret) {
  std::string text = kMinimal;
  // 11 is the length of the address being replaced, and 13 below is that of its replacement. Both
  // must follow if either text changes, or the replacement would leave stray characters or eat
  // into the line.
  text.replace(text.find("203.0.113.7"), 11, "shard example");
  try {
    Parse(text);
    FAIL();
  } catch (const BridgeSettingsError& error) {
    // Comparing the whole message, not a part of it, is what proves that the secret from the line
    // above does not appear in it.
    EXPECT_EQ(std::string(error.what()),
              "alpha.conf:5: 'public-ip' must be the IP address or host name players reach the shard at");
  }
  text.replace(text.find("shard example"), 13, "shard.example.net");
  EXPECT_EQ(Parse(text).PublicIp, "shard.example.net");
}

TEST(BridgeSettingsTest, ReadsTheSecretFileBesideTheConfiguration) {
  testing::ScratchDirectory scratch;
  std::string text = kMinimal;
  // The secret line is replaced and not added to, because a text with both 'secret' and
  // 'secret-file' is refused. The 19 is the length of the old line without its line break.
  text.replace(text.find("secret = s3cret-key"), 19, "secret-file = alpha.key");
  Files::ReplaceAtomically(scratch.Path() / "alpha.conf", text);

  EXPECT_THROW(BridgeSettings::Load(scratch.Path() / "alpha.conf"), BridgeSettingsError);  // no key file yet
  // The secret is the first line with the spaces and the carriage return around it removed; later
  // lines are ignored. An empty first line, tried next, is an error and not an empty secret.
  Files::ReplaceAtomically(scratch.Path() / "alpha.key", "  from-file  \r\nignored second line\n");
  EXPECT_EQ(BridgeSettings::Load(scratch.Path() / "alpha.conf").Secret, "from-file");
  Files::ReplaceAtomically(scratch.Path() / "alpha.key", "\n");
  EXPECT_THROW(BridgeSettings::Load(scratch.Path() / "alpha.conf"), BridgeSettingsError);
  EXPECT_THROW(BridgeSettings::Load(scratch.Path() / "missing.conf"), BridgeSettingsError);
}

}  // namespace
}  // namespace corvith
