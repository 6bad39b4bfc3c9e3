/*
 * Turns the text of a configuration file into a BridgeSettings, or throws a BridgeSettingsError
 * that says where the trouble is. Load reads the file and hands its text to Parse, which first
 * splits it into a KeyValues and then fills the settings from it key by key. The fields start with
 * the struct's defaults, and a missing optional key leaves its default in force. The heartbeat
 * interval has to be read before the watch interval, whose default and upper bound come from it.
 */
#include "bridge/BridgeSettings.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/Files.h"
#include "common/Text.h"

namespace corvith {
namespace {

// A line whose key is not in this list is refused, so a key that Parse reads with Get or Required
// must be listed here too, in lower case, because keys are lowered before the comparison.
constexpr std::string_view kKeys[] = {
    "appliance", "shard-id",  "shard-name", "secret",      "secret-file",        "public-ip",
    "login-port", "game-port", "emulator",  "era",         "ruleset",            "website",
    "description", "watch",   "heartbeat-interval", "watch-interval", "players", "players-command",
    "players-file", "player-capacity"};

// Serves both directions: Parse looks up the text of 'players', PlayerSourceName the enumerator.
// The names must stay in lower case, as the setting is lowered before it is compared.
constexpr std::pair<std::string_view, PlayerSource> kPlayerSources[] = {
    {"poll", PlayerSource::Poll},       {"poll-freeshard", PlayerSource::PollFreeshard},
    {"poll-uogateway", PlayerSource::PollUoGateway}, {"command", PlayerSource::Command},
    {"file", PlayerSource::File},       {"none", PlayerSource::None}};

// The lines of one file as key -> (value, line number), rejecting what is not a known key once.
class KeyValues {
 public:
  KeyValues(std::string_view text, std::string_view origin) : origin_(origin) {
    // An editor may put a UTF-8 byte order mark at the start; left in, it would become part of the
    // first key and make that key unknown.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t number = 0;
    while (!text.empty()) {
      // Counted before blank lines and comments are skipped, so the number in a message matches
      // the one an editor shows.
      ++number;
      const auto end = text.find('\n');
      std::string_view line = Text::Trim(text.substr(0, end));
      // Without a final line break `end` is npos: the last line takes all that is left, and the
      // text is then emptied so that the loop ends.
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      // Only a '#' at the start of a line makes a comment; one further on stays part of the value.
      if (line.empty() || line.starts_with('#')) continue;
      // The first '=' separates, so a value may hold more of them: "secret = abc=" gives the value
      // "abc=".
      const auto equals = line.find('=');
      if (equals == std::string_view::npos) Fail(number, "expected 'key = value'");
      const std::string key = Text::ToLowerInvariant(Text::Trim(line.substr(0, equals)));
      if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
        Fail(number, "unknown setting '" + key + "'");
      }
      // Compared after lowering, so "Shard-ID" and "shard-id" count as the same key. A repeated
      // key is an error and neither value wins.
      if (values_.contains(key)) Fail(number, "'" + key + "' is set twice");
      // An empty value is stored as well: Get then returns an empty string and not nullopt, while
      // Required refuses it.
      values_[key] = {std::string(Text::Trim(line.substr(equals + 1))), number};
    }
  }

  std::optional<std::string> Get(std::string_view key) const {
    const auto found = values_.find(std::string(key));
    if (found == values_.end()) return std::nullopt;
    return found->second.first;
  }

  std::string Required(std::string_view key) const {
    auto value = Get(key);
    if (!value || value->empty()) throw BridgeSettingsError(origin_ + ": '" + std::string(key) + "' is required");
    return *value;
  }

  // Throws on every path, and callers rely on that: they go on to use the optional or iterator
  // they have just checked without an else branch.
  [[noreturn]] void Fail(std::size_t line, const std::string& problem) const {
    throw BridgeSettingsError(origin_ + ":" + std::to_string(line) + ": " + problem);
  }

  // Looks up the line on which the key was set. A key that is absent from the file has no line, so
  // the message then names only the origin.
  [[noreturn]] void Fail(std::string_view key, const std::string& problem) const {
    const auto found = values_.find(std::string(key));
    if (found == values_.end()) throw BridgeSettingsError(origin_ + ": " + problem);
    Fail(found->second.second, problem);
  }

  // `fallback` is returned as it is, without a range check, so the caller has to pass one that
  // fits. `why` is appended directly after the upper bound and therefore starts with its own
  // space.
  std::int64_t Number(std::string_view key, std::int64_t fallback, std::int64_t min, std::int64_t max,
                      std::string_view why = {}) const {
    const auto value = Get(key);
    if (!value) return fallback;
    const auto number = Text::ParseInteger(*value, min, max);
    if (!number) {
      Fail(key, "'" + std::string(key) + "' must be a whole number from " + std::to_string(min) + " to " +
                    std::to_string(max) + std::string(why));
    }
    return *number;
  }

 private:
  std::string origin_;
  // The line number is kept beside the value because problems found after the parse, such as a
  // port out of range, are still reported by line.
  std::map<std::string, std::pair<std::string, std::size_t>, std::less<>> values_;
};

// "host:port", "[v6]:port" or "host" (then `defaultPort`).
std::pair<std::string, std::uint16_t> ParseEndpoint(const KeyValues& values, std::string_view key,
                                                    std::string_view text, std::uint16_t defaultPort) {
  std::string host(text);
  std::string port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) values.Fail(key, "'" + std::string(key) + "' has an unclosed '['");
    // For "[::1]:2600" the bracket closes at index 4, so three characters from index 1 give the
    // host "::1", and the port "2600" starts two past the bracket.
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') values.Fail(key, "'" + std::string(key) + "' must be host:port");
      port = text.substr(close + 2);
    }
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos && text.find(':') == colon) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) values.Fail(key, "'" + std::string(key) + "' has no host");
  // Covers "host", "[v6]" and also "host:" with nothing after the colon.
  if (port.empty()) return {host, defaultPort};
  const auto number = Text::ParseInteger(port, 1, 65535);
  if (!number) values.Fail(key, "'" + std::string(key) + "' has a port that is not 1 to 65535");
  return {host, static_cast<std::uint16_t>(*number)};
}

// A frame field cannot hold the separator or a line break.
void CheckFrameText(const KeyValues& values, std::string_view key, std::string_view text) {
  // Line breaks are included because the text goes into a single frame, though the message names
  // only '|'.
  if (text.find_first_of("|\r\n") != std::string_view::npos) {
    values.Fail(key, "'" + std::string(key) + "' cannot contain '|'");
  }
}

std::string ReadSecretFile(const KeyValues& values, const std::filesystem::path& path) {
  std::optional<std::string> bytes;
  try {
    bytes = Files::ReadAll(path);
  } catch (const std::exception& error) {
    values.Fail("secret-file", "cannot read the secret file " + path.string() + ": " + error.what());
  }
  if (!bytes) values.Fail("secret-file", "the secret file " + path.string() + " does not exist");
  // The first line, as `echo ... > file` leaves a line break after the key.
  std::string_view secret(*bytes);
  // Without a line break the search gives npos and the whole content is the secret. If the first
  // line is blank the file counts as empty, whatever follows it.
  secret = secret.substr(0, secret.find_first_of("\r\n"));
  if (Text::IsBlank(secret)) values.Fail("secret-file", "the secret file " + path.string() + " is empty");
  // `secret` is a view into `bytes`, so a copy has to be returned.
  return std::string(Text::Trim(secret));
}

}  // namespace

std::string_view PlayerSourceName(PlayerSource source) {
  for (const auto& [name, value] : kPlayerSources) {
    if (value == source) return name;
  }
  return "none";
}

BridgeSettings BridgeSettings::Load(const std::filesystem::path& file) {
  std::optional<std::string> text;
  try {
    text = Files::ReadAll(file);
  } catch (const std::exception& error) {
    // Read errors are rethrown as BridgeSettingsError so that a caller needs to catch only one
    // type for an unusable configuration.
    throw BridgeSettingsError("Cannot read " + file.string() + ": " + error.what());
  }
  if (!text) throw BridgeSettingsError("No configuration file at " + file.string());
  return Parse(*text, file.string(), file.parent_path());
}

BridgeSettings BridgeSettings::Parse(std::string_view text, std::string_view origin,
                                     const std::filesystem::path& folder) {
  const KeyValues values(text, origin);
  BridgeSettings settings;

  std::tie(settings.ApplianceHost, settings.AppliancePort) =
      ParseEndpoint(values, "appliance", values.Required("appliance"), settings.AppliancePort);
  // Read separately from 'login-port': changing that key does not move the watched port, which
  // stays 2593 unless 'watch' gives another.
  if (const auto watch = values.Get("watch")) {
    std::tie(settings.WatchHost, settings.WatchPort) = ParseEndpoint(values, "watch", *watch, settings.WatchPort);
  }

  settings.ShardId = values.Required("shard-id");
  settings.ShardName = values.Required("shard-name");
  CheckFrameText(values, "shard-id", settings.ShardId);
  CheckFrameText(values, "shard-name", settings.ShardName);

  settings.PublicIp = values.Required("public-ip");
  // Blocks the frame separator, brackets and anything that looks like a URL or a network prefix.
  // Colons are let through, so an IPv6 address is written bare.
  if (settings.PublicIp.find_first_of(" \t|[]/") != std::string::npos) {
    values.Fail("public-ip", "'public-ip' must be the IP address or host name players reach the shard at");
  }
  settings.LoginPort = static_cast<std::uint16_t>(values.Number("login-port", settings.LoginPort, 1, 65535));
  settings.GamePort = static_cast<std::uint16_t>(values.Number("game-port", settings.GamePort, 1, 65535));

  const auto secret = values.Get("secret");
  const auto secretFile = values.Get("secret-file");
  if (secret && secretFile) values.Fail("secret-file", "set either 'secret' or 'secret-file', not both");
  if (secretFile) {
    // Joining with an absolute path drops `folder`, so only a relative secret-file is taken from
    // there.
    settings.Secret = ReadSecretFile(values, folder / *secretFile);
  } else {
    settings.Secret = values.Required("secret");
  }

  settings.Emulator = values.Get("emulator").value_or("");
  settings.Era = values.Get("era").value_or("");
  settings.Ruleset = values.Get("ruleset").value_or("");
  settings.Website = values.Get("website").value_or("");
  settings.Description = values.Get("description").value_or("");

  settings.HeartbeatInterval = std::chrono::seconds(
      values.Number("heartbeat-interval", settings.HeartbeatInterval.count(), 5, 120,
                    " seconds (the appliance drops a shard 150 s after its last heartbeat)"));
  // The default gives way to a shorter heartbeat interval; a setting beyond it is refused.
  settings.WatchInterval = std::chrono::seconds(values.Number(
      "watch-interval", std::min(settings.WatchInterval, settings.HeartbeatInterval).count(), 1,
      settings.HeartbeatInterval.count(), " seconds (at most the heartbeat interval)"));
  // The lower bound of 1 matters because the capacity is a divisor in the load.
  settings.PlayerCapacity = static_cast<int>(values.Number("player-capacity", settings.PlayerCapacity, 1, 65535));

  if (const auto players = values.Get("players")) {
    const std::string name = Text::ToLowerInvariant(*players);
    const auto* found = std::find_if(std::begin(kPlayerSources), std::end(kPlayerSources),
                                     [&](const auto& entry) { return entry.first == name; });
    if (found == std::end(kPlayerSources)) {
      values.Fail("players", "'players' must be poll, poll-freeshard, poll-uogateway, command, file or none");
    }
    settings.Players = found->second;
  }
  // The command and the file are required only for the source that uses them; with another source
  // these keys are accepted and ignored.
  if (settings.Players == PlayerSource::Command) settings.PlayersCommand = values.Required("players-command");
  if (settings.Players == PlayerSource::File) settings.PlayersFile = values.Required("players-file");
  return settings;
}

}  // namespace corvith
