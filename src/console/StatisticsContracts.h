// The console's statistics route as JSON: the dashboard's summary strip and every shard's detail view.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/JsonContract.h"
#include "common/UtcTime.h"

namespace corvith {

struct ProbeOutcomesDto {
  std::uint64_t Accepted = 0;
  std::uint64_t Denied = 0;
  std::uint64_t TimedOut = 0;
  std::uint64_t Unreachable = 0;
  std::uint64_t Closed = 0;
  std::uint64_t BadAnswer = 0;
};
BOOST_DESCRIBE_STRUCT(ProbeOutcomesDto, (), (Accepted, Denied, TimedOut, Unreachable, Closed, BadAnswer))

struct PlayerSampleDto {
  UtcTime When{};
  bool Online = false;
  std::int32_t Players = 0;
  std::int32_t LoadPercent = 0;
};
BOOST_DESCRIBE_STRUCT(PlayerSampleDto, (), (When, Online, Players, LoadPercent))

struct ShardStatisticsDto {
  NullableText ShardId = std::string();
  NullableText ShardName = std::string();
  bool Enabled = false;
  bool Online = false;
  NullableText State = std::string();  // see ShardState
  NullableText FrameForm;               // "signed", "legacy" or null: see ShardDto
  std::optional<UtcTime> LastHeartbeatUtc;
  std::uint64_t FailedProbesLastHour = 0;
  std::int32_t Players = 0;
  std::int32_t LoadPercent = 0;
  NullableText PublicAddress = std::string();
  std::int32_t LoginPort = 0;
  std::int32_t GamePort = 0;
  NullableText EmulatorType = std::string();
  NullableText Era = std::string();
  NullableText Ruleset = std::string();
  NullableText Website = std::string();
  NullableText Discord = std::string();
  NullableText Description = std::string();
  ProbeOutcomesDto ProbesLastHour;
  // Bucket bounds that hold half and 95 % of the last hour's round trips ("2.5 ms", "over 5 s").
  NullableText LatencyP50;
  NullableText LatencyP95;
  std::uint64_t ChosenLastHour = 0;
  std::uint64_t HandOffFailuresLastHour = 0;
  NullableText LastFailure;
  std::optional<UtcTime> LastFailureUtc;
  std::uint64_t HeartbeatsAccepted = 0;
  std::uint64_t HeartbeatsRefused = 0;
  NullableText LastRefusal;
  std::optional<UtcTime> LastRefusalUtc;
  std::vector<std::string> Hints;
  // Only for the shard asked for with ?history=<shard id>.
  std::vector<PlayerSampleDto> History;
};
BOOST_DESCRIBE_STRUCT(ShardStatisticsDto, (),
                      (ShardId, ShardName, Enabled, Online, State, FrameForm, LastHeartbeatUtc, FailedProbesLastHour, Players, LoadPercent, PublicAddress, LoginPort, GamePort,
                       EmulatorType, Era, Ruleset, Website, Discord, Description, ProbesLastHour, LatencyP50, LatencyP95, ChosenLastHour,
                       HandOffFailuresLastHour, LastFailure, LastFailureUtc, HeartbeatsAccepted, HeartbeatsRefused,
                       LastRefusal, LastRefusalUtc, Hints, History))

struct StatisticsResponse {
  std::int32_t LiveShards = 0;
  std::int32_t AuthorisedShards = 0;
  std::uint64_t PlayersNow = 0;
  std::uint64_t HandedOffLastHour = 0;
  std::uint64_t FailedProbesLastHour = 0;
  // Client logins of the last hour that ended without a hand-off: bad input, left at the server list,
  // denied (no shard live or none accepting), or the chosen shard failed.
  std::uint64_t FailedLoginsLastHour = 0;
  std::int64_t SessionsInProgress = 0;
  UtcTime StartedUtc{};  // the appliance's start: no figure reaches further back
  std::vector<ShardStatisticsDto> Shards;
};
BOOST_DESCRIBE_STRUCT(StatisticsResponse, (),
                      (LiveShards, AuthorisedShards, PlayersNow, HandedOffLastHour, FailedProbesLastHour,
                       FailedLoginsLastHour, SessionsInProgress, StartedUtc, Shards))

}  // namespace corvith
