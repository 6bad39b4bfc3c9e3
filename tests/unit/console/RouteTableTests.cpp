/*
 * Pins how the console's route table maps a method and path to a route. Find reports one of three
 * outcomes, and on a match also the route and the values taken from the placeholders in its
 * template. Routes are tried in the order they were added, so registration order is part of the
 * behaviour.
 */
#include <gtest/gtest.h>

#include "console/ConsoleRoutes.h"

namespace corvith {
namespace {

RouteTable SampleRoutes() {
  RouteTable routes;
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/"},
           {"GET", "/api/shards"},
           {"POST", "/api/shards"},
           {"POST", "/api/users/{id}/disable"},
           {"DELETE", "/api/shards/{shardId}"},
           {"GET", "/api/packages/{shardId}/download"}}) {
    // The last member stays empty because these tests look routes up and never run them.
    routes.Add(Route{method, path, RouteAccess::Open, DeniedAnswer::Redirects, {}});
  }
  return routes;
}

struct MatchCase {
  const char* Method;
  const char* Path;
  RouteTable::Outcome Expected;
  const char* Template;    // of the matched route
  const char* ValueName;   // a route value to check, or nullptr
  const char* ValueText;
};

TEST(RouteTableTest, MatchesPathsIgnoringCaseAndTrailingSlashAndTellsMethodMismatchFromUnknownPath) {
  using O = RouteTable::Outcome;
  // Fixed path parts ignore case and a trailing slash, but the method must match exactly, so "get"
  // gives MethodNotAllowed. That outcome means the path fits a route under another method;
  // NotFound means that no template fits. A placeholder takes one non-empty segment, which is why
  // "/api/packages//download" is not found. Segments are split before they are decoded: "a%2Fb"
  // arrives as "a/b", whereas decoding first would make two segments and match nothing.
  const MatchCase cases[] = {
      {"GET", "/", O::Found, "/", nullptr, nullptr},
      {"GET", "/api/shards", O::Found, "/api/shards", nullptr, nullptr},
      {"GET", "/API/SHARDS/", O::Found, "/api/shards", nullptr, nullptr},
      {"POST", "/Api/Shards", O::Found, "/api/shards", nullptr, nullptr},
      {"PUT", "/api/shards", O::MethodNotAllowed, nullptr, nullptr, nullptr},
      {"get", "/api/shards", O::MethodNotAllowed, nullptr, nullptr, nullptr},
      {"POST", "/api/users/5/disable", O::Found, "/api/users/{id}/disable", "id", "5"},
      {"POST", "/api/users/abc/DISABLE/", O::Found, "/api/users/{id}/disable", "id", "abc"},
      {"GET", "/api/users/5/disable", O::MethodNotAllowed, nullptr, nullptr, nullptr},
      {"DELETE", "/api/shards/My%20Shard", O::Found, "/api/shards/{shardId}", "shardId", "My Shard"},
      {"DELETE", "/api/shards/a%2Fb", O::Found, "/api/shards/{shardId}", "shardId", "a/b"},
      {"GET", "/api/packages/x/download", O::Found, "/api/packages/{shardId}/download", "shardId", "x"},
      {"GET", "/api/packages//download", O::NotFound, nullptr, nullptr, nullptr},
      {"GET", "/api/shards/x/y", O::NotFound, nullptr, nullptr, nullptr},
      {"GET", "/api", O::NotFound, nullptr, nullptr, nullptr},
      {"GET", "/api/shardsx", O::NotFound, nullptr, nullptr, nullptr},
      {"GET", "/login.html", O::NotFound, nullptr, nullptr, nullptr},
  };
  const RouteTable routes = SampleRoutes();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path);
    const auto match = routes.Find(c.Method, c.Path);
    EXPECT_EQ(match.Result, c.Expected);
    // The route and its values are checked for matches alone; the other outcomes carry no
    // expectation about them.
    if (c.Expected != O::Found) continue;
    ASSERT_NE(match.Matched, nullptr);
    // The template is reported as registered, not in the letter case or with the trailing slash of
    // the request.
    EXPECT_EQ(match.Matched->Template, c.Template);
    EXPECT_EQ(match.Matched->Method, c.Method);
    if (c.ValueName) {
      ASSERT_NE(match.Values.Find(c.ValueName), nullptr);
      EXPECT_EQ(*match.Values.Find(c.ValueName), c.ValueText);
    }
  }
}

TEST(RouteTableTest, FirstRegisteredRouteWinsWhenTwoMatch) {
  RouteTable routes;
  // Added first, the placeholder route takes "/api/me" although the second names it literally. A
  // fixed path that overlaps a placeholder therefore has to be registered before it, or its own
  // access rule never applies.
  routes.Add(Route{"GET", "/api/{name}", RouteAccess::Open, DeniedAnswer::Redirects, {}});
  routes.Add(Route{"GET", "/api/me", RouteAccess::SignedIn, DeniedAnswer::Redirects, {}});
  EXPECT_EQ(routes.Find("GET", "/api/me").Matched->Template, "/api/{name}");
}

}  // namespace
}  // namespace corvith
