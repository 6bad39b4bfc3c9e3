#include "console/UserEndpoints.h"

#include <optional>
#include <vector>

#include "accounts/CredentialRules.h"
#include "accounts/UserStore.h"
#include "console/ApiContracts.h"
#include "console/ApiResults.h"
#include "console/RequestContext.h"
#include "console/RouteBinding.h"

namespace corvith::UserEndpoints {
namespace {

using boost::asio::awaitable;
using StoreChange = bool (UserStore::*)(std::int64_t);

awaitable<HttpResponse> ListUsers(RequestContext& context) {
  UserStore& users = context.Services.Users;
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

// The first broken rule of a new user name and password, as a 400; empty when both may be used.
std::optional<HttpResponse> CheckNewCredentials(const NullableText& username, const NullableText& password) {
  // The name goes first: when both values break a rule, the answer mentions only the name.
  if (auto problem = CredentialRules::NameProblem(username)) return Results::BadRequest(*problem);
  if (auto problem = CredentialRules::PasswordProblem(password)) return Results::BadRequest(*problem);
  return std::nullopt;
}

// A new user is always an enabled Admin.
awaitable<HttpResponse> CreateUser(RequestContext& context, CreateUserRequest request) {
  if (auto refusal = CheckNewCredentials(request.Username, request.Password)) co_return std::move(*refusal);
  UserStore& users = context.Services.Users;
  const auto created = co_await context.Services.Passwords.RunAsync([&users, &request]() -> std::optional<bool> {
    if (users.CreateUser(request.Username, request.Password, kRoleAdmin)) return std::nullopt;
    return users.GetUser(request.Username).has_value();  // whether the name itself is taken
  });
  if (!created) {
    // A session user looked up before may be cached as missing.
    context.Services.Sessions.Forget();
    co_return Results::Ok();
  }
  co_return Results::Json(std::string(*created ? "User name already exists."
                                               : "A user name that differs from this one only in letter case "
                                                 "already exists."),
                          409);
}

// A new password ends the user's open sessions.
awaitable<HttpResponse> ResetPassword(RequestContext& context, std::int64_t id, ResetPasswordRequest request) {
  if (auto problem = CredentialRules::PasswordProblem(request.Password)) co_return Results::BadRequest(*problem);
  UserStore& users = context.Services.Users;
  const bool changed = co_await context.Services.Passwords.RunAsync(
      [&users, &id, &request] { return users.ResetPassword(id, request.Password); });
  context.Services.Sessions.Forget();
  co_return changed ? Results::Ok() : Results::NotFound();
}

// Removes the user and with it every session of the user.
awaitable<HttpResponse> DeleteUser(RequestContext& context, std::int64_t id) {
  UserStore& users = context.Services.Users;
  const auto removal = co_await context.Services.Work.RunAsync([&users, &id] { return users.DeleteUser(id); });
  context.Services.Sessions.Forget();
  switch (removal) {
    case UserStore::Removal::Removed: co_return Results::Ok();
    case UserStore::Removal::NoSuchUser: co_return Results::NotFound();
    case UserStore::Removal::LastSuperAdmin: break;
  }
  co_return Results::BadRequest("Cannot delete the last enabled SuperAdmin.");
}

// One store change by id; `refusal` answers a false result (an unknown id or the last SuperAdmin).
struct IdRoute {
  const char* Template;
  // A member pointer, so that one handler can run any store operation with the signature
  // bool(std::int64_t).
  StoreChange Change;
  // Builds a new response on each call; the table's lambdas capture nothing and so convert to this
  // plain pointer.
  HttpResponse (*Refusal)();
};

const IdRoute kIdRoutes[] = {
    {"/api/users/{id}/disable", &UserStore::DisableUser,
     [] { return Results::BadRequest("Cannot disable the last enabled SuperAdmin."); }},
    {"/api/users/{id}/enable", &UserStore::EnableUser, [] { return Results::NotFound(); }},
    {"/api/users/{id}/promote", &UserStore::PromoteToSuperAdmin, [] { return Results::NotFound(); }},
    {"/api/users/{id}/demote", &UserStore::DemoteToAdmin,
     [] { return Results::BadRequest("Cannot demote the last enabled SuperAdmin."); }},
};

RouteHandler ChangeById(const IdRoute& route) {
  return RouteBinding::WithId("id", [&route](RequestContext& context, std::int64_t id) -> awaitable<HttpResponse> {
    UserStore& users = context.Services.Users;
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
  // Iterate by reference: a copy would be gone after its pass and leave the handler with a
  // dangling route.
  for (const IdRoute& route : kIdRoutes) {
    routes.Add({"POST", route.Template, RouteAccess::SuperAdmin, DeniedAnswer::Redirects, ChangeById(route)});
  }
  // The name given to the binding must match the {id} placeholder in the path.
  routes.Add({"DELETE", "/api/users/{id}", RouteAccess::SuperAdmin, DeniedAnswer::Redirects,
              RouteBinding::WithId("id", DeleteUser)});
  routes.Add({"POST", "/api/users/{id}/reset-password", RouteAccess::SuperAdmin, DeniedAnswer::StatusCodes,
              RouteBinding::WithIdAndBody<ResetPasswordRequest>("id", "request", ResetPassword)});
}

}  // namespace corvith::UserEndpoints
