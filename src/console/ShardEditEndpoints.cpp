#include "console/ShardEditEndpoints.h"

#include <string>
#include <vector>

#include "console/ApiContracts.h"
#include "console/ApiResults.h"
#include "console/RequestContext.h"
#include "console/RouteBinding.h"
#include "console/ShardRequestChecks.h"
#include "federation/KeyStore.h"

namespace corvith::ShardEditEndpoints {
namespace {

using boost::asio::awaitable;

// The fields that the shard's installed bridge carries (its package): a change to one of them means the
// bridge must be replaced, or the shard's frames no longer match the record.
std::vector<std::string> BridgeFieldsChanged(const ShardCredential& before, const ShardCredential& after) {
  std::vector<std::string> changed;
  if (before.ShardName != after.ShardName) changed.emplace_back("name");
  if (before.PublicIp != after.PublicIp) changed.emplace_back("public address");
  if (before.LoginPort != after.LoginPort) changed.emplace_back("login port");
  if (before.GamePort != after.GamePort) changed.emplace_back("game port");
  if (before.EmulatorType != after.EmulatorType) changed.emplace_back("emulator");
  return changed;
}

// With the name and login port changed, the text reads "Its name and login port changed: ...";
// with three fields a comma follows the first. An empty list ends the message after "updated."
std::string Done(const std::string& shardId, const std::vector<std::string>& changed) {
  std::string message = "Shard '" + shardId + "' updated.";
  if (changed.empty()) return message;
  message += " Its ";
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if (i > 0) message += i + 1 == changed.size() ? " and " : ", ";
    message += changed[i];
  }
  return message + " changed: download its package again and install it on the shard, or its heartbeats are refused.";
}

HttpResponse Edit(KeyStore& keys, const std::string& shardId, const UpdateShardRequest& request) {
  HttpResponse answer;
  keys.Change([&](FederationKeysDocument& document) {
    ShardCredential* shard = document.Shards.Find(shardId);
    if (shard == nullptr) {
      answer = Results::NotFound("Shard '" + shardId + "' not found.");
      return false;
    }
    if (auto taken = ShardRequestChecks::NameTaken(document, shardId, *request.ShardName)) {
      answer = Results::Conflict(*taken);
      return false;
    }
    const ShardCredential before = *shard;
    shard->ShardName = request.ShardName;
    KeyStore::ApplyShardMetadata(*shard, ShardRequestChecks::MetadataOf(request));
    answer = Results::Json(OperationResponse{true, Done(shardId, BridgeFieldsChanged(before, *shard))});
    return true;
  });
  return answer;
}

}  // namespace

void MapShardEditEndpoints(RouteTable& routes) {
  routes.Add({"PUT", "/api/shards/{shardId}", RouteAccess::SignedIn, DeniedAnswer::StatusCodes,
              RouteBinding::WithBody<UpdateShardRequest>(
                  "request", [](RequestContext& context, UpdateShardRequest request) -> awaitable<HttpResponse> {
                    const std::string& shardId = *context.Values.Find("shardId");
                    if (auto problem = ShardRequestChecks::Problem({request.ShardName, request.PublicIp, request.Website,
                                                                    request.LoginPort, request.GamePort})) {
                      co_return Results::BadRequest(*problem);
                    }
                    KeyStore& keys = context.Services.Keys;
                    co_return co_await context.Services.Work.RunAsync(
                        [&keys, &shardId, &request] { return Edit(keys, shardId, request); });
                  })});
}

}  // namespace corvith::ShardEditEndpoints
