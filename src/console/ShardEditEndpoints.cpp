/*
 * Edits a shard's record in the key store and reports whether its installed bridge must be
 * replaced. The route binds the JSON body and checks the fields, then hands the edit to the
 * blocking pool. There the record is loaded, changed, compared with a copy of its earlier state
 * and saved. The comparison shapes the success message; it does not stop the edit.
 */
#include "console/ShardEditEndpoints.h"

#include <string>
#include <vector>

#include "config/ProxyConfig.h"
#include "console/ApiContracts.h"
#include "console/ApiResults.h"
#include "console/RequestContext.h"
#include "console/RouteBinding.h"
#include "console/ShardRequestChecks.h"
#include "federation/FederationKeyManager.h"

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

HttpResponse Edit(const std::filesystem::path& keysFile, const std::string& shardId,
                  const UpdateShardRequest& request) {
  // Held until return, so that the name check and the loaded record are still current when the
  // document is saved.
  FederationKeyManager::StoreGuard guard(keysFile);
  FederationKeysDocument document = FederationKeyManager::Load(keysFile);
  ShardCredential* shard = document.Shards.Find(shardId);
  if (shard == nullptr) return Results::NotFound("Shard '" + shardId + "' not found.");
  // NameTaken skips the shard's own id, so an edit that keeps the name passes. Problem has already
  // refused a missing name, which the dereference relies on.
  if (auto taken = ShardRequestChecks::NameTaken(document, shardId, *request.ShardName)) {
    return Results::Conflict(*taken);
  }
  // shard points into document and is overwritten below. Without a copy, the comparison would set
  // the record against itself and find no change.
  const ShardCredential before = *shard;
  shard->ShardName = request.ShardName;
  FederationKeyManager::ApplyShardMetadata(*shard, ShardRequestChecks::MetadataOf(request));
  const std::vector<std::string> changed = BridgeFieldsChanged(before, *shard);
  FederationKeyManager::Save(keysFile, document);
  return Results::Json(OperationResponse{true, Done(shardId, changed)});
}

}  // namespace

void MapShardEditEndpoints(RouteTable& routes, const ProxyConfig& config) {
  routes.Add({"PUT", "/api/shards/{shardId}", RouteAccess::SignedIn, DeniedAnswer::StatusCodes,
              RouteBinding::WithBody<UpdateShardRequest>(
                  "request", [&config](RequestContext& context, UpdateShardRequest request) -> awaitable<HttpResponse> {
                    const std::string& shardId = *context.Values.Find("shardId");
                    if (auto problem = ShardRequestChecks::Problem({request.ShardName, request.PublicIp, request.Website,
                                                                    request.LoginPort, request.GamePort})) {
                      co_return Results::BadRequest(*problem);
                    }
                    // The work borrows shardId and request by reference. Both outlive it, because
                    // this coroutine stays suspended until the result arrives and keeps request in
                    // its own frame.
                    co_return co_await context.Services.Work.RunAsync(
                        [&config, &shardId, &request] { return Edit(config.KeysFilePath, shardId, request); });
                  })});
}

}  // namespace corvith::ShardEditEndpoints
