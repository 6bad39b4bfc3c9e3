#include "console/ApplianceSettingsEndpoints.h"

#include <mutex>
#include <optional>
#include <string>

#include "config/ProxyConfig.h"
#include "common/Text.h"
#include "console/ApiResults.h"
#include "console/FieldChecks.h"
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

// Why the settings cannot be stored (packages and the directory are built from them), or nothing.
std::optional<std::string> Problem(const ApplianceMetadata& settings) {
  const std::string host = NormalizeHostOrIp(settings.PublicHost);
  if (!host.empty() && !FieldChecks::IsHostOrIp(host)) {
    return "The public host must be an IP address or a host name such as login.example.net, without a port or "
           "path.";
  }
  const std::string website(Text::Trim(settings.Website.value_or("")));
  if (!website.empty() && !FieldChecks::IsWebAddress(website)) {
    return "The website must be an address that starts with http:// or https://.";
  }
  return std::nullopt;
}

}  // namespace

void MapApplianceSettingsEndpoints(RouteTable& routes, const ProxyConfig& config) {
  // For the sign-in and setup pages, before anyone is signed in: the name is public (the directory shows it).
  routes.Add({"GET", "/api/appliance/name", RouteAccess::Open, DeniedAnswer::StatusCodes,
              [&config](RequestContext& context) -> awaitable<HttpResponse> {
                co_return Results::Json(co_await context.Services.Work.RunAsync([&config] {
                  return FederationKeyManager::Load(config.KeysFilePath).Appliance.ApplianceName.value_or("");
                }));
              }});
  routes.Add({"GET", "/api/appliance/settings", RouteAccess::SignedIn, DeniedAnswer::Redirects,
              [&config](RequestContext& context) -> awaitable<HttpResponse> {
                co_return Results::Json(co_await context.Services.Work.RunAsync(
                    [&config] { return FederationKeyManager::Load(config.KeysFilePath).Appliance; }));
              }});
  routes.Add({"POST", "/api/appliance/settings", RouteAccess::SignedIn, DeniedAnswer::StatusCodes,
              RouteBinding::WithBody<ApplianceMetadata>(
                  "settings", [&config](RequestContext& context, ApplianceMetadata settings) -> awaitable<HttpResponse> {
                    if (auto problem = Problem(settings)) co_return Results::BadRequest(*problem);
                    co_await context.Services.Work.RunAsync(
                        [&config, &settings] { UpdateSettings(config.KeysFilePath, settings); });
                    co_return Results::Ok();
                  })});
}

}  // namespace corvith::ApplianceSettingsEndpoints
