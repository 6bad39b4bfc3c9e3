#include "postgres/PgKeyStore.h"

#include <unistd.h>

#include <exception>
#include <utility>

#include "common/Console.h"
#include "common/Crypto.h"
#include "common/Text.h"
#include "postgres/PgNames.h"
#include "postgres/PgTransaction.h"
#include "postgres/PgValues.h"

namespace corvith {
namespace {

const std::string kChangeLockKey = std::to_string(PgNames::kKeyStoreChangeLock);

constexpr const char* kUpsertAppliance =
    "INSERT INTO appliance (appliance_id, appliance_name, description, website, discord, publish_directory, "
    "last_updated_utc, public_host, session_key) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9::bytea) "
    "ON CONFLICT (singleton) DO UPDATE SET appliance_id = EXCLUDED.appliance_id, "
    "appliance_name = EXCLUDED.appliance_name, description = EXCLUDED.description, website = EXCLUDED.website, "
    "discord = EXCLUDED.discord, publish_directory = EXCLUDED.publish_directory, "
    "last_updated_utc = EXCLUDED.last_updated_utc, public_host = EXCLUDED.public_host";

PgParam Flag(bool value) { return value ? "true" : "false"; }

// The appliance row's parameters, with a new session key for a row that does not exist yet (the
// session key's own store keeps an existing one).
std::vector<PgParam> ApplianceParams(const ApplianceMetadata& appliance) {
  return {appliance.ApplianceId,     appliance.ApplianceName, appliance.Description,
          appliance.Website,         appliance.Discord,       Flag(appliance.PublishDirectory),
          PgValues::Timestamp(appliance.LastUpdatedUtc),      appliance.PublicHost,
          PgValues::Bytea(Crypto::SecureRandomBytes(32))};
}

// A shard row's parameters in the order of its columns: $1 id, $2 id_key, then the credential's.
std::vector<PgParam> ShardParams(const std::string& id, const ShardCredential& shard) {
  return {id,
          Text::ToUpperInvariant(id),
          shard.ShardName,
          shard.Description,
          shard.Website,
          shard.Discord,
          shard.Era,
          shard.Ruleset,
          Flag(shard.PublishDirectory),
          shard.SecretKey,
          shard.EmulatorType,
          shard.PublicIp,
          std::to_string(shard.LoginPort),
          std::to_string(shard.GamePort),
          Flag(shard.Enabled)};
}

FederationKeysDocument ReadDocument(PgConnection& connection) {
  FederationKeysDocument document;
  const PgResult appliance = connection.Exec(
      "SELECT appliance_id, appliance_name, description, website, discord, publish_directory, last_updated_utc, "
      "public_host FROM appliance");
  if (appliance.Rows() == 1) {
    ApplianceMetadata& metadata = document.Appliance;
    metadata.ApplianceId = appliance.OptionalText(0, 0);
    metadata.ApplianceName = appliance.OptionalText(0, 1);
    metadata.Description = appliance.OptionalText(0, 2);
    metadata.Website = appliance.OptionalText(0, 3);
    metadata.Discord = appliance.OptionalText(0, 4);
    metadata.PublishDirectory = appliance.Bool(0, 5);
    metadata.LastUpdatedUtc = appliance.Time(0, 6);
    metadata.PublicHost = appliance.OptionalText(0, 7);
  }
  const PgResult shards = connection.Exec(
      "SELECT s.id, s.shard_name, s.description, s.website, s.discord, s.era, s.ruleset, s.publish_directory, "
      "s.secret_key, s.emulator_type, s.public_ip, s.login_port, s.game_port, s.enabled, l.accepted_utc, "
      "l.load_percent, l.current_players FROM shards s LEFT JOIN live_shards l ON l.shard_id_key = s.id_key "
      "ORDER BY s.position");
  document.Shards.Reserve(static_cast<std::size_t>(shards.Rows()));
  for (int row = 0; row < shards.Rows(); ++row) {
    ShardCredential shard;
    shard.ShardName = shards.OptionalText(row, 1);
    shard.Description = shards.OptionalText(row, 2);
    shard.Website = shards.OptionalText(row, 3);
    shard.Discord = shards.OptionalText(row, 4);
    shard.Era = shards.OptionalText(row, 5);
    shard.Ruleset = shards.OptionalText(row, 6);
    shard.PublishDirectory = shards.Bool(row, 7);
    shard.SecretKey = shards.OptionalText(row, 8);
    shard.EmulatorType = shards.OptionalText(row, 9);
    shard.PublicIp = shards.OptionalText(row, 10);
    shard.LoginPort = static_cast<std::int32_t>(shards.Int64(row, 11));
    shard.GamePort = static_cast<std::int32_t>(shards.Int64(row, 12));
    shard.Enabled = shards.Bool(row, 13);
    if (!shards.IsNull(row, 14)) {
      shard.LastHeartbeatUtc = shards.Time(row, 14);
      shard.LastLoadPercent = static_cast<std::uint8_t>(shards.Int64(row, 15));
      shard.CurrentPlayers = static_cast<std::uint16_t>(shards.Int64(row, 16));
    }
    document.Shards.Set(std::string(shards.Text(row, 0)), std::move(shard));
  }
  return document;
}

// Writes the rows of `changed` that differ from `stored`. The heartbeat fields are the live records'
// and are left to them.
void WriteDifferences(PgConnection& connection, const FederationKeysDocument& stored,
                      const FederationKeysDocument& changed) {
  connection.Exec(kUpsertAppliance, ApplianceParams(changed.Appliance));
  for (const auto& [id, shard] : stored.Shards)
    if (changed.Shards.Find(id) == nullptr)
      connection.Exec("DELETE FROM shards WHERE id_key = $1", {Text::ToUpperInvariant(id)});
  for (const auto& [id, shard] : changed.Shards) {
    const auto params = ShardParams(id, shard);
    const ShardCredential* before = stored.Shards.Find(id);
    if (before == nullptr) {
      connection.Exec(
          "INSERT INTO shards (id, id_key, shard_name, description, website, discord, era, ruleset, "
          "publish_directory, secret_key, emulator_type, public_ip, login_port, game_port, enabled) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)",
          params);
    } else if (ShardParams(id, *before) != params) {
      connection.Exec(
          "UPDATE shards SET shard_name = $3, description = $4, website = $5, discord = $6, era = $7, "
          "ruleset = $8, publish_directory = $9, secret_key = $10, emulator_type = $11, public_ip = $12, "
          "login_port = $13, game_port = $14, enabled = $15 WHERE id_key = $2 AND id = $1",
          params);
    }
  }
}

}  // namespace

PgKeyStore::PgKeyStore(PgDatabase& database, std::string processName)
    : database_(database), live_(database, std::move(processName)) {}

std::string PgKeyStore::DefaultProcessName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return std::string(host) + ":" + std::to_string(getpid()) + ":" + Crypto::HexUpper(Crypto::SecureRandomBytes(4));
}

void PgKeyStore::Prepare() {
  const FederationKeysDocument fresh;
  const bool created = database_.RunForStore([&](PgConnection& connection) {
    auto params = ApplianceParams(fresh.Appliance);
    return connection
               .Exec("INSERT INTO appliance (appliance_id, appliance_name, description, website, discord, "
                     "publish_directory, last_updated_utc, public_host, session_key) "
                     "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9::bytea) "
                     // A row that the session key or the setup token made first has no identity yet.
                     "ON CONFLICT (singleton) DO UPDATE SET appliance_id = EXCLUDED.appliance_id, "
                     "appliance_name = EXCLUDED.appliance_name, description = EXCLUDED.description, "
                     "website = EXCLUDED.website, discord = EXCLUDED.discord, "
                     "publish_directory = EXCLUDED.publish_directory, last_updated_utc = EXCLUDED.last_updated_utc, "
                     "public_host = EXCLUDED.public_host WHERE appliance.appliance_id IS NULL",
                     params)
               .AffectedRows() == 1;
  });
  if (created) Console::WriteLine("[Registry] Created the federation's appliance record in " + Place());
}

std::string PgKeyStore::Place() const { return "the PostgreSQL database " + database_.Description(); }

FederationKeysDocument PgKeyStore::Load() const {
  return database_.RunForStore([](PgConnection& connection) {
    PgTransaction snapshot(connection, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    auto document = ReadDocument(connection);
    snapshot.Commit();
    return document;
  });
}

bool PgKeyStore::Change(const std::function<bool(FederationKeysDocument&)>& change) {
  std::lock_guard changing(changeMutex_);
  // Taken before the commit: a newer version that the listener reads meanwhile is told after this one.
  std::lock_guard telling(tellMutex_);
  std::optional<Credentials> saved;
  database_.RunForStore([&](PgConnection& connection) {
    PgTransaction transaction(connection);
    connection.Exec("SELECT pg_advisory_xact_lock($1::bigint)", {kChangeLockKey});
    // Read under the lock: every change committed before it is in.
    const FederationKeysDocument stored = ReadDocument(connection);
    FederationKeysDocument document = stored;
    if (!change(document)) return;
    document.Appliance.LastUpdatedUtc = Clock::System().UtcNow();
    WriteDifferences(connection, stored, document);
    transaction.Commit();
    saved = std::move(document.Shards);
  });
  if (!saved) return false;
  TellChanged(*saved);
  return true;
}

std::vector<std::string> PgKeyStore::Channels() { return {PgNames::kShardsChannel, PgNames::kLiveShardsChannel}; }

NotificationListener::Handlers PgKeyStore::ListenerHandlers() {
  return {.Notification = [this](const PgNotification& notification) { Notified(notification); },
          .Drained = [this] { Drained(); },
          .Resynchronise = [this] { Resynchronise(); }};
}

void PgKeyStore::Notified(const PgNotification& notification) {
  if (notification.Channel == PgNames::kShardsChannel) shardsNotified_ = true;
  if (notification.Channel == PgNames::kLiveShardsChannel) {
    // "id|acceptor" for a written record, "id" for a deleted one. This process's own records are known
    // to its registry already: they need no read.
    const std::string_view payload = notification.Payload;
    const std::size_t bar = payload.find('|');
    if (bar != std::string_view::npos && payload.substr(bar + 1) == live_.ProcessName()) return;
    liveNotified_.insert(Text::ToUpperInvariant(payload.substr(0, bar)));
  }
}

void PgKeyStore::Drained() {
  // Taken first: when a read fails, the listener reconnects and resynchronises, which reads it all.
  const bool shards = std::exchange(shardsNotified_, false);
  const auto live = std::exchange(liveNotified_, {});
  if (shards) TellCredentials();
  if (!live.empty()) TellLive(live);
}

void PgKeyStore::Resynchronise() {
  shardsNotified_ = false;
  liveNotified_.clear();
  live_.WriteKept();
  TellCredentials();
  TellLive({});
}

void PgKeyStore::TellCurrent() {
  try {
    TellCredentials();
    TellLive({});
  } catch (const std::exception&) {
    // Told when the store's content is at fault; a database out of reach is read at the listener's
    // next resynchronisation, and the subscriber keeps what it holds meanwhile.
  }
}

void PgKeyStore::TellCredentials() {
  std::lock_guard telling(tellMutex_);
  FederationKeysDocument document;
  try {
    document = Load();
  } catch (const StoreUnavailable&) {
    throw;
  } catch (...) {
    TellUnreadable(std::current_exception());
    throw;
  }
  TellChanged(document.Shards);
}

void PgKeyStore::TellLive(const std::set<std::string>& idKeys) {
  std::lock_guard telling(tellMutex_);
  const auto stored = live_.Read(idKeys);
  std::set<std::string> present;
  for (const auto& [record, acceptedBy] : stored) {
    auto key = Text::ToUpperInvariant(record.Shard->ShardId);
    present.insert(key);
    if (acceptedBy == live_.ProcessName()) continue;  // this process's own, known to its registry
    TellPeerAccepted(record);
    toldPeers_.insert(std::move(key));
  }
  // Gone: each id named and not found; after a resynchronisation, each told before and not found.
  const std::set<std::string>& asked = idKeys.empty() ? toldPeers_ : idKeys;
  std::vector<std::string> gone;
  for (const std::string& key : asked)
    if (!present.contains(key)) gone.push_back(key);
  for (const std::string& key : gone) {
    toldPeers_.erase(key);
    TellPeerLeft(key);
  }
}

}  // namespace corvith
