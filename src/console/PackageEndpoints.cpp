#include "console/PackageEndpoints.h"

#include <exception>
#include <optional>
#include <string>

#include "console/ApiResults.h"
#include "console/RequestContext.h"
#include "http/ContentDisposition.h"

namespace corvith::PackageEndpoints {
namespace {

using boost::asio::awaitable;

awaitable<HttpResponse> Download(RequestContext& context) {
  const std::string& shardId = *context.Values.Find("shardId");
  std::optional<std::string> package;
  std::string failure;
  try {
    package = co_await context.Services.GeneratePackageAsync(shardId);
  } catch (const std::exception& error) {
    // Whatever the cause (unknown shard, missing template, unset host, unreadable files), the
    // operator sees why.
    failure = error.what();
  }
  if (!package) co_return Results::BadRequest(failure);
  // The id is whatever the operator typed: it must not put the file into another directory.
  const std::string fileName = ContentDisposition::SafeFileName(shardId) + "-FederationPackage.zip";
  co_return HttpResponse{200,
                         {{"Content-Type", "application/zip"},
                          {"Content-Disposition", ContentDisposition::Attachment(fileName)}},
                         std::move(*package)};
}

}  // namespace

void MapPackageEndpoints(RouteTable& routes) {
  routes.Add({"GET", "/api/packages/{shardId}/download", RouteAccess::SignedIn, DeniedAnswer::Redirects, Download});
}

}  // namespace corvith::PackageEndpoints
