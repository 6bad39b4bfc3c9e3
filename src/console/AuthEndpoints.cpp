#include "console/AuthEndpoints.h"

#include <memory>
#include <mutex>

#include "accounts/AuthStore.h"
#include "accounts/SetupTokenManager.h"
#include "common/Text.h"
#include "console/ApiContracts.h"
#include "console/ApiResults.h"
#include "console/RequestContext.h"
#include "console/RouteBinding.h"

namespace corvith::AuthEndpoints {
namespace {

using boost::asio::awaitable;

bool IsMissing(const NullableText& text) { return !text || Text::IsBlank(*text); }

// The setup checks and the creation, in order; run on the blocking pool under one lock so that two
// simultaneous setup requests cannot both create a first administrator.
HttpResponse RunSetup(RequestContext& context, const SetupRequest& request, std::mutex& setupLock) {
  std::lock_guard guard(setupLock);
  if (context.Services.Presence.HasUsers()) return Results::BadRequest("Administrator account already exists.");
  if (IsMissing(request.Username) || IsMissing(request.Password))
    return Results::BadRequest("Username and password are required.");
  if (!SetupTokenManager::ValidateToken(request.SetupToken)) return Results::BadRequest("Invalid setup token.");
  context.Services.Users.CreateUser(request.Username, request.Password, kRoleSuperAdmin);
  SetupTokenManager::InvalidateToken();
  return Results::Ok();
}

awaitable<HttpResponse> AuthStatus(RequestContext& context) {
  co_return Results::Json(AuthStatusResponse{co_await context.Services.Presence.HasUsersAsync()});
}

awaitable<HttpResponse> Me(RequestContext& context) {
  if (!context.Session) co_return Results::Unauthorized();
  co_return Results::Json(CurrentUserResponse{context.Session->Name, context.Session->Role});
}

awaitable<HttpResponse> Login(RequestContext& context, LoginRequest request) {
  AuthStore& users = context.Services.Users;
  auto user = co_await context.Services.Work.RunAsync([&users, &request]() -> std::optional<AuthUser> {
    auto user = users.ValidateCredentials(request.Username, request.Password);
    if (user && user->Enabled) users.UpdateLastLogin(user->Id);
    return user;
  });
  if (!user || !user->Enabled) co_return Results::Unauthorized();
  context.SignIn(user->Username, user->Role);
  co_return Results::Ok();
}

awaitable<HttpResponse> Logout(RequestContext& context) {
  context.SignOut();
  co_return Results::Redirect(std::string(CookieAuthentication::kLoginPath));
}

}  // namespace

void MapAuthEndpoints(RouteTable& routes) {
  auto setupLock = std::make_shared<std::mutex>();
  routes.Add({"GET", "/api/auth/status", RouteAccess::Open, DeniedAnswer::Redirects, AuthStatus});
  routes.Add({"GET", "/api/me", RouteAccess::Open, DeniedAnswer::Redirects, Me});
  routes.Add({"POST", "/api/setup", RouteAccess::Open, DeniedAnswer::StatusCodes,
              RouteBinding::WithBody<SetupRequest>(
                  "request", [setupLock](RequestContext& context, SetupRequest request) -> awaitable<HttpResponse> {
                    co_return co_await context.Services.Work.RunAsync(
                        [&context, &request, &setupLock] { return RunSetup(context, request, *setupLock); });
                  })});
  routes.Add({"POST", "/api/login", RouteAccess::Open, DeniedAnswer::StatusCodes,
              RouteBinding::WithBody<LoginRequest>("request", Login)});
  routes.Add({"GET", "/logout", RouteAccess::Open, DeniedAnswer::Redirects, Logout});
}

}  // namespace corvith::AuthEndpoints
