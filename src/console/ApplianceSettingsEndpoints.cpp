#include "console/ApplianceSettingsEndpoints.h"

#include <mutex>

#include "config/ProxyConfig.h"
#include "console/ApiResults.h"
#include "console/HostNormalization.h"
#include "console/RequestContext.h"
#include "console/RouteBinding.h"
#include "federation/FederationKeyManager.h"

namespace corvith::ApplianceSettingsEndpoints {
namespace {

using boost::asio::awaitable;

// Load, change and save under the store lock, so that a heartbeat written meanwhile is not lost. The
// appliance id stays; the body's id and time are not used.
void UpdateSettings(const std::filesystem::path& keysFile, const ApplianceMetadata& settings) {
  FederationKeyManager::StoreGuard guard(keysFile);
  FederationKeysDocument document = FederationKeyManager::Load(keysFile);
  ApplianceMetadata& appliance = document.Appliance;
  appliance.ApplianceName = settings.ApplianceName;
  appliance.Description = settings.Description;
  appliance.Website = settings.Website;
  appliance.Discord = settings.Discord;
  appliance.PublicHost = NormalizeHostOrIp(settings.PublicHost);
  appliance.PublishDirectory = settings.PublishDirectory;
  FederationKeyManager::Save(keysFile, document);  // stamps LastUpdatedUtc
}

}  // namespace

void MapApplianceSettingsEndpoints(RouteTable& routes, const ProxyConfig& config) {
  routes.Add({"GET", "/api/appliance/settings", RouteAccess::SignedIn, DeniedAnswer::Redirects,
              [&config](RequestContext& context) -> awaitable<HttpResponse> {
                co_return Results::Json(co_await context.Services.Work.RunAsync(
                    [&config] { return FederationKeyManager::Load(config.KeysFilePath).Appliance; }));
              }});
  routes.Add({"POST", "/api/appliance/settings", RouteAccess::SignedIn, DeniedAnswer::StatusCodes,
              RouteBinding::WithBody<ApplianceMetadata>(
                  "settings", [&config](RequestContext& context, ApplianceMetadata settings) -> awaitable<HttpResponse> {
                    co_await context.Services.Work.RunAsync(
                        [&config, &settings] { UpdateSettings(config.KeysFilePath, settings); });
                    co_return Results::Ok();
                  })});
}

}  // namespace corvith::ApplianceSettingsEndpoints
