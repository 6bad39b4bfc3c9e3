// The records that travel as JSON on the console's API (ApplianceMetadata comes from the key store).
// Text fields that a body may set to null are NullableText.
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "common/JsonContract.h"
#include "common/UtcTime.h"
#include "federation/FederationRecords.h"

namespace corvith {

struct CreateShardRequest {
  NullableText ShardId = std::string();
  NullableText ShardName = std::string();
  NullableText Description = std::string();
  NullableText Website = std::string();
  NullableText Discord = std::string();
  NullableText Era = std::string();
  NullableText Ruleset = std::string();
  bool PublishDirectory = true;
  NullableText EmulatorType = std::string(kDefaultEmulatorType);
  NullableText PublicIp = std::string();
  std::int32_t LoginPort = 2593;
  std::int32_t GamePort = 2593;
  // An id that exists already is refused unless the form confirmed replacing that shard's details.
  bool Replace = false;
};
BOOST_DESCRIBE_STRUCT(CreateShardRequest, (),
                      (ShardId, ShardName, Description, Website, Discord, Era, Ruleset, PublishDirectory,
                       EmulatorType, PublicIp, LoginPort, GamePort, Replace))

// An edit of a shard's name and details; its key and whether it is enabled stay as they are.
struct UpdateShardRequest {
  NullableText ShardName = std::string();
  NullableText Description = std::string();
  NullableText Website = std::string();
  NullableText Discord = std::string();
  NullableText Era = std::string();
  NullableText Ruleset = std::string();
  NullableText EmulatorType = std::string(kDefaultEmulatorType);
  NullableText PublicIp = std::string();
  std::int32_t LoginPort = 2593;
  std::int32_t GamePort = 2593;
};
BOOST_DESCRIBE_STRUCT(UpdateShardRequest, (),
                      (ShardName, Description, Website, Discord, Era, Ruleset, EmulatorType, PublicIp, LoginPort,
                       GamePort))

struct CreateShardResponse {
  NullableText ShardId = std::string();
  NullableText ShardName = std::string();
  NullableText SecretKey = std::string();
};
BOOST_DESCRIBE_STRUCT(CreateShardResponse, (), (ShardId, ShardName, SecretKey))

struct CreateUserRequest {
  NullableText Username = std::string();
  NullableText Password = std::string();
};
BOOST_DESCRIBE_STRUCT(CreateUserRequest, (), (Username, Password))

struct CurrentUserResponse {
  NullableText Username;
  NullableText Role;
};
BOOST_DESCRIBE_STRUCT(CurrentUserResponse, (), (Username, Role))

struct LoginRequest {
  NullableText Username = std::string();
  NullableText Password = std::string();
};
BOOST_DESCRIBE_STRUCT(LoginRequest, (), (Username, Password))

struct OperationResponse {
  bool Success = false;
  NullableText Message = std::string();
};
BOOST_DESCRIBE_STRUCT(OperationResponse, (), (Success, Message))

struct ResetPasswordRequest {
  NullableText Password = std::string();
};
BOOST_DESCRIBE_STRUCT(ResetPasswordRequest, (), (Password))

struct SetupRequest {
  NullableText Username = std::string();
  NullableText Password = std::string();
  NullableText SetupToken = std::string();
};
BOOST_DESCRIBE_STRUCT(SetupRequest, (), (Username, Password, SetupToken))

struct ShardDto {
  NullableText ShardId = std::string();
  NullableText ShardName = std::string();
  bool Enabled = false;
  std::optional<UtcTime> LastHeartbeatUtc;
  std::uint8_t LastLoadPercent = 0;
  NullableText State = std::string();  // see ShardState
  // "signed" or "legacy": the form of the last frame accepted since start-up (null before one); a shard
  // still on the old form needs the bridge of a new package.
  NullableText FrameForm;
};
BOOST_DESCRIBE_STRUCT(ShardDto, (), (ShardId, ShardName, Enabled, LastHeartbeatUtc, LastLoadPercent, State, FrameForm))

struct UserSummaryResponse {
  std::int64_t Id = 0;
  NullableText Username = std::string();
  NullableText Role = std::string();
  std::optional<ZonelessTime> LastLoginUtc;
  bool Enabled = false;
};
BOOST_DESCRIBE_STRUCT(UserSummaryResponse, (), (Id, Username, Role, LastLoginUtc, Enabled))

struct AuthStatusResponse {
  bool HasUsers = false;
};
BOOST_DESCRIBE_STRUCT(AuthStatusResponse, (), (HasUsers))

// The type names that binding messages use for these body records.
template <> inline constexpr const char* kContractName<ApplianceMetadata> = "ApplianceMetadata";
template <> inline constexpr const char* kContractName<CreateShardRequest> = "CreateShardRequest";
template <> inline constexpr const char* kContractName<CreateUserRequest> = "CreateUserRequest";
template <> inline constexpr const char* kContractName<LoginRequest> = "LoginRequest";
template <> inline constexpr const char* kContractName<ResetPasswordRequest> = "ResetPasswordRequest";
template <> inline constexpr const char* kContractName<SetupRequest> = "SetupRequest";
template <> inline constexpr const char* kContractName<UpdateShardRequest> = "UpdateShardRequest";

}  // namespace corvith
