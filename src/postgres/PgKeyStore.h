// The key store in the shared database: the appliance's record and the authorised shards as rows,
// each shard's heartbeat fields from its live record. Every change is one transaction under an
// advisory lock that writes back only the rows that differ, so appliances changing different shards
// at once keep each other's writes. The subscribers follow the database through a
// NotificationListener made with Channels() and ListenerHandlers(): credentials are read again when a
// shard row changes and after every reconnection, and the other appliances' live records are told as
// they come and go. While the database cannot be reached, Load and Change throw StoreUnavailable and
// the subscribers keep what they were told; heartbeats are kept and answered.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "federation/KeyStore.h"
#include "postgres/NotificationListener.h"
#include "postgres/PgDatabase.h"
#include "postgres/PgLiveShards.h"

namespace corvith {

class PgKeyStore final : public KeyStore {
 public:
  // `processName` names this process as the acceptor of its live records (DefaultProcessName()).
  PgKeyStore(PgDatabase& database, std::string processName);

  // Host name, process id and a random part: unique to one run of one process.
  static std::string DefaultProcessName();

  // Creates the appliance's record (a new identity) when the database has none; says so on the console.
  void Prepare() override;
  std::string Place() const override;

  FederationKeysDocument Load() const override;
  bool Change(const std::function<bool(FederationKeysDocument&)>& change) override;
  void RecordHeartbeat(const LiveRecord& record) override { live_.RecordHeartbeat(record); }
  void RecordLeave(std::string_view shardId) override { live_.RecordLeave(shardId); }
  // Nothing waits for a caller: the listener's thread applies each notification as it arrives.
  void Refresh() override {}

  // The channels and handlers of the NotificationListener that keeps the subscribers current.
  static std::vector<std::string> Channels();
  NotificationListener::Handlers ListenerHandlers();

  // The live records: how many heartbeats wait for the database, and the name this process writes.
  const PgLiveShards& LiveShards() const { return live_; }

 protected:
  void TellCurrent() override;

 private:
  void Notified(const PgNotification& notification);
  void Drained();
  void Resynchronise();
  // Reads the credentials and tells them (a content the store cannot read is told as unreadable).
  void TellCredentials();
  // Tells the records of these shards (every record without ids), and the ends of those gone.
  void TellLive(const std::set<std::string>& idKeys);

  PgDatabase& database_;
  PgLiveShards live_;
  std::mutex changeMutex_;  // one Change of this process at a time, so its versions are told in order
  // Held from a read to the telling of what it read, and by a Change from before its commit to its
  // telling: no version is ever told after a newer one.
  std::mutex tellMutex_;
  std::set<std::string> toldPeers_;  // upper-case ids of the other appliances' records told (tellMutex_)
  // What the notifications of one batch named; the listener's thread only.
  bool shardsNotified_ = false;
  std::set<std::string> liveNotified_;
};

}  // namespace corvith
