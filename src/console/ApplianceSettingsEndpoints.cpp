#include "console/ApplianceSettingsEndpoints.h"

#include <mutex>
#include <optional>
#include <string>

#include "common/Text.h"
#include "console/ApiResults.h"
#include "console/FieldChecks.h"
#include "console/HostNormalization.h"
#include "console/RequestContext.h"
#include "console/RouteBinding.h"
#include "federation/KeyStore.h"

namespace corvith::ApplianceSettingsEndpoints {
namespace {

using boost::asio::awaitable;

// One change of the store, so that a heartbeat written meanwhile is not lost. The appliance id stays;
// the body's id and time are not used (saving stamps LastUpdatedUtc).
void UpdateSettings(KeyStore& keys, const ApplianceMetadata& settings) {
  keys.Change([&settings](FederationKeysDocument& document) {
    ApplianceMetadata& appliance = document.Appliance;
    appliance.ApplianceName = settings.ApplianceName;
    appliance.Description = settings.Description;
    appliance.Website = settings.Website;
    appliance.Discord = settings.Discord;
    appliance.PublicHost = NormalizeHostOrIp(settings.PublicHost);
    appliance.PublishDirectory = settings.PublishDirectory;
    return true;
  });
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

void MapApplianceSettingsEndpoints(RouteTable& routes) {
  // For the sign-in and setup pages, before anyone is signed in: the name is public (the directory shows it).
  routes.Add({"GET", "/api/appliance/name", RouteAccess::Open, DeniedAnswer::StatusCodes,
              [](RequestContext& context) -> awaitable<HttpResponse> {
                const KeyStore& keys = context.Services.Keys;
                co_return Results::Json(co_await context.Services.Work.RunAsync(
                    [&keys] { return keys.Load().Appliance.ApplianceName.value_or(""); }));
              }});
  routes.Add({"GET", "/api/appliance/settings", RouteAccess::SignedIn, DeniedAnswer::Redirects,
              [](RequestContext& context) -> awaitable<HttpResponse> {
                const KeyStore& keys = context.Services.Keys;
                co_return Results::Json(
                    co_await context.Services.Work.RunAsync([&keys] { return keys.Load().Appliance; }));
              }});
  routes.Add({"POST", "/api/appliance/settings", RouteAccess::SignedIn, DeniedAnswer::StatusCodes,
              RouteBinding::WithBody<ApplianceMetadata>(
                  "settings", [](RequestContext& context, ApplianceMetadata settings) -> awaitable<HttpResponse> {
                    if (auto problem = Problem(settings)) co_return Results::BadRequest(*problem);
                    KeyStore& keys = context.Services.Keys;
                    co_await context.Services.Work.RunAsync([&keys, &settings] { UpdateSettings(keys, settings); });
                    co_return Results::Ok();
                  })});
}

}  // namespace corvith::ApplianceSettingsEndpoints
