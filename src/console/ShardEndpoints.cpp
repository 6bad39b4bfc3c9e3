#include "console/ShardEndpoints.h"

#include <optional>
#include <string>
#include <vector>

#include "accounts/AuthUser.h"
#include "common/Text.h"
#include "config/ProxyConfig.h"
#include "console/ApiContracts.h"
#include "console/ApiResults.h"
#include "console/HostNormalization.h"
#include "console/RequestContext.h"
#include "console/RouteBinding.h"
#include "console/ShardInputRules.h"
#include "console/ShardListOrder.h"
#include "federation/FederationKeyManager.h"

namespace corvith::ShardEndpoints {
namespace {

using boost::asio::awaitable;
using ShardChange = bool (*)(const std::filesystem::path&, std::string_view);

bool IsMissing(const NullableText& text) { return !text || Text::IsBlank(*text); }

std::vector<ShardDto> ListShards(const std::filesystem::path& keysFile) {
  const FederationKeysDocument document = FederationKeyManager::Load(keysFile);
  std::vector<ShardDto> shards;
  shards.reserve(document.Shards.size());
  for (const auto& [id, credential] : document.Shards) {
    shards.push_back({id, credential.ShardName, credential.Enabled, credential.LastHeartbeatUtc,
                      credential.LastLoadPercent});
  }
  ShardListOrder::SortByName(shards);
  return shards;
}

// Two key-store changes: the key first (new, or the existing one for a known id), then the metadata; id
// and name are used as sent, untrimmed. Authorising a revoked shard restores it, which needs the same
// role as revoking: without `mayRestore` a revoked shard is left as it is and nothing is returned.
std::optional<std::string> AuthoriseShard(const std::filesystem::path& keysFile, const CreateShardRequest& request,
                                          bool mayRestore) {
  const FederationKeyManager::StoreGuard guard(keysFile);
  if (!mayRestore) {
    const auto existing = FederationKeyManager::GetShard(keysFile, *request.ShardId);
    if (existing && !existing->Enabled) return std::nullopt;
  }
  const std::string secretKey = FederationKeyManager::AddOrRotateShard(keysFile, *request.ShardId, *request.ShardName);
  FederationKeyManager::UpdateShardMetadata(keysFile, *request.ShardId,
                                            {.Description = request.Description,
                                             .Website = request.Website,
                                             .Discord = request.Discord,
                                             .Era = request.Era,
                                             .Ruleset = request.Ruleset,
                                             .EmulatorType = request.EmulatorType,
                                             .PublicIp = NormalizeHostOrIp(request.PublicIp),
                                             .LoginPort = request.LoginPort,
                                             .GamePort = request.GamePort});
  return secretKey;
}

// The first thing wrong with the request, as a 400; empty when it may be authorised.
std::optional<HttpResponse> CheckShardRequest(const CreateShardRequest& request) {
  if (IsMissing(request.ShardId)) return Results::BadRequest("ShardId is required.");
  if (IsMissing(request.ShardName)) return Results::BadRequest("ShardName is required.");
  for (const auto& problem : {ShardInputRules::ReservedNameProblem(request.ShardName),
                              ShardInputRules::PortProblem("LoginPort", request.LoginPort),
                              ShardInputRules::PortProblem("GamePort", request.GamePort)}) {
    if (problem) return Results::BadRequest(*problem);
  }
  return std::nullopt;
}

awaitable<HttpResponse> CreateShard(const ProxyConfig& config, RequestContext& context, CreateShardRequest request) {
  if (auto refusal = CheckShardRequest(request)) co_return std::move(*refusal);
  const bool mayRestore = context.Session->Role == kRoleSuperAdmin;
  const auto secretKey = co_await context.Services.Work.RunAsync(
      [&config, &request, mayRestore] { return AuthoriseShard(config.KeysFilePath, request, mayRestore); });
  if (!secretKey) co_return Results::Json(std::string("Only a SuperAdmin can restore a revoked shard."), 403);
  co_return Results::Json(CreateShardResponse{request.ShardId, request.ShardName, *secretKey});
}

// One state change by the shard id of the path, answered with the id exactly as sent.
struct ChangeRoute {
  const char* Method;
  const char* Template;
  RouteAccess Access;
  ShardChange Change;
  const char* Done;  // "revoked", "restored", "deleted"
};

const ChangeRoute kChangeRoutes[] = {
    {"POST", "/api/shards/{shardId}/revoke", RouteAccess::SuperAdmin, &FederationKeyManager::RevokeShard, "revoked"},
    // Restoring undoes a revocation, so it needs the role that revokes.
    {"POST", "/api/shards/{shardId}/restore", RouteAccess::SuperAdmin, &FederationKeyManager::RestoreShard,
     "restored"},
    {"DELETE", "/api/shards/{shardId}", RouteAccess::SuperAdmin, &FederationKeyManager::DeleteShard, "deleted"},
};

RouteHandler ChangeShard(const ProxyConfig& config, const ChangeRoute& route) {
  return [&config, &route](RequestContext& context) -> awaitable<HttpResponse> {
    const std::string& shardId = *context.Values.Find("shardId");
    const bool changed = co_await context.Services.Work.RunAsync(
        [&config, &route, &shardId] { return route.Change(config.KeysFilePath, shardId); });
    if (!changed) co_return Results::NotFound("Shard '" + shardId + "' not found.");
    co_return Results::Json(OperationResponse{true, "Shard '" + shardId + "' " + route.Done + "."});
  };
}

}  // namespace

void MapShardEndpoints(RouteTable& routes, const ProxyConfig& config) {
  routes.Add({"GET", "/api/shards", RouteAccess::SignedIn, DeniedAnswer::StatusCodes,
              [&config](RequestContext& context) -> awaitable<HttpResponse> {
                co_return Results::Json(
                    co_await context.Services.Work.RunAsync([&config] { return ListShards(config.KeysFilePath); }));
              }});
  routes.Add({"POST", "/api/shards", RouteAccess::SignedIn, DeniedAnswer::StatusCodes,
              RouteBinding::WithBody<CreateShardRequest>(
                  "request", [&config](RequestContext& context, CreateShardRequest request) {
                    return CreateShard(config, context, std::move(request));
                  })});
  for (const ChangeRoute& route : kChangeRoutes) {
    routes.Add({route.Method, route.Template, route.Access, DeniedAnswer::Redirects, ChangeShard(config, route)});
  }
}

}  // namespace corvith::ShardEndpoints
