#include "console/ShardEndpoints.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accounts/AuthUser.h"
#include "common/Text.h"
#include "config/ProxyConfig.h"
#include "console/ApiContracts.h"
#include "console/ApiResults.h"
#include "console/FederationSnapshot.h"
#include "console/RequestContext.h"
#include "console/RouteBinding.h"
#include "console/ShardListOrder.h"
#include "console/ShardRequestChecks.h"
#include "console/ShardState.h"
#include "federation/KeyStore.h"

namespace corvith::ShardEndpoints {
namespace {

using boost::asio::awaitable;
using ShardChange = bool (KeyStore::*)(std::string_view);

bool IsMissing(const NullableText& text) { return !text || Text::IsBlank(*text); }

// The state is worked out per shard against the whole snapshot, because a shard not yet heard from
// is judged by the appliance's start time. Sorting comes last, so shards with equal names stay in
// snapshot order.
std::vector<ShardDto> ListShards(const FederationSnapshot& snapshot) {
  std::vector<ShardDto> shards;
  shards.reserve(snapshot.Shards.size());
  for (const auto& shard : snapshot.Shards) {
    const ShardCredential& credential = shard.Credential;
    shards.push_back({shard.ShardId, credential.ShardName, credential.Enabled, credential.LastHeartbeatUtc,
                      credential.LastLoadPercent, std::string(ShardState::Of(shard, snapshot)),
                      FrameFormText(shard.LastFrameForm)});
  }
  ShardListOrder::SortByName(shards);
  return shards;
}

// The refusal of the request by the document as stored, or nothing. Id and name are stored as sent,
// untrimmed. Authorising a revoked shard again restores it, which needs the role that revokes
// (`mayRestore`).
std::optional<HttpResponse> RefuseAuthorising(const FederationKeysDocument& document, const CreateShardRequest& request,
                                              bool mayRestore) {
  const ShardCredential* existing = document.Shards.Find(*request.ShardId);
  if (existing && !existing->Enabled && !mayRestore) {
    return Results::Json(std::string("Only a SuperAdmin can restore a revoked shard."), 403);
  }
  if (existing && !request.Replace) {
    return Results::Conflict("Shard '" + *request.ShardId + "' exists already, named '" +
                             existing->ShardName.value_or("") +
                             "'. Edit it instead, or confirm replacing its name and details (it keeps its key "
                             "and is enabled again).");
  }
  if (auto taken = ShardRequestChecks::NameTaken(document, *request.ShardId, *request.ShardName)) {
    return Results::Conflict(*taken);
  }
  return std::nullopt;
}

// The shard's key, or the answer that refuses the request. One change of the store, so that the checks
// still hold when the key and the metadata are written.
std::variant<std::string, HttpResponse> AuthoriseShard(KeyStore& keys, const CreateShardRequest& request,
                                                       bool mayRestore) {
  std::variant<std::string, HttpResponse> outcome;
  keys.Change([&](FederationKeysDocument& document) {
    if (auto refusal = RefuseAuthorising(document, request, mayRestore)) {
      outcome = std::move(*refusal);
      return false;
    }
    const std::string key = KeyStore::AddOrRotateShardIn(document, *request.ShardId, *request.ShardName);
    KeyStore::ApplyShardMetadata(*document.Shards.Find(*request.ShardId), ShardRequestChecks::MetadataOf(request));
    outcome = key;
    return true;
  });
  return outcome;
}

// One state change by the shard id of the path, answered with the id exactly as sent.
struct ChangeRoute {
  const char* Method;
  const char* Template;
  RouteAccess Access;
  // Returns false when the shard was not changed, which the handler answers as not found.
  ShardChange Change;
  const char* Done;  // "revoked", "restored", "deleted"
};

const ChangeRoute kChangeRoutes[] = {
    {"POST", "/api/shards/{shardId}/revoke", RouteAccess::SuperAdmin, &KeyStore::RevokeShard, "revoked"},
    // Restoring undoes a revocation, so it needs the role that revokes.
    {"POST", "/api/shards/{shardId}/restore", RouteAccess::SuperAdmin, &KeyStore::RestoreShard, "restored"},
    {"DELETE", "/api/shards/{shardId}", RouteAccess::SuperAdmin, &KeyStore::DeleteShard, "deleted"},
};

RouteHandler ChangeShard(const ChangeRoute& route) {
  return [&route](RequestContext& context) -> awaitable<HttpResponse> {
    const std::string& shardId = *context.Values.Find("shardId");
    KeyStore& keys = context.Services.Keys;
    const bool changed =
        co_await context.Services.Work.RunAsync([&keys, &route, &shardId] { return (keys.*route.Change)(shardId); });
    if (!changed) co_return Results::NotFound("Shard '" + shardId + "' not found.");
    co_return Results::Json(OperationResponse{true, "Shard '" + shardId + "' " + route.Done + "."});
  };
}

}  // namespace

void MapShardEndpoints(RouteTable& routes, const ProxyConfig& config) {
  routes.Add({"GET", "/api/shards", RouteAccess::SignedIn, DeniedAnswer::StatusCodes,
              [&config](RequestContext& context) -> awaitable<HttpResponse> {
                ShardRegistry& registry = context.Services.Registry;
                const KeyStore& keys = context.Services.Keys;
                co_return Results::Json(co_await context.Services.Work.RunAsync([&config, &keys, &registry] {
                  return ListShards(FederationSnapshot::Take(config, keys, registry));
                }));
              }});
  routes.Add({"POST", "/api/shards", RouteAccess::SignedIn, DeniedAnswer::StatusCodes,
              RouteBinding::WithBody<CreateShardRequest>(
                  "request", [](RequestContext& context, CreateShardRequest request) -> awaitable<HttpResponse> {
                    if (IsMissing(request.ShardId)) co_return Results::BadRequest("ShardId is required.");
                    if (request.ShardId->find('|') != std::string::npos) {
                      co_return Results::BadRequest("The shard id cannot contain the character |.");
                    }
                    if (auto problem = ShardRequestChecks::Problem({request.ShardName, request.PublicIp, request.Website,
                                                                    request.LoginPort, request.GamePort})) {
                      co_return Results::BadRequest(*problem);
                    }
                    const bool mayRestore = context.Session->Role == kRoleSuperAdmin;
                    KeyStore& keys = context.Services.Keys;
                    auto outcome = co_await context.Services.Work.RunAsync(
                        [&keys, &request, mayRestore] { return AuthoriseShard(keys, request, mayRestore); });
                    if (auto* refusal = std::get_if<HttpResponse>(&outcome)) co_return std::move(*refusal);
                    co_return Results::Json(
                        CreateShardResponse{request.ShardId, request.ShardName, std::get<std::string>(outcome)});
                  })});
  for (const ChangeRoute& route : kChangeRoutes) {
    routes.Add({route.Method, route.Template, route.Access, DeniedAnswer::Redirects, ChangeShard(route)});
  }
}

}  // namespace corvith::ShardEndpoints
