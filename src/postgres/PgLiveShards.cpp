/*
 * Heartbeats and leaves become changes to live_shards here, and the stored rows are read back as
 * shards. RecordHeartbeat and RecordLeave each hand one Row to commits_, whose callback WriteBatch
 * moves a batch into kept_; TryWriteKept then writes kept_ in one transaction. Rows pass through
 * kept_ even while the database is up, so WriteKept can later finish the same work for rows left
 * there. keptMutex_ guards kept_ along that path, while Read goes straight to the database and
 * does not see waiting rows.
 */
#include "postgres/PgLiveShards.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/PeerAddress.h"
#include "common/Text.h"
#include "postgres/PgTransaction.h"
#include "postgres/PgValues.h"

namespace corvith {
namespace {

// The records of the shards whose upper-case ids $1 holds; every record when $1 is NULL.
constexpr const char* kSelect =
    "SELECT shard_id, shard_name, public_ip, login_port, game_port, load_percent, current_players, time_zone, "
    "is_federated, frame_form, accepted_utc, accepted_by, frame_counter FROM live_shards "
    "WHERE $1::text[] IS NULL OR shard_id_key = ANY($1::text[])";

// A text[] parameter: each element quoted, with its quotes and backslashes escaped.
std::string TextArray(const std::set<std::string>& elements) {
  std::string array = "{";
  for (const std::string& element : elements) {
    // Only the opening brace is there before the first element, so the comma starts with the
    // second: A and B"C give {"A","B\"C"}. An empty set gives {}, which matches no shard, so Read
    // passes NULL instead when it wants them all.
    if (array.size() > 1) array += ',';
    array += '"';
    for (const char c : element) {
      if (c == '"' || c == '\\') array += '\\';
      array += c;
    }
    array += '"';
  }
  return array + "}";
}

// Read as unsigned because a counter may exceed what Int64 can hold. NULL, which TryWriteKept
// stores for a frame that is not Signed, reads as 0.
std::uint64_t ReadCounter(const PgResult& rows, int row, int column) {
  if (rows.IsNull(row, column)) return 0;
  const std::string_view text = rows.Text(row, column);
  std::uint64_t counter = 0;
  std::from_chars(text.data(), text.data() + text.size(), counter);
  return counter;
}

}  // namespace

// The callback uses kept_ and keptMutex_ through this. commits_ is declared after both, so it is
// made after them and destroyed before them; keep that order.
PgLiveShards::PgLiveShards(PgDatabase& database, std::string processName)
    : database_(database),
      processName_(std::move(processName)),
      commits_([this](const std::vector<Commits::Pending*>& batch) { WriteBatch(batch); }) {}

void PgLiveShards::RecordHeartbeat(const LiveRecord& record) {
  const RegisteredShard& shard = *record.Shard;
  // The row takes its own copy of the values, since it may wait in kept_ long after this call. The
  // designators must follow the order of Row's fields.
  commits_.Commit({.ShardId = shard.ShardId,
                   .IdKey = Text::ToUpperInvariant(shard.ShardId),
                   .ShardName = shard.ShardName,
                   .PublicIp = AddressText(shard.PublicIp),
                   .LoginPort = shard.LoginPort,
                   .GamePort = shard.GamePort,
                   .LoadPercent = shard.LoadPercent.load(),
                   .TimeZone = shard.TimeZone.load(),
                   .CurrentPlayers = shard.CurrentPlayers,
                   .IsFederated = shard.IsFederated,
                   .Form = record.Form,
                   .Counter = record.Counter,
                   .At = shard.LastHeartbeatUtc()});
}

void PgLiveShards::RecordLeave(std::string_view shardId) {
  // The DELETE needs only the key and the time, so the other fields keep their defaults. The time
  // of leaving decides which stored record is old enough to go.
  commits_.Commit({.ShardId = std::string(shardId),
                   .IdKey = Text::ToUpperInvariant(shardId),
                   .At = Clock::System().UtcNow(),
                   .Leave = true});
}

void PgLiveShards::WriteKept() {
  std::lock_guard guard(keptMutex_);
  TryWriteKept(true);
}

// Waits while a write is under way, because the writer holds the same mutex for the whole
// transaction.
std::size_t PgLiveShards::KeptCount() const {
  std::lock_guard guard(keptMutex_);
  return kept_.size();
}

void PgLiveShards::WriteBatch(const std::vector<Commits::Pending*>& batch) {
  std::lock_guard guard(keptMutex_);
  for (Commits::Pending* pending : batch) Keep(std::move(pending->Value));
  // Not even tried while the database is known to be away: an attempt to connect may take seconds,
  // and the heartbeats behind it would wait. WriteKept brings them in when it is back.
  if (database_.Reachable()) TryWriteKept(false);
}

// Keeps at most one row per IdKey, heartbeat or leave, and puts the newest at the end: with A and
// B waiting, another A leaves B, A. A leave thus replaces a heartbeat not yet written, and the
// reverse.
void PgLiveShards::Keep(Row row) {
  std::erase_if(kept_, [&](const Row& kept) { return kept.IdKey == row.IdKey; });
  kept_.push_back(std::move(row));
}

void PgLiveShards::TryWriteKept(bool report) {
  if (kept_.empty()) return;
  try {
    // The rows are only read inside the transaction and kept_ is emptied after it has succeeded,
    // so a connection lost halfway leaves them all for the next try.
    database_.RunForStore([this](PgConnection& connection) {
      PgTransaction transaction(connection);
      for (const Row& row : kept_) {
        const std::string at = PgValues::Timestamp(row.At);
        if (row.Leave) {
          // A heartbeat accepted after the leave survives: a leave at 12:00:05 does not remove a
          // record accepted at 12:00:07.
          connection.Exec("DELETE FROM live_shards WHERE shard_id_key = $1 AND accepted_utc <= $2", {row.IdKey, at});
          continue;
        }
        const PgParam counter =
            row.Form == FrameForm::Signed ? PgParam(std::to_string(row.Counter)) : PgParam(std::nullopt);
        // The closing WHERE lets an older row change nothing. Equal times still update, so writing
        // the same row twice gives the same record.
        connection.Exec(
            "INSERT INTO live_shards (shard_id, shard_id_key, shard_name, public_ip, login_port, game_port, "
            "load_percent, current_players, time_zone, is_federated, frame_form, accepted_utc, accepted_by, "
            "frame_counter) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) "
            "ON CONFLICT (shard_id_key) DO UPDATE SET shard_id = EXCLUDED.shard_id, shard_name = EXCLUDED.shard_name, "
            "public_ip = EXCLUDED.public_ip, login_port = EXCLUDED.login_port, game_port = EXCLUDED.game_port, "
            "load_percent = EXCLUDED.load_percent, current_players = EXCLUDED.current_players, "
            "time_zone = EXCLUDED.time_zone, is_federated = EXCLUDED.is_federated, "
            "frame_form = EXCLUDED.frame_form, accepted_utc = EXCLUDED.accepted_utc, "
            "accepted_by = EXCLUDED.accepted_by, frame_counter = EXCLUDED.frame_counter "
            "WHERE live_shards.accepted_utc <= EXCLUDED.accepted_utc",
            {row.ShardId, row.IdKey, row.ShardName, row.PublicIp, std::to_string(row.LoginPort),
             std::to_string(row.GamePort), std::to_string(row.LoadPercent), std::to_string(row.CurrentPlayers),
             std::to_string(row.TimeZone), row.IsFederated ? "true" : "false", std::string(FrameFormName(row.Form)),
             at, processName_, counter});
      }
      transaction.Commit();
    });
  } catch (const StoreUnavailable&) {
    // WriteKept's caller learns that the rows still wait; for a heartbeat or leave, being kept is
    // enough, so WriteBatch returns normally.
    if (report) throw;
    return;
  } catch (...) {
    // The database refused the rows themselves: kept, they would fail every later write too.
    kept_.clear();
    throw;
  }
  kept_.clear();
}

std::vector<PgLiveShards::Stored> PgLiveShards::Read(const std::set<std::string>& idKeys) {
  return database_.RunForStore([&](PgConnection& connection) {
    // The column numbers below follow the order of kSelect's list, from shard_id at 0 to
    // frame_counter at 12; change both together.
    const PgResult rows =
        connection.Exec(kSelect, {idKeys.empty() ? PgParam() : PgParam(TextArray(idKeys))});
    std::vector<Stored> stored;
    stored.reserve(static_cast<std::size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
      boost::system::error_code invalid;
      const auto address = boost::asio::ip::make_address(std::string(rows.Text(row, 2)), invalid);
      if (invalid) continue;  // written by no appliance of ours
      auto shard = std::make_shared<RegisteredShard>();
      shard->ShardId = std::string(rows.Text(row, 0));
      shard->ShardName = std::string(rows.Text(row, 1));
      shard->PublicIp = address;
      shard->LoginPort = static_cast<std::int32_t>(rows.Int64(row, 3));
      shard->GamePort = static_cast<std::int32_t>(rows.Int64(row, 4));
      shard->LoadPercent = static_cast<std::uint8_t>(rows.Int64(row, 5));
      shard->CurrentPlayers = static_cast<std::uint16_t>(rows.Int64(row, 6));
      shard->TimeZone = static_cast<std::uint8_t>(rows.Int64(row, 7));
      shard->IsFederated = rows.Bool(row, 8);
      shard->SetLastHeartbeatUtc(rows.Time(row, 10));
      // Any name other than that of Signed reads as Legacy.
      const FrameForm form = rows.Text(row, 9) == FrameFormName(FrameForm::Signed) ? FrameForm::Signed : FrameForm::Legacy;
      stored.push_back({{std::move(shard), form, ReadCounter(rows, row, 12)}, std::string(rows.Text(row, 11))});
    }
    return stored;
  });
}

}  // namespace corvith
