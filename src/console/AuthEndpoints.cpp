#include "console/AuthEndpoints.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>

#include "accounts/CredentialRules.h"
#include "accounts/PasswordHasher.h"
#include "accounts/SetupTokenStore.h"
#include "accounts/UserStore.h"
#include "common/Text.h"
#include "console/ApiContracts.h"
#include "console/ApiResults.h"
#include "console/CrossSiteCheck.h"
#include "console/RequestContext.h"
#include "console/RouteBinding.h"

namespace corvith::AuthEndpoints {
namespace {

using boost::asio::awaitable;

bool IsMissing(const NullableText& text) { return !text || Text::IsBlank(*text); }

// The setup checks and the creation, in order; run on the blocking pool under one lock, and the store
// creates the first administrator only while it holds no user, so that neither two simultaneous
// requests nor two appliances on one shared store can both create one.
HttpResponse RunSetup(RequestContext& context, const SetupRequest& request, std::mutex& setupLock) {
  std::lock_guard guard(setupLock);
  if (context.Services.Presence.HasUsers()) return Results::BadRequest("Administrator account already exists.");
  if (IsMissing(request.Username) || IsMissing(request.Password))
    return Results::BadRequest("Username and password are required.");
  if (!context.Services.SetupToken.ValidateToken(request.SetupToken))
    return Results::BadRequest("Invalid setup token.");
  if (auto problem = CredentialRules::NameProblem(request.Username)) return Results::BadRequest(*problem);
  if (auto problem = CredentialRules::PasswordProblem(request.Password)) return Results::BadRequest(*problem);
  if (!context.Services.Users.CreateFirstUser(request.Username, request.Password))
    return Results::BadRequest("Administrator account already exists.");
  context.Services.SetupToken.InvalidateToken();
  return Results::Ok();
}

awaitable<HttpResponse> AuthStatus(RequestContext& context) {
  co_return Results::Json(AuthStatusResponse{co_await context.Services.Presence.HasUsersAsync()});
}

awaitable<HttpResponse> Me(RequestContext& context) {
  if (!context.Session) co_return Results::Unauthorized();
  co_return Results::Json(CurrentUserResponse{context.Session->Name, context.Session->Role});
}

// The user when the name and password match an enabled user, stamping the sign-in. Every refusal costs
// one bcrypt run, so that its timing tells nothing.
std::optional<AuthUser> CheckCredentials(UserStore& users, const LoginRequest& request) {
  if (!request.Username || !request.Password) {
    PasswordHasher::VerifyAgainstDecoy(request.Password.value_or(std::string()));
    return std::nullopt;
  }
  auto user = users.ValidateCredentials(request.Username, request.Password);
  if (!user || !user->Enabled) return std::nullopt;
  users.UpdateLastLogin(user->Id);
  return user;
}

awaitable<void> SleepAsync(Ticks duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  std::chrono::duration_cast<boost::asio::steady_timer::duration>(duration));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// A place among the checks of the client's address, waiting while they are all taken (for at most the
// throttle's longest wait); empty when the attempt is refused unchecked.
awaitable<std::optional<SignInThrottle::Attempt>> AdmitAsync(SignInThrottle& throttle, const std::string& address,
                                                            const NullableText& username) {
  // Checks take a bcrypt run each: a place frees within a fraction of a second.
  constexpr Ticks kLookAgainAfter = std::chrono::milliseconds(50);
  for (Ticks waited{}; waited <= SignInThrottle::kLongestWait; waited += kLookAgainAfter) {
    auto admission = throttle.Admit(address, username);
    if (!admission.Busy) co_return std::move(admission.Admitted);
    co_await SleepAsync(kLookAgainAfter);
  }
  co_return std::nullopt;
}

awaitable<HttpResponse> Login(RequestContext& context, LoginRequest request) {
  const std::string& address = context.Request.ClientAddress;
  auto attempt = co_await AdmitAsync(context.Services.SignIns, address, request.Username);
  if (!attempt) {
    context.Services.Log.Write(LogLevel::Warning, "Corvith.Web.SignIn", 1, "SignInRefused",
                               "Sign-in from " + address + " refused unchecked: too many failed or parallel sign-ins.");
    co_return Results::Unauthorized();
  }
  if (attempt->Wait() > Ticks::zero()) co_await SleepAsync(attempt->Wait());
  UserStore& users = context.Services.Users;
  auto user = co_await context.Services.Passwords.RunAsync([&users, &request] { return CheckCredentials(users, request); });
  if (!user) {
    attempt->Failed();
    co_return Results::Unauthorized();
  }
  attempt->Succeeded();
  context.SignIn(user->Username, user->Role);
  co_return Results::Ok();
}

// Ends every session of the user, not only this browser's. A sign-out link followed from another site's
// page only drops this browser's cookie, so that such a page cannot sign a user out everywhere.
awaitable<HttpResponse> Logout(RequestContext& context) {
  if (context.Session && context.Session->Name && !CrossSiteCheck::IsCrossSite(context.Request)) {
    UserStore& users = context.Services.Users;
    const std::string& name = *context.Session->Name;
    co_await context.Services.Work.RunAsync([&users, &name] { users.EndSessions(name); });
    context.Services.Sessions.Forget();
  }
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
                    co_return co_await context.Services.Passwords.RunAsync(
                        [&context, &request, &setupLock] { return RunSetup(context, request, *setupLock); });
                  })});
  routes.Add({"POST", "/api/login", RouteAccess::Open, DeniedAnswer::StatusCodes,
              RouteBinding::WithBody<LoginRequest>("request", Login)});
  routes.Add({"GET", "/logout", RouteAccess::Open, DeniedAnswer::Redirects, Logout});
}

}  // namespace corvith::AuthEndpoints
