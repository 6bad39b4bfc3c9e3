#include "console/UserEndpoints.h"

#include <vector>

#include "accounts/AuthStore.h"
#include "console/ApiContracts.h"
#include "console/ApiResults.h"
#include "console/RequestContext.h"
#include "console/RouteBinding.h"

namespace corvith::UserEndpoints {
namespace {

using boost::asio::awaitable;
using StoreChange = bool (AuthStore::*)(std::int64_t);

awaitable<HttpResponse> ListUsers(RequestContext& context) {
  AuthStore& users = context.Services.Users;
  const auto list = co_await context.Services.Work.RunAsync([&users] { return users.GetUsers(); });
  std::vector<UserSummaryResponse> summaries;
  summaries.reserve(list.size());
  for (const AuthUser& user : list) {
    std::optional<ZonelessTime> lastLogin;
    if (user.LastLoginUtc) lastLogin = ZonelessTime{*user.LastLoginUtc};
    summaries.push_back({user.Id, user.Username, user.Role, lastLogin, user.Enabled});
  }
  co_return Results::Json(summaries);
}

// A new user is always an enabled Admin; names and passwords are stored as sent.
awaitable<HttpResponse> CreateUser(RequestContext& context, CreateUserRequest request) {
  AuthStore& users = context.Services.Users;
  const bool created = co_await context.Services.Passwords.RunAsync(
      [&users, &request] { return users.CreateUser(request.Username, request.Password, kRoleAdmin); });
  co_return created ? Results::Ok() : Results::Json(std::string("User name already exists."), 409);
}

// A new password ends the user's open sessions.
awaitable<HttpResponse> ResetPassword(RequestContext& context, std::int64_t id, ResetPasswordRequest request) {
  AuthStore& users = context.Services.Users;
  const bool changed = co_await context.Services.Passwords.RunAsync(
      [&users, &id, &request] { return users.ResetPassword(id, request.Password); });
  context.Services.Sessions.Forget();
  co_return changed ? Results::Ok() : Results::NotFound();
}

// One store change by id; `refusal` answers a false result (an unknown id or the last SuperAdmin).
struct IdRoute {
  const char* Template;
  StoreChange Change;
  HttpResponse (*Refusal)();
};

const IdRoute kIdRoutes[] = {
    {"/api/users/{id}/disable", &AuthStore::DisableUser,
     [] { return Results::BadRequest("Cannot disable the last enabled SuperAdmin."); }},
    {"/api/users/{id}/enable", &AuthStore::EnableUser, [] { return Results::NotFound(); }},
    {"/api/users/{id}/promote", &AuthStore::PromoteToSuperAdmin, [] { return Results::NotFound(); }},
    {"/api/users/{id}/demote", &AuthStore::DemoteToAdmin,
     [] { return Results::BadRequest("Cannot demote the last enabled SuperAdmin."); }},
};

RouteHandler ChangeById(const IdRoute& route) {
  return RouteBinding::WithId("id", [&route](RequestContext& context, std::int64_t id) -> awaitable<HttpResponse> {
    AuthStore& users = context.Services.Users;
    const bool changed =
        co_await context.Services.Work.RunAsync([&users, &route, &id] { return (users.*route.Change)(id); });
    // A disabled user's sessions end, and so do those of a user whose role changed.
    context.Services.Sessions.Forget();
    co_return changed ? Results::Ok() : route.Refusal();
  });
}

}  // namespace

void MapUserEndpoints(RouteTable& routes) {
  routes.Add({"GET", "/api/users", RouteAccess::SuperAdmin, DeniedAnswer::StatusCodes, ListUsers});
  routes.Add({"POST", "/api/users", RouteAccess::SuperAdmin, DeniedAnswer::StatusCodes,
              RouteBinding::WithBody<CreateUserRequest>("request", CreateUser)});
  for (const IdRoute& route : kIdRoutes) {
    routes.Add({"POST", route.Template, RouteAccess::SuperAdmin, DeniedAnswer::Redirects, ChangeById(route)});
  }
  routes.Add({"POST", "/api/users/{id}/reset-password", RouteAccess::SuperAdmin, DeniedAnswer::StatusCodes,
              RouteBinding::WithIdAndBody<ResetPasswordRequest>("id", "request", ResetPassword)});
}

}  // namespace corvith::UserEndpoints
