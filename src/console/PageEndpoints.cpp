/*
 * Redirects "/" by the state of the console and serves the dashboard page from disk. Both routes
 * are registered as open, so the pipeline lets every request through and the handlers look at the
 * session themselves.
 */
#include "console/PageEndpoints.h"

#include <stdexcept>

#include "common/Files.h"
#include "console/ApiResults.h"
#include "console/RequestContext.h"

namespace corvith::PageEndpoints {
namespace {

using boost::asio::awaitable;

awaitable<HttpResponse> Root(RequestContext& context) {
  // Asked before the session is looked at: while no user exists nobody could sign in, so setup
  // comes first.
  const bool hasUsers = co_await context.Services.Presence.HasUsersAsync();
  if (!hasUsers) co_return Results::Redirect("/setup.html");
  co_return Results::Redirect(context.Session ? "/dashboard" : "/login.html");
}

}  // namespace

void MapPageEndpoints(RouteTable& routes, const std::filesystem::path& dashboardFile) {
  routes.Add({"GET", "/", RouteAccess::Open, DeniedAnswer::Redirects, Root});
  // The path is captured by copy because the handler outlives this call.
  routes.Add({"GET", "/dashboard", RouteAccess::Open, DeniedAnswer::Redirects,
              [dashboardFile](RequestContext& context) -> awaitable<HttpResponse> {
                if (!context.Session) co_return Results::Redirect("/login.html");
                // Read at every request, so a page added after start-up is served.
                auto page = co_await context.Services.PageFiles.RunAsync([&] { return Files::ReadAll(dashboardFile); });
                // RequestPipeline::RunRouteAsync catches this, logs the message with the path and
                // answers an empty 500.
                if (!page) throw std::runtime_error("The dashboard page '" + dashboardFile.string() + "' is missing.");
                co_return Results::File(std::move(*page), "text/html");
              }});
}

}  // namespace corvith::PageEndpoints
