// The live registry's records in the database, one per shard: each accepted heartbeat's record, time
// and appliance. Heartbeats recorded together share one transaction; while the database cannot be
// reached they are kept in memory (the latest per shard, in the order accepted) and answered, and
// WriteKept writes them once it is back. Records are read back for the other appliances' feed.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/BatchedCommits.h"
#include "common/UtcTime.h"
#include "federation/LiveRecord.h"
#include "postgres/PgDatabase.h"

namespace corvith {

class PgLiveShards {
 public:
  // A record as it is read back: the shard's record and which appliance process accepted it.
  struct Stored {
    LiveRecord Record;
    std::string AcceptedBy;
  };

  // `processName` is written as the acceptor of this process's records; it must differ from every
  // other process's, past ones included.
  PgLiveShards(PgDatabase& database, std::string processName);

  const std::string& ProcessName() const { return processName_; }

  // Returns once the record is written, or kept while the database cannot be reached; a record older
  // than the one stored (another appliance's newer heartbeat) changes nothing. Blocking.
  void RecordHeartbeat(const LiveRecord& record);
  // The shard's record goes, unless a newer one has come meanwhile; kept like a heartbeat. Blocking.
  void RecordLeave(std::string_view shardId);
  // Writes what was kept while the database could not be reached; throws StoreUnavailable (keeping
  // it) while it still cannot be. Blocking.
  void WriteKept();
  // How many records wait for the database.
  std::size_t KeptCount() const;

  // The stored records of the shards with these upper-case ids (all of them without ids). Blocking.
  std::vector<Stored> Read(const std::set<std::string>& idKeys = {});

 private:
  // One heartbeat's record or one leave, as it waits to be written.
  struct Row {
    std::string ShardId, IdKey, ShardName, PublicIp;
    std::int32_t LoginPort = 0, GamePort = 0;
    std::uint8_t LoadPercent = 0, TimeZone = 0;
    std::uint16_t CurrentPlayers = 0;
    bool IsFederated = false;
    FrameForm Form = FrameForm::Legacy;
    std::uint64_t Counter = 0;
    UtcTime At{};  // accepted, or left
    bool Leave = false;
  };
  using Commits = BatchedCommits<Row>;

  void WriteBatch(const std::vector<Commits::Pending*>& batch);
  // Adds the row to kept_, in place of an earlier one of the same shard (caller holds keptMutex_).
  void Keep(Row row);
  // Writes kept_ in one transaction and empties it; keeps it when the database cannot be reached
  // (caller holds keptMutex_). Throws StoreUnavailable then only when `report` is set.
  void TryWriteKept(bool report);

  PgDatabase& database_;
  const std::string processName_;
  mutable std::mutex keptMutex_;  // held while kept_ is written, so that writes go in order
  std::vector<Row> kept_;
  Commits commits_;
};

}  // namespace corvith
