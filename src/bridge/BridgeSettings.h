// One bridge instance's settings, read from its configuration file ("key = value" lines, '#' comments):
// where the appliance listens, who the shard is and how to prove it, and how to watch the shard.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvith {

// A configuration that cannot run; the message names the file, the line or key, and what is wrong.
class BridgeSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the player count in each heartbeat comes from.
enum class PlayerSource {
  Poll,           // the emulator's status poll: the freeshard one first, then UOGateway's
  PollFreeshard,  // only the freeshard poll (F1, sub-command FE)
  PollUoGateway,  // only the UOGateway poll (F1, sub-command FF)
  Command,        // a command that prints a number
  File,           // a file that holds a number
  None,           // always 0
};

// The setting's text ("poll", "command", ...).
std::string_view PlayerSourceName(PlayerSource source);

struct BridgeSettings {
  std::string ApplianceHost;
  std::uint16_t AppliancePort = 2594;

  std::string ShardId;
  std::string ShardName;
  std::string Secret;  // never printed
  // The address players reach the shard at: an IP address, or a host name looked up before each frame
  // (the frame carries an address).
  std::string PublicIp;
  std::uint16_t LoginPort = 2593;
  std::uint16_t GamePort = 2593;
  // Shown at start-up only: the appliance keeps these in its own records (set in its console), and the
  // registration frame has no field for them.
  std::string Emulator, Era, Ruleset, Website, Description;

  std::string WatchHost = "127.0.0.1";
  std::uint16_t WatchPort = 2593;
  // The C# bridges' interval; the appliance drops a shard 150 s after its last heartbeat.
  std::chrono::seconds HeartbeatInterval{60};
  // How often the shard's login port is checked between heartbeats: a shard that stops answering
  // leaves the server list within this time.
  std::chrono::seconds WatchInterval{10};
  PlayerSource Players = PlayerSource::Poll;
  std::string PlayersCommand;
  std::filesystem::path PlayersFile;
  // The load shown in the server list is players / capacity, as the C# bridges compute it.
  int PlayerCapacity = 500;

  // Reads the file and, when the secret lives in a file of its own (secret-file, relative paths from
  // the configuration's folder), that file too. Throws BridgeSettingsError.
  static BridgeSettings Load(const std::filesystem::path& file);

  // The settings in `text`; `origin` names the file in messages and `folder` anchors a relative
  // secret-file, which is read here.
  static BridgeSettings Parse(std::string_view text, std::string_view origin,
                              const std::filesystem::path& folder);
};

}  // namespace corvith
