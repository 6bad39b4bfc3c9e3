#include "console/ShardEndpoints.h"

#include <string>
#include <vector>

#include "common/Text.h"
#include "config/ProxyConfig.h"
#include "console/ApiContracts.h"
#include "console/ApiResults.h"
#include "console/HostNormalization.h"
#include "console/RequestContext.h"
#include "console/RouteBinding.h"
#include "console/ShardListOrder.h"
#include "federation/FederationKeyManager.h"
#include "federation/FrameForm.h"
#include "federation/ShardRegistry.h"

namespace corvith::ShardEndpoints {
namespace {

using boost::asio::awaitable;
using ShardChange = bool (*)(const std::filesystem::path&, std::string_view);

bool IsMissing(const NullableText& text) { return !text || Text::IsBlank(*text); }

std::vector<ShardDto> ListShards(const std::filesystem::path& keysFile, const ApplianceStatistics& statistics) {
  const FederationKeysDocument document = FederationKeyManager::Load(keysFile);
  const auto counters = statistics.Shards();
  std::vector<ShardDto> shards;
  shards.reserve(document.Shards.size());
  for (const auto& [id, credential] : document.Shards) {
    NullableText frameForm;
    const auto found = counters.find(Text::ToUpperInvariant(id));
    if (found != counters.end()) {
      if (const auto form = found->second->LastFrameForm()) frameForm = std::string(FrameFormName(*form));
    }
    shards.push_back({id, credential.ShardName, credential.Enabled, credential.LastHeartbeatUtc,
                      credential.LastLoadPercent, std::move(frameForm)});
  }
  ShardListOrder::SortByName(shards);
  return shards;
}

// Two separate key-store changes: the key first (new, or the existing one for a known id), then the
// metadata. Id and name are used as sent, untrimmed.
std::string AuthoriseShard(const std::filesystem::path& keysFile, const CreateShardRequest& request) {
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
    {"POST", "/api/shards/{shardId}/restore", RouteAccess::SignedIn, &FederationKeyManager::RestoreShard, "restored"},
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
                co_return Results::Json(co_await context.Services.Work.RunAsync([&config, &context] {
                  return ListShards(config.KeysFilePath, context.Services.Registry.Statistics());
                }));
              }});
  routes.Add({"POST", "/api/shards", RouteAccess::SignedIn, DeniedAnswer::StatusCodes,
              RouteBinding::WithBody<CreateShardRequest>(
                  "request", [&config](RequestContext& context, CreateShardRequest request) -> awaitable<HttpResponse> {
                    if (IsMissing(request.ShardId)) co_return Results::BadRequest("ShardId is required.");
                    if (IsMissing(request.ShardName)) co_return Results::BadRequest("ShardName is required.");
                    const std::string secretKey = co_await context.Services.Work.RunAsync(
                        [&config, &request] { return AuthoriseShard(config.KeysFilePath, request); });
                    co_return Results::Json(CreateShardResponse{request.ShardId, request.ShardName, secretKey});
                  })});
  for (const ChangeRoute& route : kChangeRoutes) {
    routes.Add({route.Method, route.Template, route.Access, DeniedAnswer::Redirects, ChangeShard(config, route)});
  }
}

}  // namespace corvith::ShardEndpoints
