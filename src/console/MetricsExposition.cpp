/*
 * Turns one federation snapshot, the console's answer counts and the database state into the text
 * that a Prometheus scrape reads. Write hands a single writer first to WriteAppliance, for the
 * figures of the whole appliance, and then to WriteShards, for those labelled by shard. PerShard
 * and NoteTimes carry the repeated pattern of one family with a sample for each shard. The
 * snapshot is not changed, so the shard figures agree with the appliance's sums, while the console
 * counts are read live as they are written.
 */
#include "console/MetricsExposition.h"

#include <cstdio>

#include "console/PrometheusText.h"

namespace corvith::MetricsExposition {
namespace {

// Keeps the fraction of a second: a time 1500 ms after the epoch gives 1.5.
double Seconds(UtcTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The index into DenialReasons doubles as the reason byte, apart from two slots that stand for no
// single byte. Those are tested first, otherwise they would be printed as hexadecimal numbers.
// Index 10 gives "0x0A".
std::string ReasonLabel(std::size_t reason) {
  if (reason == kOtherDenialReason) return "other";
  if (reason == kUnknownDenialReason) return "unknown";
  // A two-digit value needs five characters with the terminating null; snprintf would cut a longer
  // one short rather than overrun.
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(reason));
  return text;
}

// One sample per shard of `value(shard)`.
template <class Value>
void PerShard(PrometheusTextWriter& writer, const FederationSnapshot& snapshot, std::string_view name,
              std::string_view type, std::string_view help, Value value) {
  // The family is announced even when the snapshot holds no shard, so the name and help text
  // remain visible without samples.
  writer.Family(name, type, help);
  for (const auto& shard : snapshot.Shards) {
    // Prometheus values are doubles, so integer counts are exact up to 2^53.
    writer.Sample(name, {{"shard", shard.ShardId}}, static_cast<double>(value(shard)));
  }
}

// One sample per shard that has a note, of the note's time.
template <class Note>
void NoteTimes(PrometheusTextWriter& writer, const FederationSnapshot& snapshot, std::string_view name,
               std::string_view help, Note note) {
  writer.Family(name, "gauge", help);
  for (const auto& shard : snapshot.Shards) {
    // A shard without a note gets no sample at all. Writing 0 instead would read as an event in
    // 1970 and trip alerts based on the note's age.
    if (const auto& found = note(shard)) writer.Sample(name, {{"shard", shard.ShardId}}, Seconds(found->When));
  }
}

void WriteAppliance(PrometheusTextWriter& writer, const FederationSnapshot& snapshot,
                    const ConsoleRequestCounts& requests, std::string_view version, ServiceHealth::Database database) {
  writer.Family("corvith_build_info", "gauge", "The appliance's version; always 1.");
  writer.Sample("corvith_build_info", {{"version", std::string(version)}}, 1);
  // Without a shared database the family is left out, so that a 0 here always means a database
  // that cannot be reached.
  if (database != ServiceHealth::Database::None) {
    writer.Family("corvith_database_up", "gauge",
                  "1 while the shared database can be reached, else 0 (logins go on; console changes wait).");
    writer.Sample("corvith_database_up", {}, database == ServiceHealth::Database::Reachable ? 1 : 0);
  }
  writer.Family("process_start_time_seconds", "gauge", "When the appliance started, in seconds since the Unix epoch.");
  writer.Sample("process_start_time_seconds", {}, Seconds(snapshot.StartTime));
  writer.Family("corvith_shards_authorised", "gauge", "Shards in the key store, revoked ones included.");
  // Counts the snapshot's rows, live or not; the next family counts the rows that are online, so
  // the difference between the two is the number of offline shards.
  writer.Sample("corvith_shards_authorised", {}, static_cast<double>(snapshot.Shards.size()));
  writer.Family("corvith_shards_live", "gauge", "Shards whose last accepted heartbeat is recent enough to list them.");
  writer.Sample("corvith_shards_live", {}, static_cast<double>(snapshot.LiveShards()));
  writer.Family("corvith_players", "gauge", "Players on the live shards, as their last heartbeats reported.");
  writer.Sample("corvith_players", {}, static_cast<double>(snapshot.Players()));
  writer.Family("corvith_client_sessions_in_progress", "gauge", "Game-client login sessions in progress.");
  writer.Sample("corvith_client_sessions_in_progress", {}, static_cast<double>(snapshot.SessionsInProgress));

  writer.Family("corvith_client_sessions_total", "counter", "Game-client login sessions ended, by outcome.");
  // The index picks both the name and the count, so the names must stay in the order in which the
  // counts are stored; a swap would silently mislabel the series. The same holds for the throttle
  // reasons and registration replies below. Zero counts are written too, which lets a rate see the
  // first increase.
  for (std::size_t i = 0; i < kSessionOutcomeCount; ++i) {
    writer.Sample("corvith_client_sessions_total", {{"outcome", std::string(kSessionOutcomeNames[i])}},
                  static_cast<double>(snapshot.Totals.Sessions[i]));
  }
  writer.Family("corvith_client_logins_throttled_total", "counter",
                "Game-client logins throttled, by reason (rate: denied at once; failures: answered after a delay).");
  for (std::size_t i = 0; i < kThrottleReasonCount; ++i) {
    writer.Sample("corvith_client_logins_throttled_total", {{"reason", std::string(kThrottleReasonNames[i])}},
                  static_cast<double>(snapshot.Totals.ThrottledLogins[i]));
  }
  writer.Family("corvith_registration_frames_total", "counter", "Registration frames answered, by reply.");
  for (std::size_t i = 0; i < kRegistrationReplyCount; ++i) {
    writer.Sample("corvith_registration_frames_total", {{"reply", std::string(kRegistrationReplyNames[i])}},
                  static_cast<double>(snapshot.Totals.Registrations[i]));
  }
  writer.Family("corvith_console_requests_total", "counter", "Console requests answered, by status class.");
  // Starts at 1 because Answers takes the first digit of the status and subtracts one for its
  // array index; 0 would wrap around and read outside the array. Digit 4 gives the label "4xx" and
  // reads index 3.
  for (std::size_t digit = 1; digit <= ConsoleRequestCounts::kClasses; ++digit) {
    writer.Sample("corvith_console_requests_total", {{"code", std::to_string(digit) + "xx"}},
                  static_cast<double>(requests.Answers(digit)));
  }
}

// Each family loops over the shards again instead of each shard writing all its families, because
// the exposition format wants the samples of one family together under its header. A new metric
// therefore needs a loop of its own, or PerShard.
void WriteShards(PrometheusTextWriter& writer, const FederationSnapshot& snapshot) {
  PerShard(writer, snapshot, "corvith_shard_up", "gauge", "1 while the shard is live (listed to players), else 0.",
           [](const ShardSnapshot& shard) { return shard.Online ? 1 : 0; });
  // The snapshot leaves players and load at zero for an offline shard, so both gauges drop to 0
  // rather than vanish. To tell an idle shard from one that is away, read them together with
  // corvith_shard_up.
  PerShard(writer, snapshot, "corvith_shard_players", "gauge", "Players the live shard's last heartbeat reported.",
           [](const ShardSnapshot& shard) { return shard.Players; });
  PerShard(writer, snapshot, "corvith_shard_load_percent", "gauge", "Load the live shard's last heartbeat reported.",
           [](const ShardSnapshot& shard) { return shard.LoadPercent; });

  writer.Family("corvith_shard_probes_total", "counter", "Login probes sent to the shard, by outcome.");
  for (const auto& shard : snapshot.Shards) {
    // Every outcome is written for every shard, zeros included, so the number of series is the
    // shards times kProbeOutcomeCount.
    for (std::size_t i = 0; i < kProbeOutcomeCount; ++i) {
      writer.Sample("corvith_shard_probes_total",
                    {{"shard", shard.ShardId}, {"outcome", std::string(kProbeOutcomeNames[i])}},
                    static_cast<double>(shard.Total.Probes[i]));
    }
  }
  writer.Family("corvith_shard_probe_denials_total", "counter",
                "Login probes the shard denied, by its reason byte (other: above 0x0F; unknown: it came late).");
  for (const auto& shard : snapshot.Shards) {
    for (std::size_t reason = 0; reason < shard.Total.DenialReasons.size(); ++reason) {
      // Reasons that never occurred are skipped, unlike the outcomes above, to avoid a row of zero
      // series for each shard. A reason's series thus first appears with its first denial, already
      // at 1 or more.
      if (shard.Total.DenialReasons[reason] == 0) continue;
      writer.Sample("corvith_shard_probe_denials_total", {{"shard", shard.ShardId}, {"reason", ReasonLabel(reason)}},
                    static_cast<double>(shard.Total.DenialReasons[reason]));
    }
  }
  writer.Family("corvith_shard_probe_duration_seconds", "histogram",
                "Round trips of the shard's accepted and denied probes, connect included.");
  for (const auto& shard : snapshot.Shards) {
    // The sum is kept in microseconds and divided into the seconds that the metric's name
    // promises: 2,500,000 becomes 2.5. The bounds must be the ones by which the buckets were
    // filled, or the counts would be put under the wrong limits.
    writer.Histogram("corvith_shard_probe_duration_seconds", {{"shard", shard.ShardId}}, kProbeLatencyBounds,
                     shard.Total.Latency.Buckets, static_cast<double>(shard.Total.Latency.SumMicroseconds) / 1e6);
  }
  // The counters from here on come from the shard's totals, which the snapshot also fills for
  // offline shards, so they do not fall back to zero when a shard goes away.
  PerShard(writer, snapshot, "corvith_shard_chosen_total", "counter", "Times a player chose the shard.",
           [](const ShardSnapshot& shard) { return shard.Total.Chosen; });
  PerShard(writer, snapshot, "corvith_shard_renewed_logins_total", "counter",
           "Logins renewed because the shard dropped the held connection before the player chose.",
           [](const ShardSnapshot& shard) { return shard.Total.RenewedLogins; });
  PerShard(writer, snapshot, "corvith_shard_hand_off_failures_total", "counter",
           "Players who chose the shard and were not handed off to it.",
           [](const ShardSnapshot& shard) { return shard.Total.HandOffFailures; });
  // The spelled-out return type passes a reference into the snapshot; without it the lambda would
  // copy the note for each shard.
  NoteTimes(
      writer, snapshot, "corvith_shard_last_failure_timestamp_seconds",
      "When the shard's last failed probe or hand-off happened (the console shows why).",
      [](const ShardSnapshot& shard) -> const auto& { return shard.LastFailure; });
  writer.Family("corvith_shard_heartbeats_total", "counter", "The shard's registration frames, by result.");
  for (const auto& shard : snapshot.Shards) {
    // Both results share one family and differ by label, so summing over "result" gives the
    // accepted and refused frames together.
    writer.Sample("corvith_shard_heartbeats_total", {{"shard", shard.ShardId}, {"result", "accepted"}},
                  static_cast<double>(shard.Total.HeartbeatsAccepted));
    writer.Sample("corvith_shard_heartbeats_total", {{"shard", shard.ShardId}, {"result", "refused"}},
                  static_cast<double>(shard.Total.HeartbeatsRefused));
  }
  PerShard(writer, snapshot, "corvith_shard_legacy_frames_total", "counter",
           "The shard's accepted registration frames in the old form, which can be replayed: its bridge needs "
           "updating.",
           [](const ShardSnapshot& shard) { return shard.Total.LegacyHeartbeats; });
  NoteTimes(
      writer, snapshot, "corvith_shard_last_refusal_timestamp_seconds",
      "When the shard's last heartbeat was refused (the console shows why).",
      [](const ShardSnapshot& shard) -> const auto& { return shard.LastRefusal; });
}

}  // namespace

// The writer lives for one call and gathers the whole text in memory, so no state carries over
// between scrapes. This does no key store access itself; the blocking read happened when the
// snapshot was taken.
std::string Write(const FederationSnapshot& snapshot, const ConsoleRequestCounts& requests, std::string_view version,
                  ServiceHealth::Database database) {
  PrometheusTextWriter writer;
  WriteAppliance(writer, snapshot, requests, version, database);
  WriteShards(writer, snapshot);
  return writer.Text();
}

}  // namespace corvith::MetricsExposition
